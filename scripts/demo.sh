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

"$backend_bin" --port "$backend_port" --push-port "$push_port" --data "$demo/backend" --print-runs \
  >"$demo/backend.out" 2>"$demo/backend.log" &
pids+=($!)
"$server_bin" --config-dir "$demo" >"$demo/server.log" 2>&1 &
pids+=($!)

wait_for() {  # test command...: waits up to ten seconds for it to succeed
  for _ in $(seq 1 100); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "The demo did not start; see the logs in $demo" >&2
  exit 1
}
wait_for grep -q '^run 5 ' "$demo/backend.out"
wait_for curl -sf "http://127.0.0.1:$server_port/?getvariable=SERVER_NAME"

echo
echo "Ostrel is serving the sample reports (logs in $demo):"
while read -r _ id run delayed name; do
  url="http://127.0.0.1:$server_port/?report=$id&reportrun=$run"
  [ "$delayed" = 1 ] && url="$url&delayed_rep=1"
  printf '  %s\n    HTML: %s\n    PDF:  %s&format=pdf\n' "$name" "$url" "$url"
done < <(grep '^run ' "$demo/backend.out")
echo
echo "Press Ctrl-C to stop."
wait
