#!/usr/bin/env bash
# Ratings, keywords with their snapshots, manual dates and audio tags through lumarko-ipc on an
# imported folder of two photos and one track; the catalogue is read back with sqlite3.
set -euo pipefail
IPC=${LUMARKO_IPC:?}
source "${LUMARKO_TEST_SUPPORT:?}/script.sh"
use_home
db=$XDG_DATA_HOME/de.tovi.lumarko/catalog.sqlite3
m=$tmp/Medien
mkdir -p "$m"
ffmpeg -v error -f lavfi -i color=c=blue:s=16x16 -frames:v 1 "$m/a.jpg"
cp "$m/a.jpg" "$m/b.jpg"
ffmpeg -v error -f lavfi -i sine=d=1 "$m/t.wav"

"$IPC" >/dev/null <<IN
{"id":1,"cmd":"initialize_app","args":{}}
{"wait_idle":true}
{"id":2,"cmd":"start_import","args":{"path":"$m"}}
{"wait_idle":true}
IN
q() { sqlite3 "$db" "$1"; }
A=$(q "select id from assets where filename='a.jpg'")
B=$(q "select id from assets where filename='b.jpg'")
T=$(q "select id from assets where filename='t.wav'")
[ -n "$A" ] && [ -n "$B" ] && [ -n "$T" ] || fail "import"
calls() { "$IPC" <<<"{\"id\":0,\"cmd\":\"initialize_app\",\"args\":{}}"$'\n{"wait_idle":true}\n'"$1"; }
expect() { grep -qxF "$2" <<<"$out" || fail "$1: $out"; }

