#!/usr/bin/env bash
# Throughput of the report server with 1, 4 and 16 report slots when each report waits 50 ms
# in get-report (as for a backend) before a small build; every request builds anew. Loopback
# only, each run bounded to DURATION seconds. Usage:
#   bench/server-slots.sh BUILD_DIR [DURATION] [DELAY_MS]
set -euo pipefail
build=${1:?build folder with bench/server_load_harness}
duration=${2:-5}
delay=${3:-50}
harness="$build/bench/server_load_harness"
here=$(cd "$(dirname "$0")" && pwd)

declare -A rate
for slots in 1 4 16; do
  coproc HARNESS { "$harness" 40 "$slots" "$delay"; }
  read -r port <&"${HARNESS[0]}"
  out=$(wrk -t2 -c32 -d"${duration}s" --timeout 30s --latency -s "$here/unique-variable.lua" \
    "http://127.0.0.1:$port/?report=1&Period=2026&reportrun=bench")
  exec {HARNESS[1]}>&-
  wait "$HARNESS_PID" || true
  if grep -q "Non-2xx\|Socket errors" <<<"$out"; then echo "$out" >&2; echo "failed requests with $slots slots" >&2; exit 1; fi
  rate[$slots]=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
  p50=$(awk '$1 == "50%" {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
  echo "$slots slots: ${rate[$slots]} requests/s, latency p50 $p50, p99 $p99"
done
awk -v a="${rate[1]}" -v b="${rate[16]}" 'BEGIN { printf "16 slots / 1 slot: %.1f times the throughput\n", b / a }'
