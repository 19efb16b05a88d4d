# Sourced by the script tests, first thing after `set -euo pipefail`:
#   tmp          a temporary folder of the test's own, removed at exit
#   on_exit CMD  CMD runs at exit before $tmp goes (the last added first), e.g. to end a server
#   fail TEXT    "FAIL: TEXT" on stderr, then fail_report's lines when the test defines it, exit 1
#   use_home [FOLDER]  HOME and the XDG data and cache folders below FOLDER ($tmp/home unless given)
#   within SECONDS CMD...  true once CMD succeeds, tried every 0.05 s; SECONDS is a bound for a
#                stuck test, stretched by LUMARKO_TEST_WAIT_SCALE as the C++ waits are
tmp=$(mktemp -d)
exit_steps=()
on_exit() { exit_steps+=("$1"); }
run_exit_steps() {
  local i
  for ((i = ${#exit_steps[@]} - 1; i >= 0; i--)); do eval "${exit_steps[i]}" || true; done
  rm -rf "$tmp"
}
trap run_exit_steps EXIT
fail() {
  echo "FAIL: $*" >&2
  if declare -F fail_report >/dev/null; then fail_report >&2 || true; fi
  exit 1
}
use_home() {
  local home=${1:-$tmp/home}
  export HOME=$home XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache
}
within() {
  local limit=$1 scale=${LUMARKO_TEST_WAIT_SCALE:-1}
  shift
  for _ in $(seq $((limit * scale * 20))); do "$@" && return 0; sleep 0.05; done
  return 1
}
