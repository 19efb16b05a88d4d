#!/usr/bin/env bash
# lumarko-ipc from outside: an editor preparation run over a video and a sound file, a second
# run that finds everything in place, and refused selections.
set -euo pipefail
IPC=${LUMARKO_IPC:?}
source "${LUMARKO_TEST_SUPPORT:?}/script.sh"
use_home
data=$XDG_DATA_HOME/de.tovi.lumarko
db=$data/catalog.sqlite3
m=$tmp/Medien
mkdir -p "$m"
ff() { /usr/bin/ffmpeg -nostdin -v error "$@"; }
ff -f lavfi -i testsrc2=size=320x240:rate=25:duration=2 -f lavfi -i sine=d=2 -c:v libx264 -g 25 -pix_fmt yuv420p \
  -c:a aac -shortest "$m/v.mp4"
ff -f lavfi -i sine=d=1 "$m/a.wav"
ff -f lavfi -i testsrc2=size=64x48 -frames:v 1 "$m/bild.jpg"

"$IPC" >/dev/null <<IN
{"id":1,"cmd":"initialize_app","args":{}}
{"wait_idle":true}
{"id":2,"cmd":"start_import","args":{"path":"$m"}}
{"wait_idle":true}
IN
q() { sqlite3 "$db" "$1"; }
V=$(q "select id from assets where filename='v.mp4'")
A=$(q "select id from assets where filename='a.wav'")
I=$(q "select id from assets where filename='bild.jpg'")
[ -n "$V" ] && [ -n "$A" ] && [ -n "$I" ] || fail "import"
calls() { "$IPC" <<<"{\"id\":0,\"cmd\":\"initialize_app\",\"args\":{}}"$'\n{"wait_idle":true}\n'"$1"; }
expect() { grep -qxF "$2" <<<"$out" || fail "$1: $out"; }
reply() { sed -n "s/^{\"id\":$1,\"ok\":true,\"reply\":\(.*\)}\$/\1/p" <<<"$out"; }
field() { python3 -c 'import json,sys; print(json.dumps(json.loads(sys.argv[1])[sys.argv[2]]))' "$1" "$2"; }

# Before any run; refused control words and selections queue nothing.
out=$(calls '{"id":1,"cmd":"editor_preparation_status","args":{}}
{"id":2,"cmd":"editor_preparation_control","args":{"action":"Pause"}}
{"id":3,"cmd":"prepare_editor_data","args":{"assetIds":['"$I"']}}
{"id":4,"cmd":"prepare_editor_data","args":{"assetIds":['"$V"',999999]}}
{"wait_idle":true}
{"id":5,"cmd":"editor_preparation_status","args":{}}')
idle='{"running":false,"paused":false,"waiting_for_user":false,"completed":0,"submitted":0,"file_percent":0,"total":0,"failed":0,"filename":"","stage":"","error":null,"run_id":"","sources":[]}'
expect "first status" "{\"id\":1,\"ok\":true,\"reply\":$idle}"
expect "control" '{"id":2,"ok":false,"reply":"Unbekannte Vorbereitungskontrolle"}'
expect "image" '{"id":3,"ok":false,"reply":"Bitte Ton- oder Videodateien auswählen"}'
grep -qF '{"id":4,"ok":false,' <<<"$out" || fail "unknown id: $out"
expect "nothing queued" "{\"id\":5,\"ok\":true,\"reply\":$idle}"

# A run over [V, A, V]: V is queued once, all three are listed.
out=$(calls "{\"id\":1,\"cmd\":\"prepare_editor_data\",\"args\":{\"assetIds\":[$V,$A,$V]}}
{\"wait_idle\":true}
{\"id\":2,\"cmd\":\"editor_preparation_status\",\"args\":{}}
{\"id\":3,\"cmd\":\"editor_data_availability\",\"args\":{\"assetIds\":[$V,$A]}}")
first=$(reply 1); final=$(reply 2)
[ "$(field "$first" running)" = true ] && [ "$(field "$first" total)" = 2 ] || fail "queued: $first"
[ "$(field "$first" sources)" = "[\"$m/v.mp4\", \"$m/a.wav\", \"$m/v.mp4\"]" ] || fail "sources: $first"
for kv in "completed 2" "failed 0" "file_percent 100" 'stage "Fertig"' 'filename "a.wav"' "running false" "error null"; do
  set -- $kv
  [ "$(field "$final" "$1")" = "$2" ] || fail "$1: $final"
done
expect "available" "{\"id\":3,\"ok\":true,\"reply\":[$V]}"
# The run's start and its end come as events, so windows need not ask while none runs.
events=$(python3 -c 'import json,sys
for l in sys.stdin:
    m = json.loads(l)
    if m.get("event") == "editor-preparation-progress": print(json.dumps(m["payload"]))' <<<"$out")
[ "$(wc -l <<<"$events")" = 2 ] || fail "events: $events"
[ "$(field "$(head -1 <<<"$events")" running)" = true ] && [ "$(field "$(head -1 <<<"$events")" total)" = 2 ] || fail "start event: $events"
[ "$(field "$(tail -1 <<<"$events")" running)" = false ] && [ "$(field "$(tail -1 <<<"$events")" stage)" = '"Fertig"' ] || fail "end event: $events"
run_id=$(field "$first" run_id)
[ "$(cat "$data/editor-data/current-run.json")" = "{\"id\":$run_id,\"sources\":[\"$m/v.mp4\",\"$m/a.wav\",\"$m/v.mp4\"]}" ] \
  || fail "current-run.json: $(cat "$data/editor-data/current-run.json")"
entry=$(grep -lF "$m/v.mp4" "$data"/editor-data/*/source.json | xargs dirname)
for f in video-info.json cutpoints.bin waveform.bin; do [ -f "$entry/$f" ] || fail "$f missing: $(ls "$entry")"; done
[ "$(ls "$entry" | grep -c '^frame-.*\.jpg$')" = 15 ] || fail "frames: $(ls "$entry")"
aentry=$(grep -lF "$m/a.wav" "$data"/editor-data/*/source.json | xargs dirname)
[ -f "$aentry/waveform.bin" ] || fail "sound waveform"

# Again: everything is in place, nothing is written.
before=$(cd "$entry" && stat -c '%n %Y %s' * | sort)
sleep 1
out=$(calls "{\"id\":1,\"cmd\":\"prepare_editor_data\",\"args\":{\"assetIds\":[$V]}}
{\"wait_idle\":true}
{\"id\":2,\"cmd\":\"editor_preparation_status\",\"args\":{}}")
final=$(reply 2)
[ "$(field "$final" stage)" = '"Fertig"' ] && [ "$(field "$final" file_percent)" = 0 ] && \
  [ "$(field "$final" completed)" = 1 ] || fail "again: $final"
[ "$(cd "$entry" && stat -c '%n %Y %s' * | sort)" = "$before" ] || fail "entry rewritten"
echo ok
