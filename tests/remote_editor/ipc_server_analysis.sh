#!/usr/bin/env bash
# lumarko-ipc against a real sshd on 127.0.0.1 standing in for a file server: the server check,
# a preparation run that hands a video to the server, the import of the finished analysis, the
# job commands, and the publish of a complete local package.
set -euo pipefail
IPC=${LUMARKO_IPC:?}
SUPPORT=${LUMARKO_TEST_SUPPORT:?}
source "${LUMARKO_TEST_SUPPORT:?}/script.sh"
on_exit '"$SUPPORT/sshd-fixture" stop "$tmp/sshd" >/dev/null 2>&1 || true'
[ -n "${KEEP_TMP:-}" ] && trap - EXIT
fail_report() { echo "tmp=$tmp"; }
mkdir -p "$tmp/sshd"
"$SUPPORT/sshd-fixture" start "$tmp/sshd" >/dev/null
port=$(cat "$tmp/sshd/port")
user=$(id -un)
# Every ssh run leaves a line, so a test can tell how many connections were made.
mkdir -p "$tmp/logbin"
printf '#!/bin/sh\necho run >>%s\nexec %s "$@"\n' "$tmp/ssh.log" "$tmp/sshd/bin/ssh" >"$tmp/logbin/ssh"
chmod 755 "$tmp/logbin/ssh"
: >"$tmp/ssh.log"
export PATH=$tmp/logbin:$PATH
runs() { wc -l <"$tmp/ssh.log"; }

use_home
data=$XDG_DATA_HOME/de.tovi.lumarko
db=$data/catalog.sqlite3
h=$tmp
mkdir -p "$h/Medien" "$h/Andere" "$h/analysen"
ff() { /usr/bin/ffmpeg -nostdin -v error "$@"; }
ff -f lavfi -i testsrc2=size=160x120:rate=25:duration=2 -f lavfi -i sine=d=2 -c:v libx264 -g 25 -pix_fmt yuv420p \
  -c:a aac -shortest "$h/Medien/v.mp4"
ff -f lavfi -i testsrc2=size=160x120:rate=25:duration=2 -f lavfi -i sine=d=2:f=660 -c:v libx264 -g 25 \
  -pix_fmt yuv420p -c:a aac -shortest "$h/Medien/w.mp4"

