# What the shell tests share: the tools they need, a scratch folder kept with its logs when the
# test fails, waits that fail after a limit. Source it after setting:
#   test_name   the test's name, for messages
#   wait_limit  seconds any one wait may last (only a failing run waits this long)
#   keep_logs   glob patterns, below the scratch folder, of the logs shown when the test fails
# A missing tool skips the test (exit 77), and fails it under CI=true.

# require_tools TOOL...: each on the PATH or in /usr/sbin (nginx lives there).
require_tools() {
  local tool
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null 2>&1 && ! [ -x "/usr/sbin/$tool" ]; then
      echo "$test_name: $tool is not installed" >&2
      [ "${CI:-}" = true ] && exit 1
      exit 77
    fi
  done
}

tmp=$(mktemp -d "${TMPDIR:-/tmp}/ostrel-$test_name.XXXXXX")
pids=()    # processes started by the test, killed at the end
passed=0   # the test sets 1 as its last step

harness_cleanup() {
  local pid log pattern
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [ "$passed" = 1 ]; then
    rm -rf "$tmp"
    return
  fi
  echo "$test_name: FAILED; files kept in $tmp" >&2
  for pattern in "${keep_logs[@]}"; do
    for log in "$tmp"/$pattern; do
      [ -f "$log" ] && { echo "== $log" >&2; tail -n 20 "$log" >&2; }
    done
  done
}
trap harness_cleanup EXIT

fail() { echo "$test_name: $*" >&2; exit 1; }

# wait_for DESCRIPTION COMMAND...: polls COMMAND until it succeeds; fails after wait_limit seconds.
wait_for() {
  local what=$1 deadline=$((SECONDS + wait_limit))
  shift
  until "$@" >/dev/null 2>&1; do
    [ "$SECONDS" -lt "$deadline" ] || fail "timed out waiting for $what"
    sleep 0.1
  done
}
