#!/usr/bin/env bash
# The desktop program's picker of "Sammlung importieren" under Xvfb: entering an exported
# collection folder (".bildsammlung") chooses it, and the core imports its manifest.
set -euo pipefail
BUILD=${LUMARKO_BUILD:?}
LUMARKO=$BUILD/lumarko
source "${LUMARKO_TEST_SUPPORT:?}/xvfb_window.sh"
need_tools xvfb-run openbox xdotool

export NO_AT_BRIDGE=1
folder="$HOME/Urlaub 2008.bildsammlung"
mkdir -p "$folder"
cat > "$folder/manifest.json" <<'JSON'
{"format":"de.tovi.lumarko.collection","version":1,"exported_at":0,
 "collection":{"name":"Urlaub 2008","assets":[{"path":"/nirgends/a.jpg","filename":"a.jpg","file_size":1,"modified_at":0,"rating":0,"position":0}],
 "children":[{"name":"Strand","assets":[],"children":[]}]}}
JSON
printf 'a.jpg' > "$folder/slideorder.txt"

write_session <<'IN'
folder=$3
start_program
# Generous waits: the first start of the web process is slow on a loaded machine.
for _ in $(seq 1 120); do
  grep -q '"command":"catalog_info","ok":true' "$tmp/trace.jsonl" 2>/dev/null && break
  sleep 0.5
done
win=$(xdotool search --name '^Lumarko$' | head -1)
xdotool windowactivate "$win" 2>/dev/null || true
sleep 1
xdotool key --clearmodifiers ctrl+shift+i
for _ in $(seq 1 40); do
  xdotool search --name '^Sammlung importieren$' > "$tmp/chooser.txt" 2>/dev/null && break
  sleep 0.25
done
chooser=$(head -1 "$tmp/chooser.txt")
xdotool windowactivate "$chooser" 2>/dev/null || true
sleep 0.5
# The folder typed into the location field and opened, as a double click would open it.
xdotool key --clearmodifiers ctrl+l; sleep 0.3
xdotool type --delay 5 "$folder/"; sleep 0.8
# Without the name the entry may complete inline: the folder itself is what is opened.
xdotool key --clearmodifiers Delete; sleep 0.2
xdotool key --clearmodifiers Return
for _ in $(seq 1 40); do
  grep -q '"command":"import_collection"' "$tmp/trace.jsonl" 2>/dev/null && break
  sleep 0.25
done
sleep 0.5
IN
run_session 120 1600x1000x24 "$folder"

T=$tmp/trace.jsonl
[ -s "$tmp/chooser.txt" ] || fail "no file chooser titled Sammlung importieren"
grep -q '"dialog":"Sammlung importieren"' "$T" || fail "the import's dialog"
reply=$(grep '"command":"import_collection"' "$T" | tail -1 || true)
[ -n "$reply" ] || fail "no import after entering the folder"
python3 - "$reply" "$folder" <<'PY' || fail "import reply: $reply"
import json, sys
r = json.loads(sys.argv[1])
assert r["ok"] is True, r
assert r["reply"] == {"path": sys.argv[2], "collections": 2, "assets": 0, "missing_assets": 1}, r
PY
echo OK
