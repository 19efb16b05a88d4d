#!/usr/bin/env bash
# lumarko-ipc stopped with SIGKILL at random moments of a backup, a save over an existing file
# and an add: no broken file ever stands under a final name, the saved path names a copy only
# once it is complete, the next start clears the temporary copies, and no journal file is left
# beside the added catalogue.
# LUMARKO_KILL_ASSETS (catalogue size) and LUMARKO_KILLS (kills per step) scale it for long runs.
set -euo pipefail
IPC=${LUMARKO_IPC:?}
assets=${LUMARKO_KILL_ASSETS:-3000}
kills=${LUMARKO_KILLS:-6}
source "${LUMARKO_TEST_SUPPORT:?}/script.sh"
use_home
# A start leaves the copies alone while another core runs: only this test's own cores count.
export TMPDIR=$tmp/systemp
mkdir -p "$TMPDIR"
data=$XDG_DATA_HOME/de.tovi.lumarko
active=$data/catalog.sqlite3

count() { sqlite3 "$1" "select count(*) from assets" 2>/dev/null || echo broken; }
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
# Adds assets /fotos/<tag>/000001.jpg … to a catalogue file; the next start migrates them
# (identities, the index in our own collation).
fill() {
    edit "$1" "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $2)
      INSERT INTO assets(path, filename, extension, file_size, modified_at, imported_at, keywords)
      SELECT '/fotos/$3/' || printf('%06d', i) || '.jpg', printf('%06d', i) || '.jpg', 'jpg', 1000 + i, i, i,
             'Schlagwort ' || i FROM n;"
}
# The CLI lacks our collation: its index goes first and the next start makes it again.
edit() { sqlite3 "$1" "DROP INDEX IF EXISTS idx_assets_natural_filename; $2"; }
start_only() { echo '{"id":1,"cmd":"initialize_app","args":{}}' | "$IPC" >/dev/null 2>&1; }
# Runs the input and kills the program after a random time between $2 and $3 ms.
killed_run() {
    "$IPC" <"$1" >/dev/null 2>&1 &
    local pid=$!
    sleep "$(awk -v a="$2" -v b="$3" -v r="$RANDOM" 'BEGIN { printf "%.3f", (a + (b - a) * r / 32767) / 1000 }')"
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}
# Start-up time and full time of an input, for the window the kills fall into.
window() {
    local t0 t1 t2
    t0=$(now_ms); start_only; t1=$(now_ms)
    "$IPC" <"$1" >/dev/null 2>&1; t2=$(now_ms)
    echo "$(( (t1 - t0) * 3 / 4 )) $(( t2 - t0 + 5 ))"
}

start_only
fill "$active" "$assets" a
start_only
[ "$(count "$active")" = "$assets" ] || fail "catalogue of $assets assets"
edit "$active" "VACUUM INTO '$tmp/vorlage.sqlite3'"
edit "$tmp/vorlage.sqlite3" "DELETE FROM assets WHERE id > 12"

# Backups: every file named like one is whole, and the status counts exactly these.
cat >"$tmp/backup.in" <<IN
{"id":1,"cmd":"initialize_app","args":{}}
{"wait_idle":true}
{"id":2,"cmd":"create_catalog_backup","args":{}}
IN
read -r from to < <(window "$tmp/backup.in")
for ((i = 0; i < kills; i++)); do
    killed_run "$tmp/backup.in" "$from" "$to"
    for f in "$data"/backups/*-Sicherheitskopie-*.sqlite3; do
        [ -e "$f" ] || continue
        [ "$(count "$f")" = "$assets" ] || fail "kill $i left $(basename "$f") with $(count "$f") assets"
    done
done
start_only
named=$(find "$data/backups" -maxdepth 1 -name 'Hauptkatalog-Sicherheitskopie-*.sqlite3' | wc -l)
status=$("$IPC" <<IN
{"id":1,"cmd":"initialize_app","args":{}}
{"wait_idle":true}
{"id":2,"cmd":"catalog_backup_status","args":{}}
IN
)
grep -qF "{\"id\":2,\"ok\":true,\"reply\":{\"count\":$named," <<<"$status" || fail "status counts $named: $status"
[ -z "$(find "$data/backups" -name '*.tmp-*')" ] || fail "unfinished backups left after a start"

# Save as over a catalogue of 12 assets: it holds its 12 or all, and is named only when whole.
target=$tmp/Ziel.sqlite3
cat >"$tmp/save.in" <<IN
{"id":1,"cmd":"initialize_app","args":{}}
{"wait_idle":true}
{"dialog_answer":"$target"}
{"id":2,"cmd":"save_catalog_as","args":{}}
IN
cp "$tmp/vorlage.sqlite3" "$target"
read -r from to < <(window "$tmp/save.in")
for ((i = 0; i < kills; i++)); do
    cp "$tmp/vorlage.sqlite3" "$target"
    rm -f "$target"-*
    sqlite3 "$active" "DELETE FROM catalog_meta WHERE key='saved_path'"
    killed_run "$tmp/save.in" "$from" "$to"
    held=$(count "$target")
    [ "$held" = 12 ] || [ "$held" = "$assets" ] || fail "kill $i: target holds $held assets"
    saved=$(sqlite3 "$active" "SELECT value FROM catalog_meta WHERE key='saved_path'")
    [ "$saved" != "$target" ] || [ "$held" = "$assets" ] || fail "kill $i: saved path names an incomplete copy"
done

# Add: the active catalogue holds its own assets or all of both; no temporary copy survives a start.
edit "$tmp/vorlage.sqlite3" "VACUUM INTO '$tmp/anderer.sqlite3'"
edit "$tmp/anderer.sqlite3" "DELETE FROM assets"
fill "$tmp/anderer.sqlite3" "$assets" b
# Another program's catalogue as it is kept while in use: with a write-ahead log.
sqlite3 "$tmp/anderer.sqlite3" "PRAGMA journal_mode=WAL" >/dev/null
cat >"$tmp/add.in" <<IN
{"id":1,"cmd":"initialize_app","args":{}}
{"wait_idle":true}
{"dialog_answer":"$tmp/anderer.sqlite3"}
{"id":2,"cmd":"add_catalog","args":{}}
IN
read -r from to < <(window "$tmp/add.in")
edit "$active" "DELETE FROM assets WHERE path LIKE '/fotos/b/%'"
for ((i = 0; i < kills; i++)); do
    killed_run "$tmp/add.in" "$from" "$to"
    start_only
    [ -z "$(find "$data" -maxdepth 1 -name 'catalog-add.tmp.sqlite3*')" ] || fail "kill $i: temporary copy left after a start"
    held=$(count "$active")
    [ "$held" = "$assets" ] || [ "$held" = $((2 * assets)) ] || fail "kill $i: active catalogue holds $held assets"
    [ -z "$(find "$tmp" -maxdepth 1 -name 'anderer.sqlite3-*')" ] || fail "kill $i: journal files left beside the added catalogue"
done
echo OK
