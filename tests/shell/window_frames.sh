#!/usr/bin/env bash
# The frame on screen in the desktop window: a 25 fps clip whose frame index is burnt in as a row
# of black and white blocks is paused with Space at five places; the snapshot there is named by
# the shown frame + 1 and holds that frame, and a frame step after it lands on the next one and
# shows it, the stage never dark. A click at the very end of a small clip's seek bar takes it to
# its end, its last frame on screen.
set -euo pipefail
BUILD=${LUMARKO_BUILD:?}
LUMARKO=$BUILD/lumarko-probe
source "${LUMARKO_TEST_SUPPORT:?}/xvfb_window.sh"
fail_report() { echo "--- trace"; grep '"probe"' "$tmp/trace.jsonl" || true; echo "--- stderr"; tail -30 "$tmp/err.txt" || true; }
need_tools xvfb-run openbox xdotool

m=$HOME/Filme
mkdir -p "$m" "$tmp/shots"
# Bits 0-9 of the frame index as blocks of 40×90 px across the top, then a white and a black
# block (a dark stage has no white one), and the index as text for the eye.
bits="if(lt(Y\,9)\,if(lt(X\,40)\,if(mod(floor(N/pow(2\,floor(X/4)))\,2)\,235\,16)\,if(lt(X\,44)\,235\,if(lt(X\,48)\,16\,128)))\,128)"
ffmpeg -nostdin -v error -y -f lavfi \
  -i "color=c=gray:size=64x36:rate=25:duration=20,format=gray,geq=lum='$bits',scale=640:360:flags=neighbor,drawtext=text='%{frame_num}':x=40:y=140:fontsize=120:fontcolor=white,format=yuv420p" \
  -c:v libx264 -preset veryfast -g 50 "$m/Bildnummern.mp4"
# A small clip of the same blocks, 4 s: its native seek bar is short, and a click at its end lands
# on the end itself. Older than the other, it is the last video of the view: its end opens no other.
ffmpeg -nostdin -v error -y -f lavfi \
  -i "color=c=gray:size=64x36:rate=25:duration=4,format=gray,geq=lum='$bits',scale=320:180:flags=neighbor,format=yuv420p" \
  -c:v libx264 -preset veryfast -g 25 "$m/Klein.mp4"
touch -d 2001-01-01 "$m/Klein.mp4"
"$BUILD/lumarko-ipc" >/dev/null <<IN
{"id":1,"cmd":"initialize_app","args":{}}
{"wait_idle":true}
{"id":2,"cmd":"start_import","args":{"path":"$m"}}
{"wait_idle":true}
IN

write_session <<IN
start_program LUMARKO_SHELL_PROBE=frames LUMARKO_SHELL_PROBE_SHOTS=$tmp/shots "LUMARKO_SHELL_PROBE_VIDEOS=Bildnummern.mp4:2.3:5.5:8.7:11.9:15.1:Klein.mp4"
clicked=0
for _ in \$(seq 1 1500); do
  grep -q '"seekbar_done"' "\$tmp/trace.jsonl" 2>/dev/null && break
  # A real click of the X server, moved there first as a hand would, where the page asks.
  at=\$(grep -o '"screen":\\[[0-9]*,[0-9]*\\]' "\$tmp/trace.jsonl" 2>/dev/null | grep -o '[0-9]*,[0-9]*' | tr ',' ' ')
  if [ \$clicked = 0 ] && [ -n "\$at" ]; then
    xdotool mousemove \$at sleep 0.3 click 1
    clicked=1
  fi
  sleep 0.2
done
IN
run_session 400 1920x1080x24

