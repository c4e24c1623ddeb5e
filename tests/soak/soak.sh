#!/usr/bin/env bash
# Saturating load on ostrel-server with the demo backend for a bounded time, as operators run it:
# the sample reports in html, pdf, xlsx and csv, half of them built anew each time, and beside
# them a trickle of bad requests (an unknown token, an unknown report, a malformed one) of about
# 5 % of the answers, and one connection asking for a report whose backend answers only after
# the server's deadline (server.reports.timeout, SOAK_TIMEOUT seconds): 504. Every good request
# must get 200, every bad one its own refusal. RSS and open file descriptors of the server are
# sampled every 10 s. Fails on a status a request of its kind must
# not get, on RSS growing more than 10 % after the warm-up, or on file descriptors left open
# once the load has stopped. Usage: soak.sh BUILD_DIR [SECONDS] [CONNECTIONS]
set -euo pipefail
build=${1:?build folder}
seconds=${2:-600}
connections=${3:-16}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
test_name=soak
wait_limit=30  # seconds any one wait may last; only a failing run waits this long
keep_logs=('*.log' 'wrk*.out')
source "$root/tests/support/harness.sh"
require_tools wrk curl python3 shuf
work=$tmp

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
backend_port=$(free_port); push_port=$(free_port); server_port=$(free_port)
timeout=${SOAK_TIMEOUT:-20}
printf '[Tavrin]\nServAddr=127.0.0.1:%s\n' "$backend_port" >"$work/report_server_conf.ini"
sed -e "s|<port>[0-9]*</port>|<port>$server_port</port>|" -e "s|<reports>|<reports><timeout>$timeout</timeout>|" \
  "$root/config/config.xml" >"$work/config.xml"

backend() {  # the demo backend with more options; its runs in $work/backend.out
  "$build/tools/demo-backend/ostrel-demo-backend" --port "$backend_port" --push-port "$push_port" --data "$work/backend" \
    --print-runs "$@" >"$work/backend.out" 2>"$work/backend.log" &
  backend_pid=$!
  wait_for "the demo backend" grep -q '^run ' "$work/backend.out"
}
# A first start makes the sample reports; the last one that is not delayed becomes the slow one.
backend
slow_id=$(awk '$1 == "run" && $4 == 0 {id = $2} END {print id}' "$work/backend.out")
kill -TERM "$backend_pid"; wait "$backend_pid" || true
backend --data-delay-ms $(( (timeout + 15) * 1000 )) --slow-report "$slow_id"
pids+=($backend_pid)
"$build/src/host/ostrel-server" --config-dir "$work" >"$work/server.log" 2>&1 &
server_pid=$!
pids+=($server_pid)
wait_for "the server" curl -sf "http://127.0.0.1:$server_port/health"

# Bad requests of each kind. Each must get the same refusal every time: its status is read once
# before the load, and may not be 200.
first_run=$(awk '$1 == "run" && $4 == 0 {print $2, $3; exit}' "$work/backend.out")
read -r first_id first_token <<<"$first_run"
bad_paths="$work/bad-paths"
printf '%s\n' "/?report=$first_id&reportrun=0000000000000000&format=pdf" "/?report=987654&reportrun=$first_token&format=pdf" \
  "/?report=abc&reportrun=$first_token" >"$bad_paths"
bad_allowed=" "
while read -r path; do
  got=$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$server_port$path")
  case "$got" in
    200 | 000) fail "$path answered $got before the load; a bad request must be refused" ;;
  esac
  bad_allowed="$bad_allowed$got "
done <"$bad_paths"

paths="$work/paths"
: >"$paths"
slow_paths="$work/slow-paths"
awk -v id="$slow_id" '$1 == "run" && $2 == id {print "/?report=" id "&reportrun=" $3 "&format=csv&soak={n}"}' \
  "$work/backend.out" >"$slow_paths"
slow_text=$(curl -s -w ' %{http_code}' "http://127.0.0.1:$server_port$(sed 's/{n}/0/' "$slow_paths")")
case "$slow_text" in
  *"The report was not ready within its time limit."*" 504") ;;
  *) fail "the slow report answered before the load: $slow_text" ;;
esac
while read -r _ id token delayed _; do
  [ "$delayed" = 1 ] && continue
  [ "$id" = "$slow_id" ] && continue
  for format in html pdf xlsx csv; do
    echo "/?report=$id&reportrun=$token&format=$format" >>"$paths"
    echo "/?report=$id&reportrun=$token&format=$format&soak={n}" >>"$paths"
  done
