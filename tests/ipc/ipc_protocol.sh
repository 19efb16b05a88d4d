#!/usr/bin/env bash
# lumarko-ipc from outside: the command list, replies, not-found names and argument errors.
set -euo pipefail
IPC=${LUMARKO_IPC:?}
source "${LUMARKO_TEST_SUPPORT:?}/script.sh"
use_home "$tmp"

"$IPC" --list-commands > "$tmp/list"
[ "$(wc -l < "$tmp/list")" -eq 212 ] || fail "212 commands"
[ "$(grep -c ' sync ' "$tmp/list")" -eq 123 ] || fail "123 sync"
[ "$(grep -c ' async ' "$tmp/list")" -eq 79 ] || fail "79 async"
[ "$(grep -c ' dispatcher ' "$tmp/list")" -eq 10 ] || fail "10 dispatcher"
grep -qE '^catalog_cleanup async (built|pending)$' "$tmp/list" || fail "line form"

out=$("$IPC" <<'IN'
{"id":1,"cmd":"list_assetz","args":{}}
{"id":2,"cmd":"asset_data","args":{}}
{"id":3,"cmd":"catalog_cleanup","args":{"kind":5}}
{"id":"x","cmd":"asset_data","args":{"id":1e3}}
IN
)
echo "$out"
grep -qxF '{"id":1,"ok":false,"reply":"Command list_assetz not found"}' <<<"$out" || fail "not found"
grep -qxF '{"id":2,"ok":false,"reply":"invalid args `id` for command `asset_data`: command asset_data missing required key id"}' <<<"$out" || fail "missing key"
grep -q '^{"id":3,"ok":' <<<"$out" || fail "async answered before exit"
grep -qF '{"id":"x","ok":false,"reply":"invalid args `id` for command `asset_data`: invalid type: floating point' <<<"$out" || fail "float id"
echo OK
