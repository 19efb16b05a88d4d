#!/usr/bin/env bash
# Catalogue files through lumarko-ipc: save with its dialog, new catalogue, backup and its status.
set -euo pipefail
IPC=${LUMARKO_IPC:?}
source "${LUMARKO_TEST_SUPPORT:?}/script.sh"
use_home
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
grep -qxF '{"id":2,"ok":true,"reply":{"path":"'"$tmp"'/Kopie.sqlite3","backup_path":null,"assets":0,"collections":0,"thumbnail_cache":null,"notice":null}}' <<<"$out" || fail "save reply"
grep -qF '{"id":5,"ok":true,"reply":{"name":"Reise",' <<<"$out" || fail "new name"
grep -qF '"saved_path":null' <<<"$out" || fail "no saved path"
grep -qE '"id":6,"ok":true,"reply":".*/backups/Reise-Sicherheitskopie-[0-9]{8}-[0-9]{6}\.sqlite3"' <<<"$out" || fail "backup"
grep -qF '{"id":7,"ok":true,"reply":{"count":1,"catalog_name":"Reise","saved_path":null,"backup_prefix":"Reise-Sicherheitskopie-"}}' <<<"$out" || fail "status"
grep -qxF '{"id":8,"ok":false,"reply":"Der Katalogname darf nicht leer sein"}' <<<"$out" || fail "blank name"
[ "$(sqlite3 "$tmp/Kopie.sqlite3" "select value from catalog_meta where key='saved_path'")" = "$tmp/Kopie.sqlite3" ] || fail "copy knows its path"
[ "$(sqlite3 "$data/catalog.sqlite3" "PRAGMA journal_mode")" = wal ] || fail "wal"

# Files that are no catalogue never replace it: a German refusal, all 12 assets still there.
sqlite3 "$data/catalog.sqlite3" "DROP INDEX idx_assets_natural_filename;
  WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 12)
  INSERT INTO assets(path, filename, extension, file_size, modified_at, imported_at)
  SELECT '/fotos/' || i || '.jpg', i || '.jpg', 'jpg', 1, 1, 1 FROM n;"
: >"$data/backups/Reise-Sicherheitskopie-20240101-000000.sqlite3"
: >"$tmp/Leer.sqlite3"
echo "Nur ein Text, kein Katalog" >"$tmp/text.sqlite3"
out=$("$IPC" <<IN
{"id":1,"cmd":"initialize_app","args":{}}
{"wait_idle":true}
{"dialog_answer":"$data/backups/Reise-Sicherheitskopie-20240101-000000.sqlite3"}
{"id":2,"cmd":"replace_catalog_from_backup","args":{}}
{"dialog_answer":"$tmp/Leer.sqlite3"}
{"id":3,"cmd":"replace_catalog","args":{}}
{"dialog_answer":"$tmp/text.sqlite3"}
{"id":4,"cmd":"replace_catalog","args":{}}
{"id":5,"cmd":"catalog_backup_status","args":{}}
IN
)
echo "$out"
refusal='"ok":false,"reply":"Die gewählte Datei ist kein lesbarer Lumarko-Katalog. Der Katalog wurde nicht verändert."}'
for id in 2 3 4; do grep -qxF "{\"id\":$id,$refusal" <<<"$out" || fail "refusal $id"; done
grep -qF '{"id":5,"ok":true,"reply":{"count":1,' <<<"$out" || fail "the empty backup is not counted"
[ "$(sqlite3 "$data/catalog.sqlite3" "select count(*) from assets")" = 12 ] || fail "assets kept"
[ -s "$tmp/Leer.sqlite3" ] && fail "picked file changed"
# Plain starts of a current catalogue write nothing of its schema: a writer of another program
# whose transaction is open would fail on any change of it.
start() { "$IPC" >/dev/null <<IN
{"id":1,"cmd":"initialize_app","args":{}}
{"wait_idle":true}
IN
}
start
version=$(sqlite3 "$data/catalog.sqlite3" "PRAGMA schema_version")
start
start
[ "$(sqlite3 "$data/catalog.sqlite3" "PRAGMA schema_version")" = "$version" ] || fail "a start changed the schema"
echo OK
