#!/usr/bin/env bash
# The server analyses over a real sshd: a ready job comes home by itself and the job list shows
# it beside an unreachable server; then the old package of a moved file is offered by the
# clean-up and removed only when named.
set -euo pipefail
IPC=${LUMARKO_IPC:?}
SUPPORT=${LUMARKO_TEST_SUPPORT:?}
source "${LUMARKO_TEST_SUPPORT:?}/script.sh"
on_exit '"$SUPPORT/sshd-fixture" stop "$tmp/sshd" >/dev/null 2>&1 || true'
use_home
data=$XDG_DATA_HOME/de.tovi.lumarko
root=$data/editor-data
h=$tmp/h
mkdir -p "$h/Medien" "$h/Andere" "$h/Lokal" "$tmp/sshd" "$data"
ffmpeg -v error -f lavfi -i testsrc=s=160x90:d=2 -f lavfi -i sine=d=2 -c:v mpeg4 -c:a aac -shortest "$h/Medien/v.mp4"

port=$("$SUPPORT/sshd-fixture" start "$tmp/sshd" | sed -n 's/^PORT=//p')
export PATH=$tmp/sshd/bin:$PATH
free=$(/usr/bin/python3 -S -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
me=$(id -un)
cat >"$data/remote-video-export.json" <<JSON
{"version":2,"servers":[
{"id":"nas","name":"NAS","enabled":true,"host":"127.0.0.1","port":$port,"user":"$me","ffmpeg":"","ffprobe":"",
 "mappings":[{"localRoot":"$h/Medien","remoteRoot":"$h/Medien"}],"analysisEnabled":true,"catalogueEnabled":false,
 "analysisRoot":"$h/analysen"},
{"id":"off","name":"Aus","enabled":true,"host":"127.0.0.1","port":$free,"user":"$me","ffmpeg":"","ffprobe":"",
 "mappings":[{"localRoot":"$h/Andere","remoteRoot":"$h/Andere"}],"analysisEnabled":true,"catalogueEnabled":false,
 "analysisRoot":"$h/analysen"}]}
JSON

entry_of() {  # the entry folder name of a file
    local ns; ns=$(stat -c %.9Y "$1"); ns=${ns/./}
    printf 'editor-v1\n%s\n%s\n%s' "$1" "$(stat -c %s "$1")" "$ns" | sha256sum | cut -c1-64
}

# A preparation run hands the video over to the server, which analyses it.
"$IPC" >/dev/null <<IN
{"id":1,"cmd":"initialize_app","args":{}}
{"wait_idle":true}
{"id":2,"cmd":"start_import","args":{"path":"$h/Medien"}}
{"wait_idle":true}
IN
id=$(sqlite3 "$data/catalog.sqlite3" "select id from assets where filename='v.mp4'")
out=$("$IPC" <<IN
{"id":1,"cmd":"initialize_app","args":{}}
{"wait_idle":true}
{"id":2,"cmd":"prepare_editor_data","args":{"assetIds":[$id]}}
{"wait_idle":true}
{"id":3,"cmd":"editor_preparation_status","args":{}}
IN
)
grep -q '"id":3,"ok":true,"reply":{.*"submitted":1,.*"stage":"An Dateiserver übergeben"' <<<"$out" || fail "handed over: $out"

# Polled as the panel does, until the job is ready (that call imports it).
reply=""
for attempt in $(seq 1 90); do
    reply=$("$IPC" <<IN | sed -n 's/^{"id":2,"ok":true,"reply":\(.*\)}$/\1/p'
{"id":1,"cmd":"initialize_app","args":{}}
{"wait_idle":true}
{"id":2,"cmd":"remote_editor_jobs","args":{}}
IN
)
    grep -q '"serverId":"nas"[^}]*"state":"ready"' <<<"$reply" && break
    sleep 1
done
echo "$reply"
python3 - "$reply" "$h" <<'PY' || fail "job list"
import json, re, sys
jobs = json.loads(sys.argv[1]); h = sys.argv[2]
assert len(jobs) == 2, jobs
nas, off = jobs
assert list(nas) == ["serverId", "serverName", "key", "filename", "sourcePath", "serverPath", "state", "stage",
                     "percent", "imported", "createdAt", "error"], list(nas)
assert re.fullmatch("[0-9a-f]{64}", nas["key"]), nas
expected = {"serverId": "nas", "serverName": "NAS", "filename": "v.mp4", "sourcePath": h + "/Medien/v.mp4",
            "serverPath": h + "/Medien/v.mp4", "state": "ready", "stage": "Fertig", "percent": 100,
            "imported": True, "error": None}
assert {k: nas[k] for k in expected} == expected, nas
assert nas["createdAt"] > 1.7e9, nas
assert {k: off[k] for k in off if k != "error"} == {
    "serverId": "off", "serverName": "Aus", "key": "", "filename": "", "sourcePath": None, "serverPath": "",
    "state": "offline", "stage": "Nicht erreichbar", "percent": 0, "imported": False, "createdAt": 0}, off
assert off["error"].startswith("Dateiserver: "), off
PY
key=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])[0]["key"])' "$reply")
out=$("$IPC" <<IN
{"id":1,"cmd":"initialize_app","args":{}}
{"wait_idle":true}
{"id":2,"cmd":"editor_data_availability","args":{"assetIds":[$id]}}
{"id":3,"cmd":"remote_editor_jobs","args":{}}
IN
)
grep -qxF '{"id":2,"ok":true,"reply":['"$id"']}' <<<"$out" || fail "available after the import: $out"
entry=$root/$(entry_of "$h/Medien/v.mp4")
sync_file=$(ls "$entry"/server-sync-*.txt 2>/dev/null | head -1)
[ -n "$sync_file" ] && [ "$(cat "$sync_file")" = "$key" ] || fail "server-sync file: $(ls "$entry")"

