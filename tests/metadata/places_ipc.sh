#!/usr/bin/env bash
# Place names at import, the address backfill, place lookup and the map link through lumarko-ipc,
# with the fake service program as the geocoder; the catalogue is read back with sqlite3.
set -euo pipefail
IPC=${LUMARKO_IPC:?}
FAKE=${LUMARKO_FAKE_SERVICE:?}
source "${LUMARKO_TEST_SUPPORT:?}/script.sh"
fake_pid=
on_exit 'if [ -n "$fake_pid" ]; then kill "$fake_pid" 2>/dev/null || true; wait "$fake_pid" 2>/dev/null || true; fi'
use_home
db=$XDG_DATA_HOME/de.tovi.lumarko/catalog.sqlite3

cat >"$tmp/scenario.json" <<'JSON'
{"routes": [
  {"path": "/reverse", "when": {"zoom": "10"},
   "body": {"display_name": "Berlin", "address": {"city": "Berlin", "state": "Berlin", "country": "Deutschland"}}},
  {"path": "/reverse", "when": {"zoom": "18"}, "body": "{\"display_name\": \" Pariser Platz, Berlin \"}"},
  {"path": "/search", "when": {"q": "Bremen"},
   "body": [{"display_name": "Bremen, Deutschland", "address": {"city": "Bremen", "state": "Bremen", "country": "Deutschland"}}]},
  {"path": "/search", "status": 503, "body": "{}"}
]}
JSON
"$FAKE" "$tmp/scenario.json" "$tmp/requests.jsonl" >"$tmp/port" &
fake_pid=$!
for _ in $(seq 200); do [ -s "$tmp/port" ] && break; sleep 0.05; done
port=$(head -1 "$tmp/port")
[ -n "$port" ] || fail "fake service did not start"
export LUMARKO_GEOCODER_URL=http://127.0.0.1:$port LUMARKO_MAP_SEARCH_URL=https://karten.example

m=$tmp/Fotos
mkdir -p "$m"
ffmpeg -v error -f lavfi -i color=c=red:s=16x16 -frames:v 1 "$m/a.jpg"
exiftool -q -overwrite_original -GPSLatitude=52.5 -GPSLatitudeRef=N -GPSLongitude=13.4 -GPSLongitudeRef=E "$m/a.jpg"

out=$("$IPC" <<IN
{"id":1,"cmd":"initialize_app","args":{}}
{"wait_idle":true}
{"id":2,"cmd":"start_import","args":{"path":"$m"}}
{"wait_idle":true}
{"id":3,"cmd":"missing_location_address_count","args":{}}
{"id":4,"cmd":"start_location_address_backfill","args":{}}
{"wait_idle":true}
{"id":5,"cmd":"resolve_location","args":{"query":" Bremen ","latitude":null,"longitude":null}}
{"id":6,"cmd":"resolve_location","args":{"query":"Hamburg"}}
{"id":7,"cmd":"open_map_coordinates","args":{"latitude":-33.8688,"longitude":151.2093}}
{"id":8,"cmd":"open_map_coordinates","args":{"latitude":90.0000001,"longitude":0}}
IN
)
expect() { grep -qxF "$2" <<<"$out" || fail "$1: $out"; }
expect "count" '{"id":3,"ok":true,"reply":1}'
expect "backfill start" '{"id":4,"ok":true,"reply":null}'
expect "search" '{"id":5,"ok":true,"reply":[{"path":"Deutschland › Bremen","label":"Bremen, Deutschland"}]}'
expect "status" '{"id":6,"ok":false,"reply":"Ortsdienst antwortet nicht: HTTP-Status 503 Service Unavailable"}'
expect "map" '{"opened":"https://karten.example/maps/search/?api=1&query=-33.8688000,151.2093000"}'
expect "map reply" '{"id":7,"ok":true,"reply":null}'
expect "range" '{"id":8,"ok":false,"reply":"Ungültige Koordinaten"}'
grep -qF 'Präziser Adressabgleich fertig: 1 Adresse ergänzt, 0 ohne Ergebnis' <<<"$out" || fail "backfill end: $out"

[ "$(sqlite3 "$db" "select location_name from assets")" = "Berlin, Deutschland" ] || fail "place name"
[ "$(sqlite3 "$db" "select location_address from assets")" = "Pariser Platz, Berlin" ] || fail "address"
[ "$(sqlite3 "$db" "select lat_key || ',' || lon_key || ',' || location_name from location_cache")" = "52500,13400,Berlin, Deutschland" ] ||
  fail "cache row"
grep -qF '"target":"/reverse?format=jsonv2&lat=52.500000&lon=13.400000&zoom=10&addressdetails=1&accept-language=de"' \
  "$tmp/requests.jsonl" || fail "import request: $(cat "$tmp/requests.jsonl")"
grep -qF '"user_agent":"Lumarko/1.3 (local photo catalog)"' "$tmp/requests.jsonl" || fail "import user agent"
[ "$(wc -l <"$tmp/requests.jsonl")" = 4 ] || fail "requests: $(cat "$tmp/requests.jsonl")"
echo ok
