#!/usr/bin/env bash
# The cut editor in the desktop window under Xvfb, through WebKit's own media stack: an MP4
# (H.264/AAC) and a WebM (VP9/Opus), each in a fresh editor and in one opened from the viewer at
# 20 s, and in a fresh editor an MP4 with three sound tracks and a three-hour one whose waveform
# still loads, start with Space within 2 s: the clock, the shown frames and the editor's playhead
# move, and the sound reaches the null sink of a sound server of the test's own; in the 2 s after
# that they go on together, at the pace a busy machine allows.
set -euo pipefail
BUILD=${LUMARKO_BUILD:?}
LUMARKO=$BUILD/lumarko-probe
source "${LUMARKO_TEST_SUPPORT:?}/xvfb_window.sh"
fail_report() {
  echo "--- trace"; grep '"probe"' "$tmp/trace.jsonl" || true
  echo "--- sound server"; grep '^E:' "$tmp/pulse.txt" | tail -10 || true
  echo "--- stderr"; tail -30 "$tmp/err.txt" || true
}
need_tools xvfb-run openbox import
start_sound_server

m=$HOME/Filme
mkdir -p "$m"
ff() { ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x180:rate=25 -f lavfi -i sine=f=440:sample_rate=48000 "$@"; }
# Long enough that a start at 20 s on a busy machine still has its 4 s before the end.
ff -t 30 -c:v libx264 -preset veryfast -g 50 -pix_fmt yuv420p -c:a aac "$m/Familienfest.mp4"
ff -t 30 -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -b:v 400k -g 50 -c:a libopus "$m/Radtour.webm"
# 20 s with three sound tracks, the first one the tone.
ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=640x360:rate=25 -f lavfi -i sine=f=440:sample_rate=48000 \
  -f lavfi -i sine=f=550:sample_rate=48000 -f lavfi -i sine=f=660:sample_rate=48000 -t 20 -map 0 -map 1 -map 2 -map 3 \
  -c:v libx264 -preset veryfast -g 50 -pix_fmt yuv420p -c:a aac "$m/Dreiklang.mp4"
# Three hours at a low bitrate: one minute, copied 180 times over.
ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=320x180:rate=25 -f lavfi -i sine=f=440:sample_rate=48000 -t 60 \
  -c:v libx264 -preset veryfast -g 250 -crf 40 -pix_fmt yuv420p -c:a aac -b:a 12k -ac 1 "$tmp/minute.mp4"
ffmpeg -nostdin -v error -y -stream_loop 179 -i "$tmp/minute.mp4" -c copy "$m/Nachtzug.mp4"
"$BUILD/lumarko-ipc" >/dev/null <<IN
{"id":1,"cmd":"initialize_app","args":{}}
{"wait_idle":true}
{"id":2,"cmd":"start_import","args":{"path":"$m"}}
{"wait_idle":true}
IN

# Each video in a fresh editor (Space once it shows its player, and Space at once), in one opened
# from the viewer paused at 20 s, and in one opened while the viewer plays at 20 s; an MP4 with
# three sound tracks and a three-hour one, whose waveform still loads at Space, each in a fresh editor.
cases="Familienfest.mp4@0 Dreiklang.mp4@0 Nachtzug.mp4@0 Familienfest.mp4@0n Familienfest.mp4@20 Familienfest.mp4@20p Radtour.webm@0 Radtour.webm@0n Radtour.webm@20 Radtour.webm@20p"
echo "$cases" > "$tmp/cases.txt"
write_session <<'IN'
start_program LUMARKO_SHELL_PROBE=editor "LUMARKO_SHELL_PROBE_VIDEOS=$(tr ' ' ':' < "$tmp/cases.txt")"
shot=0 recordings=()
for _ in $(seq 1 5000); do
  grep -q '"videos_done"' "$tmp/trace.jsonl" 2>/dev/null && break
  # The probe starts the video 0.8 s after it is armed: the null sink is recorded from now on,
  # with the time the recording started, so that the sound's start can be set against the start's.
  for c in $(cat "$tmp/cases.txt"); do
    if [ ! -e "$tmp/rec-$c.start" ] && grep -qF "\"armed\":\"$c\"" "$tmp/trace.jsonl" 2>/dev/null; then
      date +%s%3N > "$tmp/rec-$c.start"
      record_sound "$tmp/sound-$c.raw" 7 &
      recordings+=($!)
    fi
  done
  if [ $shot = 0 ] && grep -qF '"clock_ms"' "$tmp/trace.jsonl" 2>/dev/null; then
    import -window root "$tmp/shot.png" 2>/dev/null; shot=1
  fi
  sleep 0.05
done
wait "${recordings[@]}"
IN
run_session 540 1920x1080x24

