#!/usr/bin/env bash
# The desktop program's picker of "Sammlung importieren" under Xvfb: entering an exported
# collection folder (".bildsammlung") chooses it, and the core imports its manifest.
set -euo pipefail
BUILD=${LUMARKO_BUILD:?}
LUMARKO=$BUILD/lumarko
tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  sleep 0.2
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; echo "--- trace" >&2; cat "$tmp/trace.jsonl" >&2 || true; echo "--- stderr" >&2; cat "$tmp/err.txt" >&2 || true; exit 1; }
for tool in xvfb-run openbox xdotool; do command -v "$tool" >/dev/null || fail "$tool fehlt (scripts/setup)"; done

export HOME=$tmp/home XDG_DATA_HOME=$tmp/home/data XDG_CACHE_HOME=$tmp/home/cache XDG_CONFIG_HOME=$tmp/home/config
export NO_AT_BRIDGE=1
folder="$HOME/Urlaub 2008.bildsammlung"
mkdir -p "$folder"
cat > "$folder/manifest.json" <<'JSON'
{"format":"de.tovi.lumarko.collection","version":1,"exported_at":0,
 "collection":{"name":"Urlaub 2008","assets":[{"path":"/nirgends/a.jpg","filename":"a.jpg","file_size":1,"modified_at":0,"rating":0,"position":0}],
 "children":[{"name":"Strand","assets":[],"children":[]}]}}
JSON
printf 'a.jpg' > "$folder/slideorder.txt"

cat > "$tmp/session.sh" <<'IN'
set -u
tmp=$1; LUMARKO=$2; folder=$3
openbox >/dev/null 2>&1 &
echo $! > "$tmp/openbox.pid"
sleep 1
LUMARKO_SHELL_TRACE=$tmp/trace.jsonl "$LUMARKO" > "$tmp/out.txt" 2> "$tmp/err.txt" &
echo $! > "$tmp/lumarko.pid"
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
kill "$(cat "$tmp/lumarko.pid")" 2>/dev/null
kill "$(cat "$tmp/openbox.pid")" 2>/dev/null
IN
timeout 120 xvfb-run -a -s "-screen 0 1600x1000x24" bash "$tmp/session.sh" "$tmp" "$LUMARKO" "$folder" || true
for f in lumarko openbox; do [ -f "$tmp/$f.pid" ] && pids+=("$(cat "$tmp/$f.pid")"); done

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
