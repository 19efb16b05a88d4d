#!/usr/bin/env bash
# lumarko-ipc from outside: a folder import through start_import, its events and a refusal.
set -euo pipefail
IPC=${LUMARKO_IPC:?}
source "${LUMARKO_TEST_SUPPORT:?}/script.sh"
use_home "$tmp"

mkdir -p "$tmp/F/sub" "$tmp/F/__MACOSX"
ffmpeg -hide_banner -loglevel error -f lavfi -i color=size=16x16 -frames:v 1 "$tmp/F/a.jpg"
cp "$tmp/F/a.jpg" "$tmp/F/sub/b.jpg"
cp "$tmp/F/a.jpg" "$tmp/F/__MACOSX/c.jpg"
echo notes > "$tmp/F/notes.txt"

req='{"id":1,"cmd":"initialize_app","args":{}}
{"wait_idle":true}
{"id":2,"cmd":"start_import","args":{"path":"'"$tmp/F"'"}}
{"id":3,"cmd":"start_import","args":{"path":"'"$tmp/F"'","refresh":"ja"}}'
out=$("$IPC" <<<"$req")
echo "$out"
grep -qxF '{"id":2,"ok":true,"reply":null}' <<<"$out" || fail "start answers null"
grep -qF '"id":3,"ok":false' <<<"$out" || fail "malformed refresh is refused"
grep -qF '"message":"Import abgeschlossen: 2 neu, 0 unverändert, 0 Fehler; 2 Vorschauaufträge im Hintergrund"' <<<"$out" \
  || fail "final message"
grep -qF '"event":"catalog-changed"' <<<"$out" || fail "catalog-changed"

out=$("$IPC" <<<'{"id":1,"cmd":"initialize_app","args":{}}
{"wait_idle":true}
{"id":2,"cmd":"start_import","args":{"path":"'"$tmp/anderswo"'","refresh":true}}')
echo "$out"
grep -qF '"message":"Importfehler: Ordner liegt nicht in einem Source-Root"' <<<"$out" || fail "refresh outside roots"
echo OK