"$IPC" >/dev/null <<IN
{"id":1,"cmd":"initialize_app","args":{}}
{"wait_idle":true}
{"id":2,"cmd":"start_import","args":{"path":"$h/Medien"}}
{"wait_idle":true}
IN
q() { sqlite3 "$db" "$1"; }
V=$(q "select id from assets where filename='v.mp4'")
W=$(q "select id from assets where filename='w.mp4'")
[ -n "$V" ] && [ -n "$W" ] || fail "import"
calls() { "$IPC" <<<"{\"id\":0,\"cmd\":\"initialize_app\",\"args\":{}}"$'\n{"wait_idle":true}\n'"$1"; }
expect() { grep -qxF "$2" <<<"$out" || fail "$1: $out"; }
reply() { sed -n "s/^{\"id\":$1,\"ok\":true,\"reply\":\(.*\)}\$/\1/p" <<<"$out"; }
field() { python3 -c 'import json,sys; print(json.dumps(json.loads(sys.argv[1])[sys.argv[2]]))' "$1" "$2"; }
entry_of() { grep -lF "\"$1\"" "$data"/editor-data/*/source.json | xargs dirname; }

server() {  # mappings-json analysisEnabled catalogueEnabled ffmpeg
  printf '{"id":"nas","name":"NAS","enabled":true,"host":"127.0.0.1","port":%s,"user":"%s","ffmpeg":"%s","ffprobe":"","mappings":%s,"analysisEnabled":%s,"catalogueEnabled":%s,"analysisRoot":"%s"}' \
    "$port" "$user" "$4" "$1" "$2" "$3" "$h/analysen"
}
both="[{\"localRoot\":\"$h/Medien\",\"remoteRoot\":\"$h/Medien\"},{\"localRoot\":\"$h/Andere\",\"remoteRoot\":\"$h/Medien\"}]"
first="[{\"localRoot\":\"$h/Medien\",\"remoteRoot\":\"$h/Medien\"}]"

# Saved in a session of its own: the commands of one session run side by side.
save() {
  out=$(calls "{\"id\":1,\"cmd\":\"save_remote_video_settings\",\"args\":{\"settings\":{\"version\":2,\"servers\":[$(server "$1" "$2" false "")]}}}")
  expect "saved" '{"id":1,"ok":true,"reply":null}'
}

# The server check: the second mapping shows another folder; no probe file stays behind.
out=$(calls "{\"id\":1,\"cmd\":\"check_remote_video_server\",\"args\":{\"server\":$(server "$both" true false "")}}
{\"id\":2,\"cmd\":\"check_remote_video_server\",\"args\":{\"server\":$(server "$both" true false /nicht/da)}}")
py=$(/usr/bin/python3 -c 'import sys; print(sys.version.split()[0])')
expect "check" "{\"id\":1,\"ok\":true,\"reply\":{\"hostname\":\"$(hostname)\",\"ffmpeg\":\"/usr/bin/ffmpeg\",\"ffprobe\":\"/usr/bin/ffprobe\",\"mappings\":[\"OK\",\"Ordnerzuordnung stimmt nicht überein oder ist nicht lesbar\"],\"analysis\":\"Python $py · Analyseordner $h/analysen\"}}"
expect "missing ffmpeg" '{"id":2,"ok":false,"reply":"Dateiserver: ffmpeg ist unter dem angegebenen Pfad nicht ausführbar"}'
[ -z "$(ls -A "$h/Medien" "$h/Andere" | grep lumarko-pruefung || true)" ] || fail "probe files left: $(ls -A "$h/Medien" "$h/Andere")"
before=$(runs)
out=$(calls "{\"id\":1,\"cmd\":\"check_remote_video_server\",\"args\":{\"server\":$(server "$first" false false "")}}")
grep -qF '"analysis":null}}' <<<"$out" || fail "analysis off: $out"
[ $(( $(runs) - before )) = 1 ] || fail "connections with analysis off: $(( $(runs) - before ))"

# Saved with the first mapping: the run hands the video over and computes nothing here.
save "$first" true
out=$(calls "{\"id\":2,\"cmd\":\"prepare_editor_data\",\"args\":{\"assetIds\":[$V]}}
{\"wait_idle\":true}
{\"id\":3,\"cmd\":\"editor_preparation_status\",\"args\":{}}
{\"id\":4,\"cmd\":\"editor_data_availability\",\"args\":{\"assetIds\":[$V]}}")
final=$(reply 3)
for kv in "completed 1" "submitted 1" "failed 0" "error null"; do
  set -- $kv
  [ "$(field "$final" "$1")" = "$2" ] || fail "$1: $final"
done
[ "$(field "$final" stage)" = '"An Dateiserver \u00fcbergeben"' ] || fail "stage: $final"
expect "nothing computed" '{"id":4,"ok":true,"reply":[]}'
record=$(ls "$h"/analysen/job-*/job.json)
[ "$(echo "$record" | wc -l)" = 1 ] || fail "server store: $record"
K=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["key"])' "$record")
for _ in $(seq 1 600); do
  state=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["state"])' "$record")
  [ "$state" = ready ] && break
  [ "$state" = failed ] && fail "server job failed: $(cat "$record")"
  sleep 0.5
done
[ "$state" = ready ] || fail "server job not ready: $(cat "$record")"

# The finished analysis comes home on request; a second import writes nothing.
out=$(calls "{\"id\":1,\"cmd\":\"import_remote_editor_job\",\"args\":{\"serverId\":\"nas\",\"key\":\"$K\"}}")
expect "import" '{"id":1,"ok":true,"reply":null}'
out=$(calls "{\"id\":2,\"cmd\":\"editor_data_availability\",\"args\":{\"assetIds\":[$V]}}")
expect "available" "{\"id\":2,\"ok\":true,\"reply\":[$V]}"
entry=$(entry_of "$h/Medien/v.mp4")
[ "$(cat "$entry/server-analysis.txt")" = "$K" ] && [ "$(wc -c <"$entry/server-analysis.txt")" = 64 ] \
  || fail "server-analysis.txt: $(cat "$entry/server-analysis.txt")"
files_before=$(cd "$entry" && stat -c '%n %Y.%y %s' * | sort)
sleep 1
out=$(calls "{\"id\":1,\"cmd\":\"import_remote_editor_job\",\"args\":{\"serverId\":\"nas\",\"key\":\"$K\"}}")
expect "import again" '{"id":1,"ok":true,"reply":null}'
[ "$(cd "$entry" && stat -c '%n %Y.%y %s' * | sort)" = "$files_before" ] || fail "second import wrote"

