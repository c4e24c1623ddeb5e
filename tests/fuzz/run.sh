#!/usr/bin/env bash
# Runs every fuzz program of a build for a while each: `run.sh BUILD SECONDS [NAME...]`.
# New interesting inputs gather in BUILD/fuzz-corpus/<name> (seeded from corpus/<name>); an input
# that crashes, leaks, times out or runs out of memory is written to crashes/<name>/ beside this
# script, where the replay test keeps it once the fault is fixed; NAME.dict beside this script is
# the program's dictionary. Ends with executions, speed, coverage and corpus size per program, and
# fails when any program failed.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$1"; seconds="$2"; shift 2
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for program in "$build"/tests/fuzz/fuzz_*; do names+=("$(basename "$program" | sed 's/^fuzz_//')"); done
fi
failed=0
summary=()
for name in "${names[@]}"; do
  work="$build/fuzz-corpus/$name"
  mkdir -p "$work" "$here/crashes/$name"
  seeds=()
  [ -d "$here/corpus/$name" ] && seeds+=("$here/corpus/$name")
  [ "$name" = template ] && seeds+=("$here/../fixtures/templates")
  [ "$name" = rtf ] && seeds+=("$here/../fixtures/rich")
  options=()
  [ -f "$here/$name.dict" ] && options+=(-dict="$here/$name.dict")
  log="$build/fuzz-$name.log"
  echo "== fuzz_$name for ${seconds}s"
  "$build/tests/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$here/crashes/$name/" "${options[@]}" "$work" "${seeds[@]}" >"$log" 2>&1
  status=$?
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  speed=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*')
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*')
  inputs=$(find "$work" -type f | wc -l)
  summary+=("$(printf '%-16s %12s runs %7s/s  cov %6s  ft %7s  corpus %6s  %s' "$name" "${runs:-?}" "${speed:-?}" "${cov:-?}" "${ft:-?}" "$inputs" \
    "$([ $status -eq 0 ] && echo ok || echo "FAILED, see $log")")")
  if [ $status -ne 0 ]; then failed=1; tail -40 "$log"; fi
done
printf '%s\n' "${summary[@]}"
exit $failed
