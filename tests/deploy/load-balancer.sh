#!/usr/bin/env bash
# Three ostrel-server instances behind Debian's nginx (docs/deploy/nginx.conf), all child
# processes of this script with their own temporary folders, over the demo backend whose report
# data waits 50 ms. Under wrk load one instance gets SIGTERM and another SIGKILL; every answer
# must still be 200 and the invoice that was asked for (pdftotext names its order and customer).
#
# Usage: load-balancer.sh SERVER DEMO_BACKEND
#   LB_STEP=N        answers between the events: SIGTERM after N, SIGKILL after 2N, end after 3N
#                    (default 60)
#   LB_RATES=SECONDS first measure requests/s through nginx with 1, 2 and 3 instances, SECONDS
#                    each (default: not measured)
#   LB_DELAY_MS=N    the backend's wait per report (default 50)
# A missing tool skips the test (exit 77), and fails it under CI=true.
set -euo pipefail

server=${1:?path of ostrel-server}
backend=${2:?path of ostrel-demo-backend}
step=${LB_STEP:-60}
rates=${LB_RATES:-}
delay=${LB_DELAY_MS:-50}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
wait_limit=180  # seconds any one wait may last; only a failing run waits this long

test_name=load-balancer
keep_logs=('*.log' '*/stdout' 'nginx-*/error.log')
source "$root/tests/support/harness.sh"
require_tools nginx wrk pdftotext sqlite3 curl md5sum
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

alive() { kill -0 "$1" 2>/dev/null; }

# --- the demo backend, signed in, one report run per invoice ---------------------------------
password=lb-$$-secret
"$backend" --port 0 --push-port 0 --data "$tmp/db" --password "$password" --threads 4 \
  --data-delay-ms "$delay" >"$tmp/backend.out" 2>"$tmp/backend.log" &
pids+=($!)
wait_for "the demo backend" grep -q '^listening ' "$tmp/backend.out"
backend_address=$(sed -n 's/^listening //p' "$tmp/backend.out")

json_field() { sed -n "s/.*\"$1\" *: *\"\([^\"]*\)\".*/\1/p"; }
post() { curl -fsS -X POST -H 'Content-Type: application/json' "http://$backend_address$1" -d "$2"; }
token=$(post /authorize/register '{"project":"lb"}' | json_field token)
passhash=$(printf '%s%s' DEMO "$password" | md5sum | cut -c1-32 | tr a-f A-F)
signed=$(post /authorize/auth "{\"token\":\"$token\",\"login\":\"demo\",\"passhash\":\"$passhash\",\"authtoken\":1}")
grep -q '"SymbCode" *: *"OK"' <<<"$signed" || fail "cannot sign in to the demo backend: $signed"

# Six invoices of six different customers; the first order of each.
: >"$tmp/targets"
declare -A customer
while IFS='|' read -r order name; do
  run=$(post /report/prepare "{\"token\":\"$token\",\"report_id\":3,\"params\":{\"ORDER_ID\":\"$order\"}}" \
    | json_field reportrun)
  [ -n "$run" ] || fail "no report run for order $order"
  customer[$order]=$name
  echo "$order /?report=3&format=pdf&reportrun=$run" >>"$tmp/targets"