# Job commands: an unknown server makes no connection; the worker refuses a bad key; cancelling
# a ready job changes nothing.
before=$(runs)
record_before=$(cat "$record")
out=$(calls "{\"id\":1,\"cmd\":\"import_remote_editor_job\",\"args\":{\"serverId\":\"nope\",\"key\":\"$K\"}}
{\"id\":2,\"cmd\":\"cancel_remote_editor_job\",\"args\":{\"serverId\":\"nope\",\"key\":\"$K\"}}")
expect "unknown server" '{"id":1,"ok":false,"reply":"Dateiserver nicht aktiv"}'
expect "unknown server cancel" '{"id":2,"ok":false,"reply":"Dateiserver nicht aktiv"}'
[ "$(runs)" = "$before" ] || fail "connection for an unknown server"
out=$(calls "{\"id\":1,\"cmd\":\"cancel_remote_editor_job\",\"args\":{\"serverId\":\"nas\",\"key\":\"zz\"}}
{\"id\":2,\"cmd\":\"cancel_remote_editor_job\",\"args\":{\"serverId\":\"nas\",\"key\":\"$K\"}}")
expect "bad key" '{"id":1,"ok":false,"reply":"Dateiserver: \"Ungültige Auftragskennung\""}'
expect "cancel ready" '{"id":2,"ok":true,"reply":null}'
[ "$(cat "$record")" = "$record_before" ] || fail "cancel changed the ready job"

# A complete local package of w.mp4 (prepared here while analyses were off) is published.
save "$first" false
out=$(calls "{\"id\":2,\"cmd\":\"prepare_editor_data\",\"args\":{\"assetIds\":[$W]}}
{\"wait_idle\":true}")
[ -n "$(entry_of "$h/Medien/w.mp4")" ] || fail "local preparation: $out"
save "$first" true
out=$(calls "{\"id\":4,\"cmd\":\"prepare_editor_data\",\"args\":{\"assetIds\":[$W]}}
{\"wait_idle\":true}
{\"id\":5,\"cmd\":\"editor_preparation_status\",\"args\":{}}")
final=$(reply 5)
[ "$(field "$final" submitted)" = 1 ] && [ "$(field "$final" stage)" = '"An Dateiserver \u00fcbergeben"' ] \
  || fail "publish run: $out"
wrecord=$(grep -lF "$h/Medien/w.mp4" "$h"/analysen/job-*/job.json)
WK=$(python3 -c 'import json,sys; r=json.load(open(sys.argv[1])); assert r["stage"]=="Synchronisiert", r; print(r["key"])' "$wrecord")
digest=$(printf 'nas\n127.0.0.1\n%s\n%s:%s\n%s' "$user" "$h/analysen" "$port" "$h/Medien/w.mp4" | sha256sum | cut -d' ' -f1)
wentry=$(entry_of "$h/Medien/w.mp4")
[ "$(cat "$wentry/server-sync-$digest.txt" 2>/dev/null)" = "$WK" ] || fail "sync file: $(ls "$wentry")"
# A paused run sends no further request to the server; a cancel there ends the run. The pause
# follows shortly after the start: both files' server steps take several ssh round trips, so a
# later pause would find the run already done on a quick machine.
before=$(runs)
out=$(calls "{\"id\":1,\"cmd\":\"prepare_editor_data\",\"args\":{\"assetIds\":[$V,$W]}}
{\"sleep_ms\":200}
{\"id\":2,\"cmd\":\"editor_preparation_control\",\"args\":{\"action\":\"pause\"}}
{\"sleep_ms\":4000}
{\"id\":3,\"cmd\":\"editor_preparation_status\",\"args\":{}}
{\"sleep_ms\":3000}
{\"id\":4,\"cmd\":\"editor_preparation_status\",\"args\":{}}
{\"id\":5,\"cmd\":\"editor_preparation_control\",\"args\":{\"action\":\"cancel\"}}
{\"wait_idle\":true}
{\"id\":6,\"cmd\":\"editor_preparation_status\",\"args\":{}}")
paused=$(reply 3); later=$(reply 4); final=$(reply 6)
[ "$(field "$paused" paused)" = true ] && [ "$(field "$paused" running)" = true ] || fail "paused: $out"
[ "$(field "$later" submitted)" = "$(field "$paused" submitted)" ] && [ "$(field "$paused" submitted)" -le 1 ] \
  || fail "submitting while paused: $out"
[ "$(field "$final" stage)" = '"Abgebrochen"' ] && [ "$(field "$final" submitted)" -le 1 ] || fail "cancel: $out"
[ $(( $(runs) - before )) -le 2 ] || fail "requests while paused: $(( $(runs) - before ))"
echo ok
