#!/usr/bin/env bash
# lumarko-ipc's start: it reads the media-tools setting as the window does, and commands that
# overtake initialize_app wait for it or answer its German failure.
set -euo pipefail
IPC=${LUMARKO_IPC:?}
source "${LUMARKO_TEST_SUPPORT:?}/script.sh"
use_home
data=$XDG_DATA_HOME/de.tovi.lumarko

# The FFmpeg folder chosen in one run is the one the next run uses, without FFmpeg on PATH.
mkdir -p "$tmp/ff"
ln -s "$(command -v ffmpeg)" "$tmp/ff/ffmpeg"
ln -s "$(command -v ffprobe)" "$tmp/ff/ffprobe"
out=$("$IPC" <<IN
{"dialog_answer":"$tmp/ff"}
{"id":1,"cmd":"select_ffmpeg_folder","args":{}}
IN
)
grep -qxF "{\"id\":1,\"ok\":true,\"reply\":\"$tmp/ff\"}" <<<"$out" || fail "folder chosen: $out"
tools='{"id":2,"cmd":"require_ffmpeg","args":{}}
{"id":3,"cmd":"missing_media_components","args":{}}'
out=$(PATH=/nonexistent "$IPC" <<<"$tools")
grep -qxF '{"id":2,"ok":true,"reply":null}' <<<"$out" || fail "require_ffmpeg in the next run: $out"
grep -qxF '{"id":3,"ok":true,"reply":[]}' <<<"$out" || fail "missing_media_components in the next run: $out"
# An unusable setting leaves the tools to PATH.
printf '{"directory":"ff"}' > "$data/media-tools.json"
out=$(PATH=/nonexistent "$IPC" <<<"$tools")
grep -qF '{"id":2,"ok":false,"reply":"Funktion nicht verfügbar: ffmpeg\n' <<<"$out" || fail "relative folder used: $out"
rm -rf "$data"

state_commands='{"id":11,"cmd":"catalog_info","args":{}}
{"id":12,"cmd":"import_progress","args":{}}
{"id":13,"cmd":"asset_data","args":{"id":1}}
{"id":14,"cmd":"cancel_import","args":{}}
{"id":15,"cmd":"catalog_stats","args":{}}'

# Before any initialize_app: a German text, not the framework's.
out=$("$IPC" <<<'{"id":1,"cmd":"catalog_info","args":{}}')
grep -qxF '{"id":1,"ok":false,"reply":"Katalog ist noch nicht geöffnet: Die Anwendung wurde noch nicht initialisiert (initialize_app)."}' <<<"$out" ||
  fail "before initialize_app: $out"

# Sent right behind initialize_app, the commands wait for it and then find the catalogue.
out=$("$IPC" <<IN
{"id":1,"cmd":"initialize_app","args":{}}
$state_commands
IN
)
grep -qxF '{"id":1,"ok":true,"reply":null}' <<<"$out" || fail "initialize_app: $out"
grep -qxF "{\"id\":11,\"ok\":true,\"reply\":{\"name\":\"Hauptkatalog\",\"path\":\"$data/catalog.sqlite3\",\"saved_path\":null}}" <<<"$out" ||
  fail "catalog_info behind initialize_app: $out"
for id in 12 13 14 15; do grep -q "^{\"id\":$id,\"ok\":true," <<<"$out" || fail "command $id behind initialize_app: $out"; done

# A data folder this user cannot write: as root that takes another user.
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  chmod 755 "$tmp"
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
read_only_run() {
  chmod -R a-w "$HOME"
  out=$("${as_user[@]}" "$IPC" <<IN
{"id":1,"cmd":"initialize_app","args":{}}
$state_commands
{"wait_idle":true}
{"id":21,"cmd":"catalog_info","args":{}}
{"id":22,"cmd":"initialize_app","args":{}}
IN
)
  chmod -R u+w "$HOME"
  grep -q 'state not managed' <<<"$out" && fail "framework text: $out"
  failure=$(grep '^{"id":1,' <<<"$out" | sed 's/^{"id":1,"ok":false,"reply":\(".*"\)}$/\1/')
  [[ "$failure" == "\"$1\"" ]] || fail "initialize_app failure: $out"
  for id in 11 12 13 14 15 21 22; do
    grep -qxF "{\"id\":$id,\"ok\":false,\"reply\":$failure}" <<<"$out" || fail "command $id: $out"
  done
}
# A first start: the folders cannot be made, which is no failure of a catalogue.
rm -rf "$data"
read_only_run "Ordner $data/thumbnails konnte nicht angelegt werden: Keine Berechtigung"
# A catalogue made earlier, in a folder that is read-only now.
"$IPC" <<<'{"id":1,"cmd":"initialize_app","args":{}}' >/dev/null
[ -f "$data/catalog.sqlite3" ] || fail "catalogue made"
read_only_run "Katalog konnte nicht geöffnet werden: Im Datenordner $data kann nicht geschrieben werden: Keine Berechtigung"
echo OK
