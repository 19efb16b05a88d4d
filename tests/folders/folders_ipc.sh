#!/usr/bin/env bash
# Folder management through lumarko-ipc: import, remove a subfolder, refresh past it, restore,
# then move the root outside the program and reassign it.
set -euo pipefail
IPC=${LUMARKO_IPC:?}
source "${LUMARKO_TEST_SUPPORT:?}/script.sh"
use_home
db=$XDG_DATA_HOME/de.tovi.lumarko/catalog.sqlite3
t=$tmp/t
mkdir -p "$t/F/Reisen" "$t/f"
ffmpeg -v error -f lavfi -i color=c=red:s=16x16 -frames:v 1 "$t/F/a.jpg"
cp "$t/F/a.jpg" "$t/F/Reisen/b.jpg"; cp "$t/F/a.jpg" "$t/F/Reisen/c.jpg"; cp "$t/F/a.jpg" "$t/f/s.jpg"

out=$("$IPC" <<IN
{"id":1,"cmd":"initialize_app","args":{}}
{"wait_idle":true}
{"id":2,"cmd":"start_import","args":{"path":"$t/F"}}
{"wait_idle":true}
{"id":3,"cmd":"start_import","args":{"path":"$t/f"}}
{"wait_idle":true}
{"id":4,"cmd":"remove_root_folder","args":{"path":"$t/F/Reisen"}}
{"id":5,"cmd":"list_excluded_folders","args":{"parentPath":"$t/F"}}
{"id":6,"cmd":"start_import","args":{"path":"$t/F","refresh":true}}
{"wait_idle":true}
{"id":7,"cmd":"remove_root_folder","args":{"path":"$t/nirgends"}}
IN
)
echo "$out"
grep -qxF '{"id":4,"ok":true,"reply":2}' <<<"$out" || fail "removed count"
grep -qxF '{"id":5,"ok":true,"reply":[{"path":"'"$t"'/F/Reisen","relative_path":"Reisen","asset_count":2,"is_missing":false}]}' <<<"$out" || fail "listed"
grep -qxF '{"id":7,"ok":false,"reply":"Ordner nicht im Katalog gefunden"}' <<<"$out" || fail "unknown folder"
[ "$(sqlite3 "$db" "select count(*) from assets")" = 2 ] || fail "refresh skipped the excluded folder"

mv "$t/F" "$t/G"
out=$("$IPC" <<IN
{"id":1,"cmd":"initialize_app","args":{}}
{"wait_idle":true}
{"id":2,"cmd":"restore_excluded_folders","args":{"paths":["$t/F/Reisen","$t/unbekannt"]}}
{"id":3,"cmd":"reassign_source_folder","args":{"path":"$t/F","destination":"$t/F/neu"}}
{"id":4,"cmd":"reassign_source_folder","args":{"path":"F","destination":"$t/G"}}
{"id":5,"cmd":"reassign_source_folder","args":{"path":"$t/F","destination":"$t/G"}}
{"id":6,"cmd":"folder_is_available","args":{"path":"$t/G"}}
{"id":7,"cmd":"folder_is_available","args":{"path":"$t/G/a.jpg"}}
{"id":8,"cmd":"folder_is_available","args":{"path":""}}
IN
)
echo "$out"
grep -qxF '{"id":2,"ok":true,"reply":1}' <<<"$out" || fail "restored"
grep -qxF '{"id":3,"ok":false,"reply":"Alter und neuer Ordner dürfen nicht ineinander liegen"}' <<<"$out" || fail "nested"
grep -qxF '{"id":4,"ok":false,"reply":"Bitte lokale Ordner mit vollständigem Pfad auswählen"}' <<<"$out" || fail "relative"
grep -qxF '{"id":5,"ok":true,"reply":"'"$t"'/G"}' <<<"$out" || fail "reassigned"
grep -qxF '{"id":6,"ok":true,"reply":true}' <<<"$out" || fail "folder available"
grep -qxF '{"id":7,"ok":true,"reply":false}' <<<"$out" || fail "file is no folder"
grep -qxF '{"id":8,"ok":true,"reply":false}' <<<"$out" || fail "empty path"
[ "$(sqlite3 "$db" "select group_concat(path, ' ') from (select path from assets order by path)")" = "$t/G/a.jpg $t/f/s.jpg" ] || fail "asset paths"
[ "$(sqlite3 "$db" "select group_concat(path, ' ') from (select path from roots order by path)")" = "$t/G $t/f" ] || fail "root paths"
echo OK