done < <(sqlite3 "$tmp/db/demo.sqlite" \
  "SELECT MIN(o.id), c.name FROM orders o JOIN customers c ON c.id = o.customer_id
   GROUP BY c.id ORDER BY MIN(o.id) LIMIT 6")
[ "${#customer[@]}" -eq 6 ] || fail "expected six invoices, got ${#customer[@]}"

# --- three report servers on ports of their own choosing -------------------------------------
server_pids=() server_ports=()
for i in 1 2 3; do
  dir=$tmp/server$i
  mkdir -p "$dir"
  printf '[Tavrin]\nServAddr=%s\n' "$backend_address" >"$dir/report_server_conf.ini"
  sed -e 's|<port>[0-9]*</port>|<port>0</port>|' "$root/config/config.xml" >"$dir/config.xml"
  XDG_DATA_HOME=$dir/data "$server" --config-dir "$dir" >"$dir/stdout" 2>&1 &
  server_pids+=($!)
  pids+=($!)
  wait_for "server $i" grep -q '^Listening on port ' "$dir/stdout"
  server_ports+=("$(sed -n 's/^Listening on port //p' "$dir/stdout")")
done

# --- nginx with the shipped configuration, in a prefix of its own ----------------------------
nginx_pid='' nginx_port=''
start_nginx() {  # number of instances in the upstream
  local count=$1 dir=$tmp/nginx-$1 attempt servers='' i
  for ((i = 0; i < count; i++)); do
    servers+="    server 127.0.0.1:${server_ports[$i]} max_fails=1 fail_timeout=10s;\n"
  done
  mkdir -p "$dir"
  for attempt in 1 2 3 4 5 6 7 8; do
    nginx_port=$((20000 + RANDOM % 40000))
    # The shipped file with this test's ports and log: its upstream lines become ours.
    awk -v servers="$servers" -v listen="    listen 127.0.0.1:$nginx_port;" -v logfile="$dir/access.log" '
      /^ *server 127\.0\.0\.1:/ { if (!done) printf "%s", servers; done = 1; next }
      /^ *listen [0-9.:]+;/ { print listen; next }
      /^ *access_log / { sub(/access_log [^ ;]+/, "access_log " logfile) }
      { print }' "$root/docs/deploy/nginx.conf" >"$dir/ostrel.conf"
    {
      echo "worker_processes 2;"
      echo "pid $dir/nginx.pid;"
      echo "error_log $dir/error.log info;"
      # As root, nginx's workers would become "nobody", who cannot use this test's folders.
      [ "$(id -u)" = 0 ] && echo "user root;"
      echo "events { worker_connections 1024; }"
      echo "http {"
      for t in client_body proxy fastcgi uwsgi scgi; do echo "  ${t}_temp_path $dir/$t;"; done
      echo "  include $dir/ostrel.conf;"
      echo "}"
    } >"$dir/nginx.conf"
    : >"$dir/error.log"
    "$nginx_bin" -e "$dir/error.log" -p "$dir" -c "$dir/nginx.conf" -g 'daemon off;' >>"$dir/stdout" 2>&1 &
    nginx_pid=$!
    pids+=($!)
    local deadline=$((SECONDS + wait_limit))
    while alive "$nginx_pid"; do
      if [ "$(curl -s "http://127.0.0.1:$nginx_port/health" 2>/dev/null | head -c 2)" = OK ]; then return 0; fi
      [ "$SECONDS" -lt "$deadline" ] || fail "nginx did not answer"
      sleep 0.1
    done
    wait "$nginx_pid" || true
    grep -q 'Address already in use' "$dir/error.log" "$dir/stdout" || fail "nginx did not start"
  done
  fail "no free port for nginx"
}
stop_nginx() {
  kill -QUIT "$nginx_pid"
  wait "$nginx_pid" || true
}

requests_per_second() { awk '/^Requests\/sec:/ {print $2}'; }
check_wrk() {  # wrk's output: no socket errors, no answers other than 200
  if grep -q 'Socket errors\|Non-2xx' <<<"$1" || ! grep -q '^answers not 200: 0$' <<<"$1"; then
    echo "$1" >&2
    fail "$2: some requests failed"
  fi
}

if [ -n "$rates" ]; then
  for count in 1 2 3; do
    start_nginx "$count"
    out=$(LB_TARGETS=$tmp/targets LB_ANSWERS='' wrk -t2 -c16 -d"${rates}s" --timeout 60s -s "$here/answers.lua" \
      "http://127.0.0.1:$nginx_port/")
    check_wrk "$out" "$count instance(s)"
    echo "$count instance(s), ${delay} ms backend wait: $(requests_per_second <<<"$out") requests/s"
    stop_nginx
  done
fi

# --- failover under load ---------------------------------------------------------------------
start_nginx 3
mkdir -p "$tmp/answers"
answered() { find "$tmp/answers" -name '*.pdf' | wc -l; }
at_least() { [ "$(answered)" -ge "$1" ] && alive "$wrk_pid"; }
LB_TARGETS=$tmp/targets LB_ANSWERS=$tmp/answers wrk -t4 -c4 -d3600s --timeout 120s -s "$here/answers.lua" \
  "http://127.0.0.1:$nginx_port/" >"$tmp/wrk.out" 2>&1 &
wrk_pid=$!
pids+=($!)

wait_for "$step answers" at_least "$step"
kill -TERM "${server_pids[0]}"
wait_for "$((2 * step)) answers" at_least $((2 * step))
{ kill -KILL "${server_pids[1]}" && wait "${server_pids[1]}"; } 2>/dev/null || true
wait_for "$((3 * step)) answers" at_least $((3 * step))
kill -INT "$wrk_pid"
wait "$wrk_pid" || fail "wrk failed: $(cat "$tmp/wrk.out")"
out=$(cat "$tmp/wrk.out")
check_wrk "$out" "failover"

# The stopped instance ended cleanly; the two first had served before they went.
wait "${server_pids[0]}" || fail "the instance stopped with SIGTERM did not exit with 0"
grep -q '^Server Stopped' "$tmp/server1/stdout" || fail "the instance stopped with SIGTERM did not say so"
for i in 1 2 3; do
  [ -s "$tmp/server$i/logs/access.log" ] || fail "instance $i answered nothing"
done
alive "${server_pids[2]}" || fail "the last instance is gone"

# Every answer is the invoice asked for. Equal answers are read once; an answer that was given
# for two different orders is wrong whatever its text.
total=$(answered)
declare -A seen
while read -r sum file; do
  order=${file##*-}
  order=${order%.pdf}
  if [ -n "${seen[$sum]:-}" ]; then
    [ "${seen[$sum]}" = "$order" ] || fail "the same answer came for orders ${seen[$sum]} and $order"
    continue
  fi
  seen[$sum]=$order
  text=$(pdftotext "$file" - 2>/dev/null) || fail "$file is not a PDF: $(head -c 200 "$file")"
  grep -qF "Счёт на оплату № $order " <<<"$text" || fail "$file is not the invoice of order $order"
  grep -qF "${customer[$order]}" <<<"$text" || fail "$file does not name ${customer[$order]}"
done < <(find "$tmp/answers" -name '*.pdf' -exec md5sum {} +)

retried=$(grep -c 'while reading response header from upstream\|while connecting to upstream' \
  "$tmp/nginx-3/error.log" || true)
echo "failover: $total answers, all 200 and the right invoice ($(requests_per_second <<<"$out") requests/s," \
  "${#seen[@]} distinct answers read; nginx passed $retried requests on to another instance)"
passed=1
