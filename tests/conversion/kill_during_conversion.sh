#!/usr/bin/env bash
# The core killed (SIGKILL) while FFmpeg converts a video to MP4: no FFmpeg of it runs on.
set -euo pipefail
IPC=${LUMARKO_IPC:?}
source "${LUMARKO_TEST_SUPPORT:?}/script.sh"
use_home
ipc_pid=
# A failed run must not leave its FFmpeg behind either.
on_exit 'for pid in $(pgrep -f -- "-i $tmp/Videos/lang.avi" || true); do kill -9 "$pid" 2>/dev/null || true; done'
# The core first, then what it left (the last added runs first).
on_exit '[ -z "$ipc_pid" ] || kill -9 "$ipc_pid" 2>/dev/null'
catalog=$XDG_DATA_HOME/de.tovi.lumarko/catalog.sqlite3
videos=$tmp/Videos
mkdir -p "$videos" "$HOME"
# Long enough at this size that the conversion is still running when the core is killed.
ffmpeg -v error -nostdin -f lavfi -i testsrc2=size=320x240:rate=25 -t 20 -c:v mpeg4 -q:v 5 "$videos/lang.avi"

"$IPC" > "$tmp/import.out" 2>&1 <<IN || fail "import: $(cat "$tmp/import.out")"
{"id":1,"cmd":"initialize_app","args":{}}
{"id":2,"cmd":"start_import","args":{"path":"$videos","refresh":false}}
{"wait_idle":true}
IN
id=$(sqlite3 "$catalog" "SELECT id FROM assets WHERE filename='lang.avi'")
[ -n "$id" ] || fail "the video was not catalogued"

mkfifo "$tmp/in"
"$IPC" < "$tmp/in" > "$tmp/convert.out" 2>&1 &
ipc_pid=$!
exec 3> "$tmp/in"
printf '%s\n' '{"id":1,"cmd":"initialize_app","args":{}}' \
    "{\"id\":2,\"cmd\":\"convert_video_to_mp4\",\"args\":{\"assetId\":$id,\"quality\":\"high\"}}" >&3
running=
for _ in $(seq 1 200); do
    if pgrep -f -- "-i $videos/lang.avi" > /dev/null; then running=1; break; fi
    sleep 0.1
done
[ -n "$running" ] || fail "FFmpeg never started: $(cat "$tmp/convert.out")"
kill -9 "$ipc_pid"
wait "$ipc_pid" 2>/dev/null || true
ipc_pid=
exec 3>&-
sleep 2
if pgrep -af -- "-i $videos/lang.avi"; then fail "FFmpeg runs on after the core was killed"; fi
echo OK
