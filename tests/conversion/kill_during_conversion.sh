#!/usr/bin/env bash
# The core killed (SIGKILL) while FFmpeg converts a video to MP4: no FFmpeg of it runs on. The
# core killed while it makes a playback copy: the next start removes the copy's temporary file,
# but not while another core runs.
set -euo pipefail
IPC=${LUMARKO_IPC:?}
source "${LUMARKO_TEST_SUPPORT:?}/script.sh"
use_home
# Run locks of this test's cores only: a core of another test must not count as a second one.
export TMPDIR=$tmp/tmp
mkdir -p "$TMPDIR"
ipc_pid=
other_pid=
# A failed run must not leave its FFmpeg behind either.
on_exit 'for pid in $(pgrep -f -- "-i $tmp/Videos/lang" || true); do kill -9 "$pid" 2>/dev/null || true; done'
# The core first, then what it left (the last added runs first).
on_exit '[ -z "$ipc_pid" ] || kill -9 "$ipc_pid" 2>/dev/null; [ -z "$other_pid" ] || kill -9 "$other_pid" 2>/dev/null'
catalog=$XDG_DATA_HOME/de.tovi.lumarko/catalog.sqlite3
videos=$tmp/Videos
mkdir -p "$videos" "$HOME"
# Long enough at this size that the conversion is still running when the core is killed.
ffmpeg -v error -nostdin -f lavfi -i testsrc2=size=320x240:rate=25 -t 20 -c:v mpeg4 -q:v 5 "$videos/lang.avi"
# A picture the playback copy encodes anew (MPEG-2), large enough that the copy is still running.
ffmpeg -v error -nostdin -f lavfi -i testsrc2=size=1920x1080:rate=25 -t 12 -c:v mpeg2video -q:v 12 "$videos/lang.mkv"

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

# A playback copy for a file the web view failed on, killed while FFmpeg writes it.
playback=$XDG_DATA_HOME/de.tovi.lumarko/catalog-caches/video-playback
mkv=$(sqlite3 "$catalog" "SELECT id FROM assets WHERE filename='lang.mkv'")
[ -n "$mkv" ] || fail "the MPEG-2 video was not catalogued"
leftovers() { find "$playback" -maxdepth 1 -name ".$mkv-*-play-v1-*.mp4" 2>/dev/null; }
"$IPC" < "$tmp/in" > "$tmp/copy.out" 2>&1 &
ipc_pid=$!
exec 3> "$tmp/in"
printf '%s\n' '{"id":1,"cmd":"initialize_app","args":{}}' \
    "{\"id\":2,\"cmd\":\"playable_video_path\",\"args\":{\"assetId\":$mkv,\"notPlayable\":true}}" >&3
writing=
for _ in $(seq 1 300); do
    if [ -n "$(leftovers)" ]; then writing=1; break; fi
    sleep 0.1
done
[ -n "$writing" ] || fail "the playback copy was never begun: $(cat "$tmp/copy.out")"
kill -9 "$ipc_pid"
wait "$ipc_pid" 2>/dev/null || true
ipc_pid=
exec 3>&-
for _ in $(seq 1 50); do pgrep -f -- "-i $videos/lang.mkv" > /dev/null || break; sleep 0.1; done
if pgrep -af -- "-i $videos/lang.mkv"; then fail "FFmpeg runs on after the core was killed"; fi
[ -n "$(leftovers)" ] || fail "the kill left no temporary copy, so this test shows nothing"
# Something of the same folder that is no temporary copy stays.
touch "$playback/.notes-1.mp4"

# The next start removes what the killed core left. It keeps running: beside it, what looks like
# a copy being made may be its own, so a second start leaves it.
mkfifo "$tmp/other"
"$IPC" < "$tmp/other" > "$tmp/other.out" 2>&1 &
other_pid=$!
exec 4> "$tmp/other"
printf '%s\n' '{"id":1,"cmd":"initialize_app","args":{}}' '{"id":2,"cmd":"catalog_info","args":{}}' >&4
for _ in $(seq 1 100); do grep -q '"id":2' "$tmp/other.out" && break; sleep 0.1; done
grep -q '"id":2,"ok":true' "$tmp/other.out" || fail "the restart did not start: $(cat "$tmp/other.out")"
if [ -n "$(leftovers)" ]; then fail "a temporary copy outlived the restart: $(leftovers)"; fi
[ -e "$playback/.notes-1.mp4" ] || fail "the start removed a file that is no temporary copy"
touch "$playback/.$mkv-1-2-play-v1-0c9f4a3e-5b6d-4e7f-8a9b-0c1d2e3f4a5b.mp4"
printf '%s\n' '{"id":1,"cmd":"initialize_app","args":{}}' | "$IPC" > "$tmp/beside.out" 2>&1 || fail "start beside: $(cat "$tmp/beside.out")"
[ -n "$(leftovers)" ] || fail "a start beside another running core removed a copy that may be its"
exec 4>&-
wait "$other_pid" 2>/dev/null || true
other_pid=

# Alone again, a start removes it.
printf '%s\n' '{"id":1,"cmd":"initialize_app","args":{}}' | "$IPC" > "$tmp/alone.out" 2>&1 || fail "start alone: $(cat "$tmp/alone.out")"
if [ -n "$(leftovers)" ]; then fail "a start alone left a temporary copy: $(leftovers)"; fi
echo OK
