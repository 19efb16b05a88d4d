#!/usr/bin/env bash
# A command nested 100,000 deep: lumarko-ipc and the UI test bridge refuse it in German and stay up
# for the next command.
set -euo pipefail
IPC=${LUMARKO_IPC:?} BRIDGE=${LUMARKO_BUILD:?}/lumarko-ui-bridge
source "${LUMARKO_TEST_SUPPORT:?}/script.sh"
bridge_pid=
on_exit '[ -n "$bridge_pid" ] && kill "$bridge_pid" 2>/dev/null'
use_home "$tmp"
export XDG_CONFIG_HOME=$tmp/config
too_deep='JSON-Text zu tief verschachtelt (mehr als 127 Ebenen)'

deep() { python3 -c "import sys; n=int(sys.argv[1]); print('{\"id\":1,\"cmd\":\"catalog_info\",\"args\":'+'['*n+']'*n+'}')" "$1"; }
{ deep 100000; python3 -c "n=100000; print('['*n+']'*n)"; deep 126; echo '{"id":2,"cmd":"list_assetz","args":{}}'; } \
  | "$IPC" >"$tmp/out" || fail "lumarko-ipc ended with $?"
cat "$tmp/out" | cut -c1-200
grep -qxF "{\"id\":1,\"ok\":false,\"reply\":\"$too_deep\"}" "$tmp/out" || fail "deep command line"
grep -qxF "{\"error\":\"$too_deep\"}" "$tmp/out" || fail "deep line without a command"
[ "$(grep -c '^{"id":1,' "$tmp/out")" = 2 ] || fail "the line within the limit is answered too"
grep -qxF '{"id":2,"ok":false,"reply":"Command list_assetz not found"}' "$tmp/out" || fail "next command"

"$BRIDGE" >"$tmp/bridge" &
bridge_pid=$!
for _ in $(seq 200); do [ -s "$tmp/bridge" ] && break; sleep 0.05; done
read -r port token < <(python3 -c "import json,sys; d=json.loads(open(sys.argv[1]).readline()); print(d['port'], d['token'])" "$tmp/bridge")
invoke() { curl -s -o "$tmp/answer" -w '%{http_code}' -H "X-Lumarko-Token: $token" -H "Content-Type: application/json" --data-binary @- "http://127.0.0.1:$port/invoke"; }
code=$(deep 100000 | invoke)
[ "$code" = 400 ] || fail "bridge status $code"
grep -qxF "{\"ok\":false,\"reply\":\"$too_deep\"}" "$tmp/answer" || fail "bridge answer $(cut -c1-200 "$tmp/answer")"
code=$(python3 -c "n=100000; print('['+'{\"page\":\"p\",\"seq\":'*1+'['*n+']'*n+'}]')" | invoke)
[ "$code" = 400 ] || fail "bridge batch status $code"
code=$(echo '{"cmd":"media_server_base","args":{},"window":"main"}' | invoke)
[ "$code" = 200 ] || fail "next call status $code"
grep -qF '"ok":true' "$tmp/answer" || fail "next call $(cat "$tmp/answer")"
kill -0 "$bridge_pid" || fail "bridge gone"
echo OK
