#!/usr/bin/env bash
# The cut editor in the desktop window under Xvfb, through WebKit's own media stack: an MP4
# (H.264/AAC) and a WebM (VP9/Opus) play from their play button, the position moves on with
# the picture and the editor's playhead, and their sound reaches the null sink of a sound server
# of the test's own.
set -euo pipefail
BUILD=${LUMARKO_BUILD:?}
LUMARKO=$BUILD/lumarko-probe
source "${LUMARKO_TEST_SUPPORT:?}/xvfb_window.sh"
fail_report() {
  echo "--- trace"; grep '"probe"' "$tmp/trace.jsonl" || true
  echo "--- sink inputs while playing"; cat "$tmp"/inputs-*.txt 2>/dev/null || true
  echo "--- sound server"; grep '^E:' "$tmp/pulse.txt" | tail -10 || true
  echo "--- stderr"; tail -30 "$tmp/err.txt" || true
}
need_tools xvfb-run openbox import
start_sound_server

m=$HOME/Filme
mkdir -p "$m"
ff() { ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=640x360:rate=25 -f lavfi -i sine=f=440:sample_rate=48000 -t 8 "$@"; }
ff -c:v libx264 -preset veryfast -g 50 -pix_fmt yuv420p -c:a aac "$m/Familienfest.mp4"
ff -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -b:v 400k -g 50 -c:a libopus "$m/Radtour.webm"
"$BUILD/lumarko-ipc" >/dev/null <<IN
{"id":1,"cmd":"initialize_app","args":{}}
{"wait_idle":true}
{"id":2,"cmd":"start_import","args":{"path":"$m"}}
{"wait_idle":true}
IN

write_session <<'IN'
start_program LUMARKO_SHELL_PROBE=editor "LUMARKO_SHELL_PROBE_VIDEOS=Familienfest.mp4:Radtour.webm"
shot=0
for _ in $(seq 1 5000); do
  grep -q '"videos_done"' "$tmp/trace.jsonl" 2>/dev/null && break
  # 1.5 s of the null sink while a video plays its 2 s, then the window as it plays.
  for name in Familienfest.mp4 Radtour.webm; do
    if [ ! -e "$tmp/sound-$name.raw" ] && grep -F "\"video\":\"$name\"" "$tmp/trace.jsonl" 2>/dev/null | grep -q '"playing":true'; then
      record_sound "$tmp/sound-$name.raw" 1.5
      pactl list short sink-inputs > "$tmp/inputs-$name.txt" 2>&1
      if [ $shot = 0 ]; then import -window root "$tmp/shot.png" 2>/dev/null; shot=1; fi
    fi
  done
  sleep 0.1
done
IN
run_session 540 1920x1080x24

T=$tmp/trace.jsonl
grep -q '"videos_done":true' "$T" || fail "the probe did not get through its videos"
for name in Familienfest.mp4 Radtour.webm; do
  line=$(grep -F "\"video\":\"$name\"" "$T" | grep -F '"advanced"' | head -1)
  grep -q '"started":true' <<<"$line" || fail "$name: the editor did not start playing"
  advanced=$(sed -E 's/.*"advanced":([-0-9.e]+).*/\1/' <<<"$line")
  awk -v a="$advanced" 'BEGIN { exit !(a >= 1.5) }' || fail "$name: only $advanced s in 2 s of play"
  cursor=$(sed -E 's/.*"cursor_advanced":([-0-9.e]+|null).*/\1/' <<<"$line")
  awk -v a="$cursor" 'BEGIN { exit !(a != "null" && a >= 1.5) }' || fail "$name: the editor's playhead moved $cursor s in 2 s of play"
  grep -q '"audio_tracks":1' <<<"$line" && grep -q '"muted":false' <<<"$line" && grep -q '"volume":1' <<<"$line" \
    || fail "$name: no audible sound track"
  # The test's tone is a sine at an eighth of full scale, an RMS of about 2900 while it sounds;
  # an idle null sink records nothing, a silent stream zeros.
  [ -e "$tmp/sound-$name.raw" ] || fail "$name: the null sink was not recorded while it played"
  read -r rms peak < <(sound_level "$tmp/sound-$name.raw")
  echo "$name: sound at the null sink, RMS $rms, peak $peak"
  [ "$rms" -ge 300 ] && [ "$peak" -ge 1000 ] || fail "$name: no sound reached the null sink while it played (RMS $rms, peak $peak)"
done
[ -s "$tmp/shot.png" ] || fail "screenshot"
mkdir -p "$BUILD/ui-artifacts"
cp "$tmp/shot.png" "$BUILD/ui-artifacts/window-editor.png"
grep '"probe"' "$T" | sed 's/^{"ms":[0-9]*,"probe"://; s/}$//'
echo OK