done < <(grep '^run ' "$work/backend.out")
shuf -o "$paths" "$paths"

fds() { ls "/proc/$server_pid/fd" | wc -l; }
rss() { awk '/^VmRSS/ {print $2}' "/proc/$server_pid/status"; }
fds_before=$(fds)

wrk -t2 -c"$connections" -d"${seconds}s" --timeout 60s -s "$here/mix.lua" "http://127.0.0.1:$server_port" -- "$paths" \
  >"$work/wrk.out" 2>&1 &
wrk_pid=$!
pids+=($wrk_pid)
# One connection pausing between requests; BAD_PAUSE_MS sets the share of bad answers.
wrk -t1 -c1 -d"${seconds}s" --timeout 60s -s "$here/mix.lua" "http://127.0.0.1:$server_port" -- "$bad_paths" \
  "${BAD_PAUSE_MS:-200}" >"$work/wrk-bad.out" 2>&1 &
bad_pid=$!
pids+=($bad_pid)
# One connection asking for the slow report, one request after the other.
wrk -t1 -c1 -d"${seconds}s" --timeout 60s -s "$here/mix.lua" "http://127.0.0.1:$server_port" -- "$slow_paths" \
  >"$work/wrk-slow.out" 2>&1 &
slow_pid=$!
pids+=($slow_pid)
samples=()
elapsed=0
while kill -0 "$wrk_pid" 2>/dev/null; do
  sleep 10
  elapsed=$((elapsed + 10))
  kill -0 "$server_pid" 2>/dev/null || fail "the server died"
  samples+=("$elapsed $(rss) $(fds)")
  echo "soak: ${elapsed}s rss $(rss) kB, $(fds) fds"
done
wait "$wrk_pid" || { cat "$work/wrk.out"; echo "soak: wrk failed" >&2; exit 1; }
wait "$bad_pid" || { cat "$work/wrk-bad.out"; echo "soak: wrk (bad requests) failed" >&2; exit 1; }
wait "$slow_pid" || { cat "$work/wrk-slow.out"; echo "soak: wrk (slow report) failed" >&2; exit 1; }
cat "$work/wrk.out"

failed=0
answers=0
judge() {  # wrk output, allowed statuses (" 200 403 "): counts what came in $answers, fails on others
  local total=0
  while read -r _ status count; do
    total=$((total + count))
    case "$2" in
      *" $status "*) ;;
      *) echo "soak: $count answers with status $status where only$2were expected" >&2; failed=1 ;;
    esac
  done < <(grep '^status ' "$1")
  [ "$total" -gt 0 ] || { echo "soak: no answers in $1" >&2; failed=1; }
  answers=$total
}
judge "$work/wrk.out" " 200 "
good_answers=$answers
judge "$work/wrk-bad.out" "$bad_allowed"
bad_answers=$answers
judge "$work/wrk-slow.out" " 504 "
slow_answers=$answers
bad_answers=$((bad_answers + slow_answers))
echo "soak: $good_answers good and $bad_answers bad requests answered, $slow_answers of them past the deadline" \
  "($(( 100 * bad_answers / (good_answers + bad_answers + 1) )) % bad)"

# Warm-up: the first third of the run (at most 120 s). Later samples may not grow past 10 %.
warmup=$(( seconds / 3 < 120 ? seconds / 3 : 120 ))
baseline=0
for sample in "${samples[@]}"; do
  read -r at kb _ <<<"$sample"
  if [ "$at" -le "$warmup" ]; then
    [ "$kb" -gt "$baseline" ] && baseline=$kb
  elif [ "$baseline" -gt 0 ] && [ "$kb" -gt $(( baseline * 110 / 100 )) ]; then
    echo "soak: RSS $kb kB at ${at}s, over 10 % above the warm-up's $baseline kB" >&2
    failed=1
  fi
done

# Once the clients have gone, the server holds what it held before the load.
for _ in $(seq 1 100); do [ "$(fds)" -le "$fds_before" ] && break; sleep 0.1; done
fds_after=$(fds)
if [ "$fds_after" -gt "$fds_before" ]; then
  echo "soak: $fds_after file descriptors open after the load, $fds_before before" >&2
  ls -l "/proc/$server_pid/fd" >&2
  failed=1
fi
echo "soak: rss warm-up max $baseline kB, last $(rss) kB; fds before $fds_before, after $fds_after"
[ "$failed" = 0 ] && passed=1
exit "$failed"
