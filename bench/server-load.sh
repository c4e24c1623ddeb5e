#!/usr/bin/env bash
# Load on the report server over loopback with wrk: the same report answered from the build
# cache versus a new build for every request (a request variable that never repeats).
# Bounded: each run lasts DURATION seconds. The harness is not named bench_* so that `make bench`
# does not start it on its own. Usage:
#   bench/server-load.sh BUILD_DIR [DURATION] [CONNECTIONS] [ROWS]
set -euo pipefail
build=${1:?build folder with bench/server_load_harness}
duration=${2:-5}
connections=${3:-8}
rows=${4:-300}
harness="$build/bench/server_load_harness"
here=$(cd "$(dirname "$0")" && pwd)

coproc HARNESS { "$harness" "$rows" 8; }
read -r port <&"${HARNESS[0]}"
trap 'exec {HARNESS[1]}>&-; wait "$HARNESS_PID" 2>/dev/null || true' EXIT
base="http://127.0.0.1:$port/?report=1&Period=2026&reportrun=bench"

run() {  # name, then wrk arguments; prints the requests per second
  local name=$1 out
  shift
  out=$(wrk -t2 -c"$connections" -d"${duration}s" --latency "$@")
  echo "== $name" >&2
  echo "$out" >&2
  if grep -q "Non-2xx" <<<"$out"; then echo "failed requests in $name" >&2; exit 1; fi
  awk '/Requests\/sec/ {print $2}' <<<"$out"
}

curl -fsS -o /dev/null "$base"  # warms fonts and fills the cache
cached=$(run cached "$base")
uncached=$(run uncached -s "$here/unique-variable.lua" "$base")
awk -v c="$cached" -v u="$uncached" 'BEGIN {
  printf "cached HTML: %.1f requests/s, uncached: %.1f requests/s, ratio %.1f\n", c, u, c / u }'