T=$tmp/trace.jsonl
grep -q '"videos_done":true' "$T" || fail "the probe did not get through its videos"
grep '"probe"' "$T" | sed 's/^{"ms":[0-9]*,"probe"://; s/}$//' | grep -F '"clock_ms"' | cut -c1-400
num() { sed -E "s/.*\"$1\":([-0-9.e]+|null).*/\1/" <<<"$2"; }
for c in $cases; do
  line=$(grep -F "\"case\":\"$c\"" "$T" | grep -F '"clock_ms"' | head -1 || true)
  [ -n "$line" ] || fail "$c: the editor did not open"
  grep -q '"started":true' <<<"$line" || fail "$c: the editor did not start playing"
  # The clock, the shown frames and the playhead within 2 s of Space (or of the opening).
  for what in clock frames cursor; do
    ms=$(num "${what}_ms" "$line")
    awk -v a="$ms" 'BEGIN { exit !(a != "null" && a <= 2000) }' || fail "$c: the $what moved $ms ms after the start"
  done
  # The 2 s after the start's 2 s: the clock runs on (at least at half speed on a busy machine, and
  # never standing for 0.75 s), the playhead follows it (never standing for 1 s, and within 0.5 s
  # of it at the end: a busy machine draws the page seldom), and the picture shows new frames as
  # the clock goes (at least two in five, and never standing for 0.75 s).
  samples=$(sed -E 's/.*"samples":"([^"]*)".*/\1/' <<<"$line")
  read -r ok follow < <(python3 - "$samples" <<'PY'
import sys
rows = []
for s in sys.argv[1].split():
    ms, rest = s.split(':')
    v = rest.split('/')
    rows.append((int(ms), float(v[0]), None if v[1] == 'null' else float(v[1]), int(v[2]), len(v) > 3))
def longest_stand(col):
    worst, since = 0, rows[0][0]
    for a, b in zip(rows, rows[1:]):
        if b[col] <= a[col]:
            worst = max(worst, b[0] - since)
        else:
            since = b[0]
    return worst
if len(rows) < 10:
    print(0, f"{len(rows)}-samples"); sys.exit()
clock = rows[-1][1] - rows[0][1]
frames = rows[-1][3] - rows[0][3]
last = rows[-1]
apart = abs(last[2] - last[1]) if last[2] is not None else 99
paused = any(r[4] for r in rows)
if any(r[2] is None for r in rows):
    print(0, "no-playhead"); sys.exit()
ok = (not paused and clock >= 1.0 and longest_stand(1) < 750 and apart <= 0.5 and longest_stand(2) < 1000
      and frames >= 0.4 * 25 * clock and longest_stand(3) < 750)
print(int(ok), f"clock+{clock:.2f}s,stood{longest_stand(1)}ms,playhead-apart{apart:.2f}s,stood{longest_stand(2)}ms,frames+{frames},stood{longest_stand(3)}ms,paused={paused}")
PY
)
  [ "$ok" = 1 ] || fail "$c: in the 2 s after the start the clock, playhead and picture did not go on together: $follow"
  tracks=1; [ "${c%@*}" = Dreiklang.mp4 ] && tracks=3
  grep -q "\"audio_tracks\":$tracks," <<<"$line" && grep -q '"muted":false' <<<"$line" && grep -q '"volume":1' <<<"$line" \
    || fail "$c: no audible sound track"
  space=$(grep -F "\"space\":\"$c\"" "$T" | sed -E 's/.*"at":([0-9]+).*/\1/' || true)
  if [ "${c%@*}" = Nachtzug.mp4 ]; then
    grep -F "\"space\":\"$c\"" "$T" | grep -qF '"waveform":"Tonwellenform wird geladen' || fail "$c: the waveform had loaded before the start"
  fi
  [ -s "$tmp/sound-$c.raw" ] || fail "$c: the null sink was not recorded"
  read -r onset rms < <(sound_onset "$tmp/sound-$c.raw")
  [ "$onset" -ge 0 ] || fail "$c: no sound reached the null sink"
  sound_ms=$(( $(cat "$tmp/rec-$c.start") + onset - space ))
  echo "$c: clock $(num clock_ms "$line") ms, picture $(num frames_ms "$line") ms, playhead $(num cursor_ms "$line") ms, sound $sound_ms ms after the start (RMS $rms); then $follow"
  [ "$sound_ms" -le 2000 ] || fail "$c: the sound started $sound_ms ms after the start"
  [ "$rms" -ge 300 ] || fail "$c: the sound did not go on (RMS $rms)"
done
[ -s "$tmp/shot.png" ] || fail "screenshot"
mkdir -p "$BUILD/ui-artifacts"
cp "$tmp/shot.png" "$BUILD/ui-artifacts/window-editor.png"
echo OK
