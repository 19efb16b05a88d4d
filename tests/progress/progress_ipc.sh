#!/usr/bin/env bash
# Progress and cancel commands through lumarko-ipc, before and after initialize_app.
set -euo pipefail
IPC=${LUMARKO_IPC:?}
source "${LUMARKO_TEST_SUPPORT:?}/script.sh"
use_home
data=$XDG_DATA_HOME/de.tovi.lumarko
idle='{"running":false,"cancelled":false,"root":null,"discovered":0,"processed":0,"imported":0,"skipped":0,"failed":0,"current_file":null,"current_asset_id":null,"message":"Bereit","unreadable_paths":[]}'

out=$("$IPC" <<'IN'
{"id":1,"cmd":"cancel_media_analysis","args":{"requestId":"x"}}
{"id":2,"cmd":"cancel_media_analysis","args":{}}
{"id":3,"cmd":"import_progress","args":{}}
{"id":4,"cmd":"initialize_app","args":{}}
{"wait_idle":true}
{"id":5,"cmd":"import_progress","args":{}}
{"id":6,"cmd":"location_address_progress","args":{}}
{"id":7,"cmd":"cancel_import","args":{}}
{"id":8,"cmd":"cancel_thumbnail_backfill","args":{}}
{"id":9,"cmd":"cancel_party_silence_analysis","args":{}}
{"id":10,"cmd":"iphone_delete_files","args":{"itemIds":[]}}
{"id":11,"cmd":"iphone_delete_files","args":{"itemIds":["A"]}}
{"id":12,"cmd":"catalog_info","args":{}}
IN
)
echo "$out"
grep -qxF '{"id":1,"ok":true,"reply":null}' <<<"$out" || fail "cancel_media_analysis before initialize_app"
grep -qxF '{"id":2,"ok":false,"reply":"invalid args `requestId` for command `cancel_media_analysis`: command cancel_media_analysis missing required key requestId"}' <<<"$out" || fail "requestId missing"
grep -qxF '{"id":3,"ok":false,"reply":"Katalog ist noch nicht geöffnet: Die Anwendung wurde noch nicht initialisiert (initialize_app)."}' <<<"$out" || fail "missing state"
grep -qxF '{"id":4,"ok":true,"reply":null}' <<<"$out" || fail "initialize_app"
grep -qxF "{\"id\":5,\"ok\":true,\"reply\":$idle}" <<<"$out" || fail "idle import record"
grep -qxF "{\"id\":6,\"ok\":true,\"reply\":$idle}" <<<"$out" || fail "idle location record"
grep -qxF '{"id":7,"ok":true,"reply":null}' <<<"$out" || fail "cancel_import"
[ "$(grep -c '"event":"thumbnail-progress"' <<<"$out")" -eq 1 ] || fail "one thumbnail-progress"
[ "$(grep -c '"event":"party-silence-progress"' <<<"$out")" -eq 1 ] || fail "one party-silence-progress"
[ "$(grep -c '"event":' <<<"$out")" -eq 2 ] || fail "cancel_import emits nothing"
grep -qxF '{"id":10,"ok":true,"reply":0}' <<<"$out" || fail "empty iPhone list"
grep -qxF '{"id":11,"ok":false,"reply":"Die iPhone-Ansicht ist nur unter macOS verfügbar."}' <<<"$out" || fail "iPhone text"
grep -qxF "{\"id\":12,\"ok\":true,\"reply\":{\"name\":\"Hauptkatalog\",\"path\":\"$data/catalog.sqlite3\",\"saved_path\":null}}" <<<"$out" || fail "catalog_info"
echo OK