# The file moves inside the mapped folder; its package is made again at the new path and the
# next pass hands that over too.
mkdir -p "$h/Medien/Neu"
mv "$h/Medien/v.mp4" "$h/Medien/Neu/v.mp4"
new_entry=$root/$(entry_of "$h/Medien/Neu/v.mp4")
mkdir -p "$new_entry"
for f in "$entry"/*; do
    case $(basename "$f") in source.json|server-*) ;; *) cp -p "$f" "$new_entry/" ;; esac
done
ns=$(stat -c %.9Y "$h/Medien/Neu/v.mp4"); ns=${ns/./}
printf '{"fingerprint":"editor-v1\\n%s\\n%s\\n%s","format":1,"source":"%s"}' "$h/Medien/Neu/v.mp4" \
    "$(stat -c %s "$h/Medien/Neu/v.mp4")" "$ns" "$h/Medien/Neu/v.mp4" >"$new_entry/source.json"
"$IPC" >/dev/null <<IN
{"id":1,"cmd":"initialize_app","args":{}}
{"wait_idle":true}
{"id":2,"cmd":"remote_editor_jobs","args":{}}
IN

old_key=$(basename "$entry")
out=$("$IPC" <<IN
{"id":1,"cmd":"initialize_app","args":{}}
{"wait_idle":true}
{"id":2,"cmd":"analysis_cleanup","args":{"keys":[]}}
{"id":3,"cmd":"analysis_cleanup","args":{"keys":"x"}}
IN
)
echo "$out" | grep '"id":[23]'
python3 - "$(sed -n 's/^{"id":2,"ok":true,"reply":\(.*\)}$/\1/p' <<<"$out")" "$h" "$old_key" <<'PY' || fail "listed"
import json, sys
r = json.loads(sys.argv[1]); h = sys.argv[2]
local = [i for i in r["items"] if i["location"] == "Lokal"]
assert len(local) == 1, r
assert local[0]["key"] == sys.argv[3] and local[0]["source"] == h + "/Medien/v.mp4", r
assert local[0]["replacement"] == h + "/Medien/Neu/v.mp4" and local[0]["bytes"] > 0, r
assert r["deleted"] == [], r
assert len(r["errors"]) == 1 and r["errors"][0].startswith("Aus: Dateiserver: "), r
PY
[ -d "$entry" ] || fail "nothing deleted by a listing"
grep -q '^{"id":3,"ok":false,"reply":"invalid args `keys` for command `analysis_cleanup`' <<<"$out" || fail "argument error"

out=$("$IPC" <<IN
{"id":1,"cmd":"initialize_app","args":{}}
{"wait_idle":true}
{"id":2,"cmd":"analysis_cleanup","args":{"keys":["Lokal:$old_key"]}}
IN
)
grep -q '^{"id":2,"ok":true,"reply":{"items":\[.*"deleted":\[{"key":"'"$old_key"'","location":"Lokal"' <<<"$out" \
    || fail "deleted: $out"
[ ! -e "$entry" ] || fail "old package removed"
[ -d "$new_entry" ] || fail "new package kept"

# While a preparation runs the clean-up is refused.
ffmpeg -v error -f lavfi -i testsrc=s=160x90:d=60 -f lavfi -i sine=d=60 -c:v mpeg4 -c:a aac -shortest "$h/Lokal/lang.mp4"
"$IPC" >/dev/null <<IN
{"id":1,"cmd":"initialize_app","args":{}}
{"wait_idle":true}
{"id":2,"cmd":"start_import","args":{"path":"$h/Lokal"}}
{"wait_idle":true}
IN
long=$(sqlite3 "$data/catalog.sqlite3" "select id from assets where filename='lang.mp4'")
# One session fed line by line, so the clean-up is asked only once the run has started.
mkfifo "$tmp/in"
"$IPC" <"$tmp/in" >"$tmp/out" &
ipc_pid=$!
exec 3>"$tmp/in"
wait_for() {  # pattern
    for _ in $(seq 1 300); do grep -q "$1" "$tmp/out" && return 0; sleep 0.1; done
    fail "no answer $1: $(cat "$tmp/out")"
}
echo '{"id":1,"cmd":"initialize_app","args":{}}' >&3
wait_for '"id":1,'
echo '{"id":2,"cmd":"prepare_editor_data","args":{"assetIds":['"$long"']}}' >&3
wait_for '"id":2,'
echo '{"id":3,"cmd":"analysis_cleanup","args":{"keys":[]}}' >&3
wait_for '"id":3,'
echo '{"id":4,"cmd":"editor_preparation_control","args":{"action":"cancel"}}' >&3
wait_for '"id":4,'
exec 3>&-
wait "$ipc_pid"
grep -qxF '{"id":3,"ok":false,"reply":"Bitte die laufende Editorvorbereitung vor der Bereinigung beenden."}' "$tmp/out" \
    || fail "refused while preparing: $(cat "$tmp/out")"
echo OK
