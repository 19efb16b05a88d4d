#!/usr/bin/env bash
# An import of a folder holding a folder and files it may not read catalogues the rest and says
# how many could not be read; the record lists them. An empty root stands in the folder tree.
set -euo pipefail
IPC=${LUMARKO_IPC:?}
source "${LUMARKO_TEST_SUPPORT:?}/script.sh"

# Root reads folders of any mode, so as root the program runs as nobody in a home of nobody's.
base=$tmp
run=("$IPC")
if [ "$(id -u)" = 0 ]; then
  command -v setpriv >/dev/null || fail "setpriv fehlt"
  chmod 755 "$tmp"
  base=$tmp/nobody
  mkdir "$base"
  run=(setpriv --reuid=nobody --regid=nogroup --clear-groups "$IPC")
fi
use_home "$base/home"
mkdir -p "$HOME" "$base/Bilder/Gesperrt" "$base/Karte/Tief" "$base/Leer"
ffmpeg -hide_banner -loglevel error -f lavfi -i color=size=16x16 -frames:v 1 "$base/Bilder/a.jpg"
cp "$base/Bilder/a.jpg" "$base/Bilder/Gesperrt/b.jpg"
for f in c d e; do cp "$base/Bilder/a.jpg" "$base/Karte/$f.jpg"; done
cp "$base/Bilder/a.jpg" "$base/Karte/Tief/f.jpg"
[ "$base" = "$tmp" ] || chown -R nobody:nogroup "$base"
chmod 000 "$base/Bilder/Gesperrt" "$base/Karte/Tief" "$base/Karte/d.jpg" "$base/Karte/e.jpg"
on_exit "chmod -R u+rwX '$base'"

out=$("${run[@]}" <<<'{"id":1,"cmd":"initialize_app","args":{}}
{"wait_idle":true}
{"id":2,"cmd":"start_import","args":{"path":"'"$base/Bilder"'"}}
{"wait_idle":true}
{"id":3,"cmd":"start_import","args":{"path":"'"$base/Karte"'"}}
{"wait_idle":true}
{"id":4,"cmd":"start_import","args":{"path":"'"$base/Leer"'"}}
{"wait_idle":true}
{"id":5,"cmd":"list_folders","args":{}}')
echo "$out"
# The end record of the import of one folder (event members come sorted).
end_of() { grep -F '"running":false' <<<"$out" | grep -F '"root":"'"$1"'"' | grep -F 'Import abgeschlossen'; }
end_of "$base/Bilder" | grep -qF '"message":"Import abgeschlossen: 1 neu, 0 unverändert, 0 Fehler; 1 Vorschauauftrag im Hintergrund; 1 Ordner konnte nicht gelesen werden"' \
  || fail "one unreadable folder named"
end_of "$base/Bilder" | grep -qF '"unreadable_paths":["'"$base/Bilder/Gesperrt"'"]' || fail "the folder listed"
end_of "$base/Karte" | grep -qF '"message":"Import abgeschlossen: 1 neu, 0 unverändert, 0 Fehler; 1 Vorschauauftrag im Hintergrund; 1 Ordner und 2 Dateien konnten nicht gelesen werden"' \
  || fail "a folder and two files named"
for p in Tief d.jpg e.jpg; do end_of "$base/Karte" | grep -qF "\"$base/Karte/$p\"" || fail "$p listed"; done
end_of "$base/Leer" | grep -qF '"message":"Import abgeschlossen: 0 neu, 0 unverändert, 0 Fehler; 0 Vorschauaufträge im Hintergrund"' \
  || fail "a readable folder names nothing"
end_of "$base/Leer" | grep -qF '"unreadable_paths":[]' || fail "and lists nothing"
grep -F '"id":5,"ok":true' <<<"$out" | grep -qF '{"path":"'"$base/Leer"'","parent_path":null,"name":"Leer","depth":0,"asset_count":0' \
  || fail "the empty root stands in the tree"
echo OK
