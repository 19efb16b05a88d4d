#!/usr/bin/env bash
# Folders the user may not read, through lumarko-ipc run as an unprivileged user (root reads
# everything): the missing-files search counts such files unavailable, and the relocated-files
# search refuses a search folder it cannot read whole.
set -euo pipefail
IPC=${LUMARKO_IPC:?}
[ "$(id -u)" = 0 ] || { echo "runs as root only (it switches to the user nobody)"; exit 0; }
source "${LUMARKO_TEST_SUPPORT:?}/script.sh"
on_exit 'chmod -R u+rwx "$tmp"'
chmod 755 "$tmp"
home=$tmp/home
db=$home/data/de.tovi.lumarko/catalog.sqlite3
R=$tmp/R S=$tmp/S
ipc() {
  setpriv --reuid=nobody --regid=nogroup --clear-groups \
    env HOME="$home" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" "$IPC"
}

mkdir -p "$home" "$R/Fotos" "$R/Geheim" "$R/Weg" "$S/Neu" "$S/geheim"
ffmpeg -hide_banner -loglevel error -f lavfi -i color=c=red:s=16x16 -frames:v 1 "$R/Fotos/a.jpg"
cp "$R/Fotos/a.jpg" "$R/Geheim/g.jpg"
cp "$R/Fotos/a.jpg" "$R/Weg/w.jpg"
chown -R nobody:nogroup "$tmp"

out=$(ipc <<IN
{"id":1,"cmd":"initialize_app","args":{}}
{"wait_idle":true}
{"id":2,"cmd":"start_import","args":{"path":"$R"}}
{"wait_idle":true}
IN
)
[ "$(sqlite3 "$db" "select count(*) from assets")" = 3 ] || { echo "$out"; fail "import"; }
id_of() { sqlite3 "$db" "select id from assets where filename='$1'"; }
a=$(id_of a.jpg) g=$(id_of g.jpg) w=$(id_of w.jpg)

rm "$R/Weg/w.jpg"
chmod 000 "$R/Geheim"
mv "$R/Fotos/a.jpg" "$S/Neu/a.jpg"
chmod 000 "$S/geheim"
out=$(ipc <<IN
{"id":1,"cmd":"initialize_app","args":{}}
{"wait_idle":true}
{"id":2,"cmd":"find_missing_assets","args":{"assetIds":[$g,$w],"reportProgress":true}}
{"id":3,"cmd":"find_missing_assets","args":{"assetIds":[$g],"reportProgress":false}}
{"id":4,"cmd":"search_relocated_files","args":{"folder":"$R/Fotos","searchFolder":"$S"}}
IN
)
echo "$out"
grep -qxF '{"id":2,"ok":true,"reply":['"$w"']}' <<<"$out" || fail "only the deleted file is missing"
last=$(grep -F '"event":"missing-search-progress"' <<<"$out" | tail -1)
grep -qF '"payload":{"missing":1,"processed":2,"total":2,"unavailable":1}' <<<"$last" || fail "last progress: $last"
grep -qxF '{"id":3,"ok":false,"reply":"Keine Berechtigung (Fehlercode 13)"}' <<<"$out" || fail "single check error"
grep -qxF '{"id":4,"ok":false,"reply":"1 Eintrag im Suchordner konnte nicht gelesen werden. Für eine eindeutige Zuordnung bitte einen vollständig lesbaren Suchordner wählen."}' <<<"$out" \
  || fail "unreadable search folder"

chmod 755 "$S/geheim"
out=$(ipc <<IN
{"id":1,"cmd":"initialize_app","args":{}}
{"wait_idle":true}
{"id":2,"cmd":"search_relocated_files","args":{"folder":"$R/Fotos","searchFolder":"$S"}}
IN
)
plan=$(sed -n 's/^{"id":2,"ok":true,"reply":\(.*\)}$/\1/p' <<<"$out")
[ -n "$plan" ] || { echo "$out"; fail "no plan"; }
grep -qF '"matches":[{"asset_id":'"$a"',"old_path":"'"$R"'/Fotos/a.jpg","new_path":"'"$S"'/Neu/a.jpg"' <<<"$plan" || fail "plan: $plan"
out=$(ipc <<IN
{"id":1,"cmd":"initialize_app","args":{}}
{"wait_idle":true}
{"id":2,"cmd":"apply_relocated_files","args":{"plan":$plan}}
IN
)
echo "$out"
grep -qxF '{"id":2,"ok":true,"reply":1}' <<<"$out" || fail "applied"
[ "$(sqlite3 "$db" "select path from assets where id=$a")" = "$S/Neu/a.jpg" ] || fail "new path"
[ "$(sqlite3 "$db" "select display_name from roots where path='$S'")" = S ] || fail "new root"
echo OK
