#!/usr/bin/env bash
# Catalogue files through lumarko-ipc: save with its dialog, new catalogue, backup and its status.
set -euo pipefail
IPC=${LUMARKO_IPC:?}
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
export HOME=$tmp/home XDG_DATA_HOME=$tmp/home/data XDG_CACHE_HOME=$tmp/home/cache
data=$XDG_DATA_HOME/de.tovi.lumarko

out=$("$IPC" <<IN
{"id":1,"cmd":"initialize_app","args":{}}
{"wait_idle":true}
{"dialog_answer":"$tmp/Kopie.sqlite3"}
{"id":2,"cmd":"save_catalog","args":{}}
{"id":3,"cmd":"save_catalog","args":{}}
{"id":4,"cmd":"new_catalog","args":{"name":"  Reise "}}
{"id":5,"cmd":"catalog_info","args":{}}
{"id":6,"cmd":"create_catalog_backup","args":{}}
{"id":7,"cmd":"catalog_backup_status","args":{}}
{"id":8,"cmd":"new_catalog","args":{"name":" "}}
IN
)
echo "$out"
[ "$(grep -c '"dialog"' <<<"$out")" -eq 1 ] || fail "one save dialog"
grep -qF '"suggested_name":"Hauptkatalog.sqlite3","title":"Katalog speichern"' <<<"$out" || fail "save dialog"
grep -qxF '{"id":2,"ok":true,"reply":{"path":"'"$tmp"'/Kopie.sqlite3","backup_path":null,"assets":0,"collections":0,"thumbnail_cache":null}}' <<<"$out" || fail "save reply"
grep -qF '{"id":5,"ok":true,"reply":{"name":"Reise",' <<<"$out" || fail "new name"
grep -qF '"saved_path":null' <<<"$out" || fail "no saved path"
grep -qE '"id":6,"ok":true,"reply":".*/backups/Reise-Sicherheitskopie-[0-9]{8}-[0-9]{6}\.sqlite3"' <<<"$out" || fail "backup"
grep -qF '{"id":7,"ok":true,"reply":{"count":1,"catalog_name":"Reise","saved_path":null,"backup_prefix":"Reise-Sicherheitskopie-"}}' <<<"$out" || fail "status"
grep -qxF '{"id":8,"ok":false,"reply":"Der Katalogname darf nicht leer sein"}' <<<"$out" || fail "blank name"
[ "$(sqlite3 "$tmp/Kopie.sqlite3" "select value from catalog_meta where key='saved_path'")" = "$tmp/Kopie.sqlite3" ] || fail "copy knows its path"
[ "$(sqlite3 "$data/catalog.sqlite3" "PRAGMA journal_mode")" = wal ] || fail "wal"
echo OK