# Ratings: the range is checked, a fraction is refused by the argument reader.
out=$(calls "{\"id\":11,\"cmd\":\"set_rating\",\"args\":{\"id\":$A,\"rating\":6}}
{\"id\":12,\"cmd\":\"set_rating\",\"args\":{\"id\":$A,\"rating\":2.5}}
{\"id\":13,\"cmd\":\"set_rating\",\"args\":{\"id\":$A,\"rating\":-1}}")
expect "rating 6" '{"id":11,"ok":false,"reply":"Die Bewertung muss zwischen 0 und 5 liegen"}'
grep -qF '{"id":12,"ok":false,"reply":"invalid args `rating` for command `set_rating`' <<<"$out" || fail "fraction: $out"
expect "rating -1" '{"id":13,"ok":false,"reply":"Die Bewertung muss zwischen 0 und 5 liegen"}'
[ "$(q "select rating from assets where id=$A")" = 0 ] || fail "refused ratings changed the row"
out=$(calls "{\"id\":14,\"cmd\":\"set_rating\",\"args\":{\"id\":$A,\"rating\":5}}
{\"id\":15,\"cmd\":\"set_rating\",\"args\":{\"id\":999999,\"rating\":3}}")
expect "rating 5" '{"id":14,"ok":true,"reply":null}'
expect "unknown id" '{"id":15,"ok":true,"reply":null}'
[ "$(q "select rating from assets where id=$A")" = 5 ] || fail "rating 5 stored"

# Keywords: replace, append, rename, the two refusals, and an empty selection.
out=$(calls "{\"id\":21,\"cmd\":\"set_asset_keywords\",\"args\":{\"assetIds\":[$A],\"keywords\":\"Urlaub; Strand\",\"append\":false}}
{\"id\":22,\"cmd\":\"set_asset_keywords\",\"args\":{\"assetIds\":[$A,999999],\"keywords\":\"strand, Meer\",\"append\":true}}")
expect "replace" '{"id":21,"ok":true,"reply":null}'
expect "append" '{"id":22,"ok":true,"reply":null}'
[ "$(q "select keywords from assets where id=$A")" = "Urlaub, Strand, Meer" ] || fail "appended keywords"
out=$(calls "{\"id\":23,\"cmd\":\"modify_asset_keywords\",\"args\":{\"assetIds\":[$A],\"previous\":\"urlaub\",\"replacement\":\"Ferien\"}}
{\"id\":24,\"cmd\":\"modify_asset_keywords\",\"args\":{\"assetIds\":[$A],\"previous\":\"a, b\",\"replacement\":\"c\"}}
{\"id\":25,\"cmd\":\"modify_asset_keywords\",\"args\":{\"assetIds\":[$A],\"previous\":\" ; \",\"replacement\":\"\"}}
{\"id\":26,\"cmd\":\"modify_asset_keywords\",\"args\":{\"assetIds\":[],\"previous\":\"\",\"replacement\":\"\"}}")
expect "rename" '{"id":23,"ok":true,"reply":null}'
expect "counts" '{"id":24,"ok":false,"reply":"Zum Ändern müssen „Bisher“ und „Neu“ gleich viele Schlagworte enthalten"}'
expect "both empty" '{"id":25,"ok":false,"reply":"Bitte mindestens ein Schlagwort eingeben"}'
expect "empty selection" '{"id":26,"ok":true,"reply":null}'
[ "$(q "select keywords from assets where id=$A")" = "Ferien, Strand, Meer" ] || fail "renamed keywords"

# Snapshots: unknown ids left out, NULL as null; a restore stores the text as it comes.
out=$(calls "{\"id\":31,\"cmd\":\"asset_keyword_snapshots\",\"args\":{\"assetIds\":[$A,999999,$B]}}
{\"id\":32,\"cmd\":\"restore_asset_keyword_snapshots\",\"args\":{\"snapshots\":[{\"id\":$B,\"keywords\":\"x;y\"}]}}")
expect "snapshots" "{\"id\":31,\"ok\":true,\"reply\":[{\"id\":$A,\"keywords\":\"Ferien, Strand, Meer\"},{\"id\":$B,\"keywords\":null}]}"
expect "restore" '{"id":32,"ok":true,"reply":null}'
[ "$(q "select keywords from assets where id=$B")" = "x;y" ] || fail "restored text"

# Manual dates: the trimmed text is stored, other forms change nothing, "" clears.
out=$(calls "{\"id\":41,\"cmd\":\"set_asset_manual_date\",\"args\":{\"assetIds\":[$A,$B],\"date\":\"  29.02.2024 \"}}")
expect "date" '{"id":41,"ok":true,"reply":null}'
[ "$(q "select group_concat(manual_captured_date, '|') from assets where id in ($A,$B)")" = "29.02.2024|29.02.2024" ] || fail "stored date"
n=50
for bad in 29.02.2023 1.1.2024 13.2024 2024-12-24; do
  n=$((n + 1))
  out=$(calls "{\"id\":$n,\"cmd\":\"set_asset_manual_date\",\"args\":{\"assetIds\":[$A],\"date\":\"$bad\"}}")
  expect "date $bad" "{\"id\":$n,\"ok\":false,\"reply\":\"Datum bitte als TT.MM.JJJJ, MM.JJJJ oder JJJJ eingeben\"}"
done
[ "$(q "select manual_captured_date from assets where id=$A")" = "29.02.2024" ] || fail "refused date changed the row"
out=$(calls "{\"id\":42,\"cmd\":\"set_asset_manual_date\",\"args\":{\"assetIds\":[$A],\"date\":\"\"}}")
expect "clear" '{"id":42,"ok":true,"reply":null}'
[ "$(q "select manual_captured_date is null from assets where id=$A")" = 1 ] || fail "cleared date"

# Audio tags: the track gets a new row of the current tag version, the photo none.
q "delete from audio_metadata where asset_id=$T"
before=$(date +%s)
out=$(calls "{\"id\":61,\"cmd\":\"set_audio_metadata\",\"args\":{\"assetIds\":[$T,$A],\"field\":\"track\",\"value\":\"3/12\"}}
{\"id\":62,\"cmd\":\"set_audio_metadata\",\"args\":{\"assetIds\":[$T],\"field\":\"Title\",\"value\":\"x\"}}")
after=$(date +%s)
expect "tag" '{"id":61,"ok":true,"reply":null}'
expect "unknown tag" '{"id":62,"ok":false,"reply":"Unbekanntes Audio-Tag-Feld"}'
IFS='|' read -r track version indexed title <<<"$(q "select track, metadata_version, indexed_at, title is null from audio_metadata where asset_id=$T")"
[ "$track" = "3/12" ] && [ "$version" = 3 ] && [ "$title" = 1 ] || fail "tag row: $track $version $title"
[ "$indexed" -ge "$before" ] && [ "$indexed" -le "$after" ] || fail "indexed_at $indexed outside $before..$after"
[ "$(q "select count(*) from audio_metadata where asset_id=$A")" = 0 ] || fail "photo got a tag row"

# A database failure on the last asset rolls the whole call back with the database's own text.
q "CREATE TRIGGER refuse BEFORE UPDATE OF keywords ON assets WHEN NEW.id=$T BEGIN SELECT RAISE(ABORT,'kaputt'); END"
out=$(calls "{\"id\":71,\"cmd\":\"set_asset_keywords\",\"args\":{\"assetIds\":[$A,$B,$T],\"keywords\":\"neu\",\"append\":false}}")
expect "trigger" '{"id":71,"ok":false,"reply":"kaputt"}'
[ "$(q "select keywords from assets where id=$A")" = "Ferien, Strand, Meer" ] || fail "A rolled back"
[ "$(q "select keywords from assets where id=$B")" = "x;y" ] || fail "B rolled back"
echo OK
