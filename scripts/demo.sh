#!/usr/bin/env bash
# `make demo`: builds the server and the demo backend, starts both on this machine, prints the
# addresses of the sample reports, and stops both on Ctrl-C.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
demo=$build/demo
backend_port=${DEMO_BACKEND_PORT:-18080}
push_port=${DEMO_PUSH_PORT:-17081}
server_port=${DEMO_SERVER_PORT:-8097}

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target ostrel-server ostrel-demo-backend

server_bin=$(find "$build/src/host" -maxdepth 2 -type f -name ostrel-server -perm -u+x | head -n1)
backend_bin=$(find "$build/tools/demo-backend" -maxdepth 2 -type f -name ostrel-demo-backend -perm -u+x | head -n1)

mkdir -p "$demo"
printf '[Tavrin]\nServAddr=127.0.0.1:%s\n' "$backend_port" >"$demo/report_server_conf.ini"
sed -e "s|<port>[0-9]*</port>|<port>$server_port</port>|" "$root/config/config.xml" >"$demo/config.xml"

pids=()
stop() {
  trap - INT TERM EXIT
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  echo "Stopped."
}
trap stop INT TERM EXIT

"$backend_bin" --port "$backend_port" --push-port "$push_port" --data "$demo/backend" 2>"$demo/backend.log" &
pids+=($!)
"$server_bin" --config-dir "$demo" >"$demo/server.log" 2>&1 &
pids+=($!)

b=http://127.0.0.1:$backend_port
wait_for() {  # url
  for _ in $(seq 1 100); do
    curl -s -o /dev/null "$1" && return 0
    sleep 0.1
  done
  echo "Nothing answers at $1; see $demo/*.log" >&2
  exit 1
}
wait_for "$b/template/1"
wait_for "http://127.0.0.1:$server_port/?getvariable=SERVER_NAME"

json_member() {  # name: the text value of a member of the JSON on standard input
  sed -n "s/.*\"$1\":\"\\([^\"]*\\)\".*/\\1/p"
}
token=$(curl -s -X POST "$b/authorize/register" -d '{"project":"demo"}' | json_member token)
hash=$(printf '%s%s' DEMO demo | md5sum | cut -c1-32 | tr a-f A-F)
curl -s -X POST "$b/authorize/auth" \
  -d "{\"token\":\"$token\",\"login\":\"demo\",\"passhash\":\"$hash\",\"authtoken\":1}" >/dev/null

echo
echo "Ostrel is serving the sample reports (log: $demo/server.log):"
names=("" "Customer list" "Orders by customer" "Invoice" "Sales by category (delayed)" "Order journal (landscape)")
for id in 1 2 3 5; do
  run=$(curl -s -X POST "$b/report/prepare" -d "{\"token\":\"$token\",\"report_id\":$id}" | json_member reportrun)
  url="http://127.0.0.1:$server_port/?report=$id&reportrun=$run"
  printf '  %-28s %s\n  %-28s %s&format=pdf\n' "${names[$id]}" "$url" "" "$url"
done
run=$(curl -s -X POST "$b/report/runDelayed" -d "{\"token\":\"$token\",\"report_id\":4}" | json_member reportrun)
printf '  %-28s %s\n' "${names[4]}" "http://127.0.0.1:$server_port/?report=4&reportrun=$run&delayed_rep=1"
echo
echo "Press Ctrl-C to stop."
wait
