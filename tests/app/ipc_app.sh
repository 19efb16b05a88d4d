#!/usr/bin/env bash
# initialize_app, the menu dump and menu choices through lumarko-ipc.
set -euo pipefail
IPC=${LUMARKO_IPC:?}
source "${LUMARKO_TEST_SUPPORT:?}/script.sh"
use_home
data=$XDG_DATA_HOME/de.tovi.lumarko

"$IPC" --dump-menu > "$tmp/menu"
[ "$(grep -c '^submenu' "$tmp/menu")" -eq 7 ] || fail "seven submenus"
grep -qxF '  check server_analyses "Serveranalysen" CmdOrCtrl+Shift+B checked' "$tmp/menu" || fail "check item"
[ "$(grep -c '^  item ' "$tmp/menu")" -eq 27 ] || fail "27 plain items"

# Menu choices before and after initialisation; two concurrent initialisations.
out=$("$IPC" <<'IN'
{"menu":"save_catalog"}
{"menu":"uninstall"}
{"id":1,"cmd":"initialize_app","args":{}}
{"id":2,"cmd":"initialize_app","args":{},"window":"full"}
{"wait_idle":true}
{"menu":"server_analyses"}
{"menu":"add_catalog"}
{"id":3,"cmd":"set_server_analyses_visible","args":{"visible":false}}
IN
)
echo "$out"
first=$(grep -n '"event"' <<<"$out" | head -1)
[[ "$first" == *'"event":"uninstall"'* ]] || fail "only uninstall before initialize_app: $first"
grep -q '"event":"save-catalog"' <<<"$out" && fail "save-catalog raised before initialize_app"
grep -qxF '{"id":1,"ok":true,"reply":null}' <<<"$out" || fail "initialize_app 1"
grep -qxF '{"id":2,"ok":true,"reply":null}' <<<"$out" || fail "initialize_app 2"
grep -qxF '{"event":"toggle-server-analyses","payload":null,"target":null}' <<<"$out" || fail "toggle event"
grep -qF '"source":"window.dispatchEvent(new Event('"'"'lumarko:add-catalog'"'"'))","window":"main"' <<<"$out" || fail "DOM event script"
grep -q '"event":"add-catalog"' <<<"$out" && fail "add_catalog must raise no shell event"
grep -qxF '{"id":3,"ok":true,"reply":null}' <<<"$out" || fail "set_server_analyses_visible"
for d in thumbnails previews catalog-caches backups; do [ -d "$data/$d" ] || fail "folder $d"; done
[ -f "$data/catalog.sqlite3" ] || fail "catalog.sqlite3"
[ "$(sqlite3 "$data/catalog.sqlite3" "select count(*) from sqlite_master where name='assets'")" = 1 ] || fail "catalogue schema"

# A plain file named "backups" stops the initialisation after the earlier folders.
rm -rf "$XDG_DATA_HOME"; mkdir -p "$data"; echo x > "$data/backups"
out=$("$IPC" <<<'{"id":1,"cmd":"initialize_app","args":{}}')
echo "$out"
grep -qxF "{\"id\":1,\"ok\":false,\"reply\":\"Ordner $data/backups konnte nicht angelegt werden: Dort liegt eine Datei statt eines Ordners\"}" <<<"$out" || fail "file error text"
for d in thumbnails previews catalog-caches; do [ -d "$data/$d" ] || fail "folder $d before backups"; done

rm "$data/backups"

# Help pages are copied beside the programs.
res=$(dirname "$IPC")/resources
for p in Handbuch-Linux.html Shortcuts-Linux.html Erste-Schritte-Linux.html FFmpeg-Installation.html; do
  [ -f "$res/$p" ] || fail "help page $p"
done
out=$("$IPC" <<'IN'
{"id":1,"cmd":"initialize_app","args":{}}
{"wait_idle":true}
{"menu":"show_ffmpeg_instructions"}
IN
)
grep -qF "{\"opened\":\"file://$res/FFmpeg-Installation.html#linux\"}" <<<"$out" || fail "FFmpeg page opened: $out"
echo OK
