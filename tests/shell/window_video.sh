#!/usr/bin/env bash
# Videos in the desktop window under Xvfb, through WebKit's own media stack: Matroska files with
# H.264 and Vorbis and with H.264 alone, on which the web view stands still after its first
# frames, play past 2 s, and a second file of a kind seen failing plays from its copy at once.
set -euo pipefail
BUILD=${LUMARKO_BUILD:?}
LUMARKO=$BUILD/lumarko-probe
source "${LUMARKO_TEST_SUPPORT:?}/xvfb_window.sh"
# Only the probe's lines of the trace: the whole one is long.
fail_report() { echo "--- trace"; grep '"probe"' "$tmp/trace.jsonl" || true; echo "--- stderr"; tail -30 "$tmp/err.txt" || true; }
need_tools xvfb-run openbox import

m=$HOME/Filme
mkdir -p "$m"
# 720p from FFmpeg's defaults for Matroska: the sizes at which the web view was seen to stop.
ff() { ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1280x720:rate=30 "$@"; }
ff -f lavfi -i anoisesrc=a=0.3 -t 10 -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a libvorbis "$m/Rauschen.mkv"
ff -t 10 -c:v libx264 -preset veryfast -pix_fmt yuv420p "$m/Stumm Test.mkv"
cp "$m/Rauschen.mkv" "$m/Rauschen 2.mkv"
"$BUILD/lumarko-ipc" >/dev/null <<IN
{"id":1,"cmd":"initialize_app","args":{}}
{"wait_idle":true}
{"id":2,"cmd":"start_import","args":{"path":"$m"}}
{"wait_idle":true}
IN

write_session <<'IN'
start_program LUMARKO_SHELL_PROBE=video "LUMARKO_SHELL_PROBE_VIDEOS=Rauschen.mkv:Stumm Test.mkv:Rauschen 2.mkv"
shot=0
for _ in $(seq 1 1000); do
  grep -q '"videos_done"' "$tmp/trace.jsonl" 2>/dev/null && break
  # The window while the last video plays, past its 2 s.
  if [ $shot = 0 ] && grep -q '"video":"Rauschen 2.mkv"' "$tmp/trace.jsonl" 2>/dev/null; then
    import -window root "$tmp/shot.png" 2>/dev/null; shot=1
  fi
  sleep 0.5
done
IN
run_session 540 1920x1080x24

T=$tmp/trace.jsonl
grep -q '"videos_done":true' "$T" || fail "the probe did not get through its videos"
probe() { grep -F "\"video\":\"$1\"" "$T" | head -1; }
for name in "Rauschen.mkv" "Stumm Test.mkv" "Rauschen 2.mkv"; do
  probe "$name" | grep -q '"passed":true' || fail "$name did not play past 2 s"
done
# Once the web view failed on the first Vorbis file, the second one's first question already gets
# its copy, and no second report follows.
if probe "Rauschen.mkv" | grep -q '"src":"[^"]*video-playback'; then
  asked=$(sed -n '/"video":"Stumm Test.mkv"/,/"video":"Rauschen 2.mkv"/p' "$T" | grep '"command":"playable_video_path"')
  [ "$(grep -c . <<<"$asked")" = 1 ] && grep -q '"reply":"[^"]*video-playback[^"]*-play-v1.mp4"' <<<"$asked" \
    || fail "the second Vorbis file was not given its copy at once: $asked"
fi
[ -s "$tmp/shot.png" ] || fail "screenshot"
mkdir -p "$BUILD/ui-artifacts"
cp "$tmp/shot.png" "$BUILD/ui-artifacts/window-video.png"
grep '"probe"' "$T" | sed 's/^{"ms":[0-9]*,"probe"://; s/}$//'
echo OK
