#!/usr/bin/env bash
# The peers' report (bench/peers/README.md), the workload users compare report servers on:
# end to end at 10,000 rows beside the ReportLab peer, then the build and the exports alone at
# 10,000 and 100,000 rows, then a table of the goals with PASS or MISS. A MISS is information;
# the script fails only when something breaks (a request, a program, a check of the PDFs).
# Usage:
#   bench/peers.sh BUILD_DIR
# PEER_RUNS=N: timed end-to-end runs of each side (default 5, after one warm-up request).
# PEERS_FULL=1: also 100,000 rows end to end, once each side (the peer alone takes ~40 s).
set -euo pipefail
build=${1:?build folder with bench/peer_report_server and bench/peer_report_render}
runs=${PEER_RUNS:-5}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/ostrel-peers-XXXXXX")
trap 'rm -rf "$work"' EXIT
results=$work/results
: >"$results"

for rows in 10000 100000; do /usr/bin/python3 "$here/peers/gen_data.py" "$rows" "$work/orders-$rows.json"; done

echo "== peers' report end to end, 10,000 rows: backend on loopback, ostrel-server, a client asking for the PDF;"
echo "   the ReportLab peer on the same data between the requests"
"$build/bench/peer_report_server" "$work/orders-10000.json" "$runs" "$results"
echo "== peers' report, 10,000 rows: the build alone, then PDF and HTML export of its pages (medians of 3)"
"$build/bench/peer_report_render" "$work/orders-10000.json" 3 "$results"
echo "== peers' report, 100,000 rows: the same, once"
"$build/bench/peer_report_render" "$work/orders-100000.json" 1 "$results"
if [[ ${PEERS_FULL:-0} == 1 ]]; then
  echo "== peers' report end to end, 100,000 rows, once each side"
  "$build/bench/peer_report_server" "$work/orders-100000.json" 1 "$results"
else
  echo "(100,000 rows end to end beside the ReportLab peer: PEERS_FULL=1, a minute or two more)"
fi

# The server's PDF must have the pages the engine builds from the same data.
awk -F= '{ v[$1] = $2 } END {
  for (key in v) {
    if (key !~ /^e2e_pages_/) continue
    rows = substr(key, 11)
    if (v[key] != v["pages_" rows]) {
      printf "CHECK FAILED: the PDF of %s rows from ostrel-server has %s pages, the engine builds %s\n", rows, v[key], v["pages_" rows]
      exit 1
    }
  } }' "$results"

echo "== goals of the peers' report (informational: a MISS does not fail the bench)"
awk -F= -v cores="$(nproc)" '{ v[$1] = $2 }
function row(goal, shown, pass) {
  printf "  %-62s %14s  %s\n", goal, shown, pass ? "PASS" : "MISS"
}
END {
  printf "  %-62s %14s  %s\n", "goal", "measured", "result"
  r = v["e2e_ratio_10000"];        row("10,000 rows, PDF end to end: faster than the ReportLab peer >= 20x", sprintf("%.1fx", r), r >= 20)
  m = v["pdf_peak_mb_100000"];     row("100,000 rows in PDF: peak memory < 300 MB", sprintf("%.0f MB", m), m < 300)
  if ("e2e_server_peak_mb_100000" in v) {
    m = v["e2e_server_peak_mb_100000"]; row("100,000 rows in PDF from ostrel-server: peak memory < 300 MB", sprintf("%.0f MB", m), m < 300)
  }
  b = v["build_rows_per_cpu_s_100000"]; row("build, 100,000 rows: >= 150,000 rows per second of one core", sprintf("%.0f", b), b >= 150000)
  p = v["pdf_to_build_100000"];    row("PDF export, 100,000 rows: no slower than the build (<= 1x)", sprintf("%.2fx", p), p <= 1)
  h = v["html_to_build_100000"];   row("HTML export, 100,000 rows: <= 0.3x the build", sprintf("%.2fx", h), h <= 0.3)
  s = v["script_speed_100000"];    row("build with a script handler per row: >= 70% of the speed without", sprintf("%.0f%%", 100 * s), s >= 0.7)
  s = v["html_bytes_per_row_100000"]; row("HTML, 100,000 rows: <= 500 bytes per row", sprintf("%.0f B", s), s <= 500)
  # CPU time over wall time of the export; other work on the machine lowers it.
  c = v["pdf_cores_busy_100000"];  row(sprintf("PDF export, 100,000 rows: on every core (>= %.1f of %d busy)", 0.75 * cores, cores), sprintf("%.1f", c), c >= 0.75 * cores)
  c = v["html_cores_busy_100000"]; row(sprintf("HTML export, 100,000 rows: on every core (>= %.1f of %d busy)", 0.75 * cores, cores), sprintf("%.1f", c), c >= 0.75 * cores)
  print "  (that nothing visible changes is checked by the tests: page images of every fixture)"
}' "$results"
