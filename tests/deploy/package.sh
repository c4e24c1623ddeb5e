#!/usr/bin/env bash
# The Debian package: CPack builds it from BUILD; lintian finds no errors; its control data
# names the runtime dependencies and conffiles; ostrel-server taken out of it with dpkg-deb -x,
# run with the package's own settings, serves a report from the demo backend and stops on
# SIGTERM with 0.
#
# Usage: package.sh BUILD DEMO_BACKEND
# A missing tool skips the test (exit 77), and fails it under CI=true.
set -euo pipefail

build=${1:?build folder}
backend=${2:?path of ostrel-demo-backend}
wait_limit=120  # seconds any one wait may last; only a failing run waits this long

test_name=package
keep_logs=('*.log' '*.out')
source "$(cd "$(dirname "$0")/../support" && pwd)/harness.sh"
require_tools cpack lintian dpkg-deb dpkg-shlibdeps pdftotext curl

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/out" >"$tmp/cpack.log" 2>&1 || fail "cpack failed"
debs=("$tmp"/out/ostrel_*_amd64.deb)
[ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one ostrel_<version>_amd64.deb"
deb=${debs[0]}

# lintian: no errors (warnings are printed, not fatal).
lintian --tag-display-limit 0 "$deb" >"$tmp/lintian.log" 2>&1 || true
grep -q '^E: ' "$tmp/lintian.log" && { cat "$tmp/lintian.log" >&2; fail "lintian reports errors"; }
grep -Eq '^[A-Z]: ' "$tmp/lintian.log" && cat "$tmp/lintian.log"

# The control data: dependencies computed from the binaries, the settings as conffiles.
# (Outputs are read whole before grep: grep -q ending a pipe early would fail it under pipefail.)
depends=$(dpkg-deb -f "$deb" Depends)
grep -q 'libc6 (>=' <<<"$depends" || fail "no computed dependencies: $depends"
grep -q 'libcairo2' <<<"$depends" || fail "Depends lacks the drawing library: $depends"
dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles >"$tmp/conffiles" || fail "no conffiles"
for f in /etc/ostrel/config.xml /etc/ostrel/report_server_conf.ini; do
  grep -qx "$f" "$tmp/conffiles" || fail "$f is not a conffile"
done
dpkg-deb -c "$deb" >"$tmp/contents.out"
for f in ./usr/bin/ostrel-server ./usr/bin/ostrel ./usr/bin/ostrel-render \
  ./lib/systemd/system/ostrel-server.service ./lib/systemd/system/ostrel-server@.service \
  ./usr/share/man/man1/ostrel-server.1.gz ./usr/share/man/man1/ostrel.1.gz ./usr/share/man/man1/ostrel-render.1.gz \
  ./usr/share/doc/ostrel/copyright; do
  grep -q " $f\$" "$tmp/contents.out" || fail "the package lacks $f"
done
! grep -q 'demo-backend' "$tmp/contents.out" || fail "the demo backend is not part of the package"

# The server out of the package, with the package's config.xml (logs moved into the test's folder).
dpkg-deb -x "$deb" "$tmp/root"
unit=$tmp/root/lib/systemd/system/ostrel-server@.service
for key in DynamicUser=yes StateDirectory= LogsDirectory= ProtectSystem=strict NoNewPrivileges=yes ProtectHome=yes \
  PrivateTmp=yes; do
  grep -q "^$key" "$unit" || fail "ostrel-server@.service lacks $key"
done

"$backend" --port 0 --push-port 0 --data "$tmp/db" --print-runs >"$tmp/backend.out" 2>"$tmp/backend.log" &
pids+=($!)
wait_for "the demo backend" grep -q '^run 1 ' "$tmp/backend.out"
backend_address=$(sed -n 's/^listening //p' "$tmp/backend.out")
run=$(awk '$1 == "run" && $2 == 1 {print $3}' "$tmp/backend.out")

conf=$tmp/conf
mkdir -p "$conf"
grep -q '<path>/var/log/ostrel</path>' "$tmp/root/etc/ostrel/config.xml" || fail "config.xml does not log to /var/log/ostrel"
sed -e 's|<port>[0-9]*</port>|<port>0</port>|' -e "s|<path>/var/log/ostrel</path>|<path>$tmp/logs</path>|" \
  "$tmp/root/etc/ostrel/config.xml" >"$conf/config.xml"
sed -e "s|^ServAddr=.*|ServAddr=$backend_address|" "$tmp/root/etc/ostrel/report_server_conf.ini" >"$conf/report_server_conf.ini"
XDG_DATA_HOME=$tmp/data "$tmp/root/usr/bin/ostrel-server" --config-dir "$conf" >"$tmp/server.out" 2>&1 &
server=$!
pids+=($!)
wait_for "the packaged server" grep -q '^Listening on port ' "$tmp/server.out"
port=$(sed -n 's/^Listening on port //p' "$tmp/server.out")

curl -fsS --max-time "$wait_limit" -o "$tmp/report.pdf" "http://127.0.0.1:$port/?report=1&format=pdf&reportrun=$run" ||
  fail "the packaged server did not serve the report"
text=$(pdftotext "$tmp/report.pdf" -) || fail "the answer is not a PDF"
grep -q 'Список клиентов' <<<"$text" || fail "the report is not the customer list"
kill -TERM "$server"
wait "$server" || fail "the packaged server did not stop with 0 on SIGTERM"
[ -s "$tmp/logs/access.log" ] || fail "the packaged server wrote no access log where config.xml says"

echo "package: $(basename "$deb") passes lintian without errors and serves a report"
passed=1