T=$tmp/trace.jsonl
grep -q '"frames_done":true' "$T" || fail "the probe did not get through its places"
# decode IMAGE [LEFT TOP WIDTH HEIGHT]: the frame index the picture shows (in the given box of
# it, where the video is fitted), or "dark" without the white marker block.
decode() {
  python3 - "$@" <<'PY'
import struct, subprocess, sys
path = sys.argv[1]
probe = subprocess.run(['ffprobe', '-v', 'error', '-select_streams', 'v:0', '-show_entries', 'stream=width,height',
                        '-of', 'csv=p=0', path], capture_output=True, text=True, check=True).stdout
w, h = map(int, probe.strip().split(',')[:2])
raw = subprocess.run(['ffmpeg', '-v', 'error', '-i', path, '-f', 'rawvideo', '-pix_fmt', 'gray', '-'],
                     capture_output=True, check=True).stdout
bx, by, bw, bh = (map(float, sys.argv[2:6]) if len(sys.argv) > 5 else (0, 0, w, h))
# The video fitted into its element's box, keeping its 16:9.
s = min(bw / 640, bh / 360)
ox, oy = bx + (bw - 640 * s) / 2, by + (bh - 360 * s) / 2
def level(i):
    cx, cy = ox + (40 * i + 20) * s, oy + 45 * s
    px = [raw[int(cy + dy * s) * w + int(cx + dx * s)] for dx in (-8, 0, 8) for dy in (-15, 0, 15)]
    return sum(px) / len(px)
if level(10) < 160 or level(11) > 100:
    print('dark')
else:
    print(sum(1 << i for i in range(10) if level(i) > 128))
PY
}
box() { sed 's/.*"rect":\[\([^]]*\)\].*/\1/' <<<"$1" | tr ',' ' '; }
mkdir -p "$BUILD/ui-artifacts"
# Every place is told, and the faults of all of them after it.
faults=()
for i in 0 1 2 3 4; do
  line=$(grep -F "\"frames\":$i," "$T" | grep -F '"saved"' | head -1)
  [ -n "$line" ] || fail "no snapshot at place $i"
  # The shown frame: the last of the three shots at the pause that is not dark.
  shown=dark
  for n in 0 1 2; do
    f=$(decode "$tmp/shots/pause-$i-$n.png" $(box "$line"))
    [ "$f" = dark ] || shown=$f
  done
  file=$(sed 's/.*"saved":"Videobild gespeichert: \([^"×]*\).*/\1/' <<<"$line")
  pic=$(decode "$m/$file" 2>/dev/null || echo none)
  steps=1; [ $i = 2 ] && steps=3
  # Per step the frame its clock landed on, and the shots 0, 0.3, 0.6, 1 and 2 s after it joined by "/".
  landed=() after=()
  for k in $(seq 0 $((steps - 1))); do
    # The trace writes the keys in order of their names.
    line=$(grep -F "\"frames\":$i," "$T" | grep -F "\"step\":$k," | head -1)
    [ -n "$line" ] || fail "no step $((k + 1)) at place $i"
    landed+=("$(python3 -c 'import sys; print(round((float(sys.argv[1]) - 0.0001) * 25))' "$(sed 's/.*"time":\([0-9.]*\).*/\1/' <<<"$line")")")
    after+=("$(for n in 0 1 2 3 4; do decode "$tmp/shots/step-$i-$k-$n.png" $(box "$line"); done | paste -sd/)")
  done
  echo "place $i: shown $shown, $file holding $pic, steps to ${landed[*]}, on screen ${after[*]}"
  if [ "$shown" = dark ]; then faults+=("place $i: the stage is dark at the pause"); continue; fi
  want=$(printf 'Bildnummern.%06d.jpg' $((shown + 1)))
  [ "$file" = "$want" ] || faults+=("place $i: shown frame $shown, the snapshot is named $file and not $want")
  [ "$pic" = "$shown" ] || faults+=("place $i: shown frame $shown, the snapshot holds frame $pic")
  for k in $(seq 0 $((steps - 1))); do
    [ "${landed[$k]}" = $((shown + k + 1)) ] || faults+=("place $i: shown frame $shown, step $((k + 1)) after the snapshot lands on ${landed[$k]}")
    # The frame before until the step is painted, then the next one: on screen within 1 s, and on
    # a busy machine by the 2-s shot at the latest; never a dark stage or another frame.
    [[ "/${after[$k]}/" =~ ^/($((shown + k))/)*($((shown + k + 1))/)*$((shown + k + 1))/$ ]] || faults+=("place $i: shown frame $shown, step $((k + 1)) after the snapshot shows ${after[$k]}")
  done
done
cp "$tmp/shots/pause-2-2.png" "$BUILD/ui-artifacts/window-frames-pause.png"
cp "$tmp/shots/step-2-0-2.png" "$BUILD/ui-artifacts/window-frames-step.png"
# The small clip, clicked at the end of its seek bar while it played: it stands at its end with one
# of its last frames (97-99) on screen, not the frame it showed before the click.
line=$(grep -F '"seekbar_done"' "$T" | head -1)
grep -q '"seekbar_done":true' <<<"$line" || fail "the probe did not get to the small clip: $line"
click=$(grep -F '"seekbar_click"' "$T" | head -1)
end=$(decode "$tmp/shots/seekbar.png" $(box "$click"))
time=$(sed 's/.*"time":\([0-9.]*\).*/\1/' <<<"$line")
echo "small clip: clicked at the seek bar's end, at $time s showing $end"
python3 -c 'import sys; sys.exit(float(sys.argv[1]) < 3.9)' "$time" || faults+=("the click at the seek bar's end went to $time s")
[[ "$end" =~ ^9[789]$ ]] || faults+=("after the click at the seek bar's end the small clip shows $end, not one of its last frames")
cp "$tmp/shots/seekbar.png" "$BUILD/ui-artifacts/window-frames-seekbar.png"
[ ${#faults[@]} = 0 ] || fail "$(printf '%s; ' "${faults[@]}")"
echo OK
