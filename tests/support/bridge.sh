# Sourced after script.sh by the script tests that talk to lumarko-ui-bridge over HTTP.
#   start_bridge  starts it in the test's environment: $bridge_first is the line it starts with
#                 (port and token), $bridge_pid its process, ended at exit; what it prints later
#                 is read away so that it never blocks on a full pipe; its errors go to
#                 $tmp/bridge.err
start_bridge() {
  mkfifo "$tmp/bridge.out"
  "${LUMARKO_BUILD:?}/lumarko-ui-bridge" > "$tmp/bridge.out" 2> "$tmp/bridge.err" &
  bridge_pid=$!
  on_exit 'kill "$bridge_pid" 2>/dev/null; wait "$bridge_pid" 2>/dev/null'
  exec 3< "$tmp/bridge.out"
  read -r -t 30 bridge_first <&3 || fail "the bridge did not start: $(cat "$tmp/bridge.err")"
  cat <&3 > /dev/null &
}
