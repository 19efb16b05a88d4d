#!/usr/bin/env bash
# Reassigning a moved folder through lumarko-ipc carries the prepared editor data of its video
# to the entry of the new path and records the relocation once.
set -euo pipefail
IPC=${LUMARKO_IPC:?}
source "${LUMARKO_TEST_SUPPORT:?}/script.sh"
use_home
root=$XDG_DATA_HOME/de.tovi.lumarko/editor-data
t=$tmp/t
mkdir -p "$t/Alt"
ffmpeg -v error -f lavfi -i testsrc=s=64x36:d=1 -c:v mpeg4 "$t/Alt/v.mp4"

entry_of() {  # the entry folder of a file: the digest of its fingerprint
    local ns; ns=$(stat -c %.9Y "$1"); ns=${ns/./}
    printf 'editor-v1\n%s\n%s\n%s' "$1" "$(stat -c %s "$1")" "$ns" | sha256sum | cut -c1-64
}
fingerprint_json() {
    local ns; ns=$(stat -c %.9Y "$1"); ns=${ns/./}
    printf 'editor-v1\\n%s\\n%s\\n%s' "$1" "$(stat -c %s "$1")" "$ns"
}

"$IPC" >/dev/null <<IN
{"id":1,"cmd":"initialize_app","args":{}}
{"wait_idle":true}
{"id":2,"cmd":"start_import","args":{"path":"$t/Alt"}}
{"wait_idle":true}
IN
old_entry=$root/$(entry_of "$t/Alt/v.mp4")
mkdir -p "$old_entry"
printf 'W' >"$old_entry/waveform.bin"; printf 'C' >"$old_entry/cutpoints.bin"
printf 'F' >"$old_entry/frame-500.jpg"; printf 'n' >"$old_entry/notes.txt"
printf '{"fingerprint":"%s","format":1,"source":"%s"}' "$(fingerprint_json "$t/Alt/v.mp4")" "$t/Alt/v.mp4" \
    >"$old_entry/source.json"

mv "$t/Alt" "$t/Neu"
out=$("$IPC" <<IN
{"id":1,"cmd":"initialize_app","args":{}}
{"wait_idle":true}
{"id":2,"cmd":"reassign_source_folder","args":{"path":"$t/Alt","destination":"$t/Neu"}}
IN
)
echo "$out"
grep -qxF '{"id":2,"ok":true,"reply":"'"$t"'/Neu"}' <<<"$out" || fail "reassigned"
new_entry=$root/$(entry_of "$t/Neu/v.mp4")
[ "$(ls "$new_entry" | tr '\n' ' ')" = "cutpoints.bin frame-500.jpg source.json waveform.bin " ] \
    || fail "carried files: $(ls "$new_entry")"
expected='[{"replacement":"'"$t"'/Neu/v.mp4","source":"'"$t"'/Alt/v.mp4"}]'
[ "$(cat "$root/pending-relocations.json")" = "$expected" ] || fail "pending list: $(cat "$root/pending-relocations.json")"
[ -f "$old_entry/notes.txt" ] || fail "old entry kept"

# Back and forth again: the list gains the way back once, and nothing twice.
mv "$t/Neu" "$t/Alt"
"$IPC" >/dev/null <<IN
{"id":1,"cmd":"initialize_app","args":{}}
{"wait_idle":true}
{"id":2,"cmd":"reassign_source_folder","args":{"path":"$t/Neu","destination":"$t/Alt"}}
IN
mv "$t/Alt" "$t/Neu"
"$IPC" >/dev/null <<IN
{"id":1,"cmd":"initialize_app","args":{}}
{"wait_idle":true}
{"id":2,"cmd":"reassign_source_folder","args":{"path":"$t/Alt","destination":"$t/Neu"}}
IN
python3 - "$root/pending-relocations.json" "$t" <<'PY' || fail "pending list after the second round"
import json, sys
items = json.load(open(sys.argv[1])); t = sys.argv[2]
pairs = [(i["source"], i["replacement"]) for i in items]
assert pairs.count((t + "/Alt/v.mp4", t + "/Neu/v.mp4")) == 1, pairs
assert len(pairs) == len(set(pairs)), pairs
PY
echo OK
