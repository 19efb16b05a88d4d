#!/usr/bin/env bash
# The viewer in the desktop window stepped with ←/→ through videos (MP4, WebM, a portrait clip)
# and pictures beside them, three rounds over: each neighbour is shown and the web process's
# memory stays where the first round left it. Then its web process is killed: the page comes
# back with a word of it and takes keys; closing the window leaves no web process behind.
set -euo pipefail
BUILD=${LUMARKO_BUILD:?}
LUMARKO=$BUILD/lumarko-probe
source "${LUMARKO_TEST_SUPPORT:?}/xvfb_window.sh"
fail_report() { echo "--- trace"; grep -v '"command"\|"event"' "$tmp/trace.jsonl" | tail -80 || true; echo "--- memory"; cat "$tmp/rss.txt" || true; echo "--- stderr"; tail -30 "$tmp/err.txt" || true; }
need_tools xvfb-run openbox xdotool import
# The test's own web processes, known by its HOME, must not outlive it: a page loaded again hangs
# as it closes (the probe), and the program ended from outside cannot end it. The program goes first,
# or it would start another.
end_web_processes() {
  [ -f "$tmp/lumarko.pid" ] && kill -9 "$(cat "$tmp/lumarko.pid")" 2>/dev/null
  for e in /proc/[0-9]*/environ; do
    p=${e#/proc/}; p=${p%/environ}
    [ "$(cat "/proc/$p/comm" 2>/dev/null)" = WebKitWebProces ] || continue
    tr '\0' '\n' < "$e" 2>/dev/null | grep -qxF "HOME=$HOME" && kill -9 "$p" 2>/dev/null
  done
  return 0
}
on_exit end_web_processes

m=$HOME/Bilder
mkdir -p "$m"
ffv() { ffmpeg -nostdin -v error -y -f lavfi -i "$1" -f lavfi -i sine=frequency=440 -t "$2" "${@:3}"; }
h264=(-c:v libx264 -preset ultrafast -pix_fmt yuv420p -r 25 -c:a aac -shortest)
ffv testsrc2=size=640x360:rate=25 20 "${h264[@]}" "$m/01 Strand.mp4"
ffmpeg -nostdin -v error -y -ss 4 -i "$m/01 Strand.mp4" -frames:v 1 -q:v 3 "$m/02 Strand 000100.jpg"
# A phone clip: stored landscape, shown upright by its rotation.
ffv testsrc=size=640x360:rate=25 20 "${h264[@]}" "$tmp/liegend.mp4"
ffmpeg -nostdin -v error -y -i "$tmp/liegend.mp4" -c copy -metadata:s:v:0 rotate=90 "$m/03 Hochkant.mp4"
ffmpeg -nostdin -v error -y -f lavfi -i mandelbrot=size=1600x1200 -frames:v 1 -q:v 3 "$m/04 Foto.jpg"
ffv smptehdbars=size=640x360:rate=25 20 -c:v libvpx -deadline realtime -cpu-used 8 -b:v 400k -c:a libvorbis -shortest "$m/05 Wellen.webm"
ffmpeg -nostdin -v error -y -ss 3 -i "$m/05 Wellen.webm" -frames:v 1 -q:v 3 "$m/06 Wellen 000075.jpg"
ffmpeg -nostdin -v error -y -f lavfi -i cellauto=size=1200x1600 -frames:v 1 -q:v 3 "$m/07 Hochformat.jpg"
ffv rgbtestsrc=size=640x360:rate=25 20 "${h264[@]}" "$m/08 Muster.mp4"
ffmpeg -nostdin -v error -y -ss 2 -i "$m/08 Muster.mp4" -frames:v 1 -q:v 3 "$m/09 Muster 000050.jpg"
ffv testsrc2=size=360x640:rate=25 20 "${h264[@]}" "$m/10 Hochkant 2.mp4"
ffmpeg -nostdin -v error -y -f lavfi -i mandelbrot=size=1600x1200:start_scale=1 -frames:v 1 -q:v 3 "$m/11 Foto 2.jpg"
# Newest first is the grid's order: the names' order.
i=0
for f in "$m"/*; do touch -d "2024-05-01 12:00 - $i minutes" "$f"; i=$((i + 1)); done
"$BUILD/lumarko-ipc" >/dev/null <<IN
{"id":1,"cmd":"initialize_app","args":{}}
{"wait_idle":true}
{"id":2,"cmd":"start_import","args":{"path":"$m"}}
{"wait_idle":true}
IN

write_session <<'IN'
start_program LUMARKO_SHELL_PROBE=walk LUMARKO_SHELL_PROBE_ROUNDS=3
# The web process of the program, by its parent.
web_pid() { ps -o pid= -o comm= --ppid "$(cat "$tmp/lumarko.pid")" 2>/dev/null | awk '/WebKitWebProces/ {print $1; exit}'; }
rss_mb() { awk '/^VmRSS/ {print int($2 / 1024)}' "/proc/$1/status" 2>/dev/null || echo 0; }
# Memory each quarter second while it walks; a runaway is ended here, long before it would
# hurt the machine, and told.
rounds=0
for _ in $(seq 1 2400); do
  done=0
  # Done, or cut short by the end of the web process.
  grep -q '"walk_done"\|"web_process_terminated"' "$tmp/trace.jsonl" 2>/dev/null && done=1
  pid=$(web_pid)
  if [ -n "$pid" ]; then
    rss=$(rss_mb "$pid")
    echo "t $rss" >> "$tmp/rss.txt"
    n=$(grep -c '"walk_round"' "$tmp/trace.jsonl" 2>/dev/null || true)
    if [ "${n:-0}" != "$rounds" ]; then rounds=$n; echo "round $n $rss" >> "$tmp/rss.txt"; fi
    if [ "$rss" -gt 2500 ]; then echo "runaway $rss" >> "$tmp/rss.txt"; kill -9 "$pid"; break; fi
  fi
  [ $done = 1 ] && break
  sleep 0.25
done
pid=$(web_pid)
[ -n "$pid" ] && echo "end $(rss_mb "$pid")" >> "$tmp/rss.txt"
import -window root "$tmp/walk.png" 2>/dev/null

# The web process killed: the page is loaded again and the window says so.
if [ -n "$pid" ] && grep -q '"walk_done"' "$tmp/trace.jsonl" && ! grep -q runaway "$tmp/rss.txt"; then
  echo "$pid" > "$tmp/killed.txt"
  kill -9 "$pid"
  for _ in $(seq 1 240); do
    grep -q '"again":true' "$tmp/trace.jsonl" 2>/dev/null && break
    sleep 0.25
  done
  sleep 1
  import -window root "$tmp/restarted.png" 2>/dev/null
  win=$(xdotool search --name '^Lumarko$' 2>/dev/null | head -1)
  xdotool windowactivate "$win" 2>/dev/null || xdotool windowfocus "$win" 2>/dev/null || true
  sleep 0.5
  # The page answers keys again: Ctrl+F opens the search field.
  xdotool key --clearmodifiers ctrl+f; sleep 1.5
  import -window root "$tmp/keys.png" 2>/dev/null
  xdotool key --clearmodifiers Escape; sleep 0.5
  web_pid > "$tmp/web2.txt"
  # The window closed as a user closes it; its web process ends with it.
  for i in $(seq 0 39); do
    if [ $((i % 4)) = 0 ]; then xdotool windowactivate "$win" 2>/dev/null || true; xdotool key --clearmodifiers alt+F4; fi
    kill -0 "$(cat "$tmp/lumarko.pid")" 2>/dev/null || { echo closed > "$tmp/closed.txt"; break; }
    sleep 0.25
  done
  sleep 1
  # Ended, or a zombie left to whoever reaps orphans here; not running on.
  w=$(cat "$tmp/web2.txt")
  state=$([ -n "$w" ] && awk '{print $3}' "/proc/$w/stat" 2>/dev/null || true)
  if [ -n "$state" ] && [ "$state" != Z ]; then echo "$w $state" > "$tmp/orphan.txt"; kill -9 "$w"; fi
fi
IN
run_session 540 1600x1000x24

T=$tmp/trace.jsonl
mkdir -p "$BUILD/ui-artifacts"
for s in walk restarted keys; do [ -s "$tmp/$s.png" ] && cp "$tmp/$s.png" "$BUILD/ui-artifacts/window-walk-$s.png"; done
grep -q runaway "$tmp/rss.txt" && fail "the web process grew past 2.5 GB while the viewer stepped: $(grep round "$tmp/rss.txt" | tr '\n' ' ')"
grep -q '"walk_done":true' "$T" || fail "the walk did not get through: $(grep '"web_process_terminated"' "$T" | head -1)"
steps=$(grep -c '"walk_step"' "$T")
[ "$steps" -ge 60 ] || fail "only $steps steps"
walked=$(grep '"walk_step"' "$T")
missed=$(grep '"shown":false' <<<"$walked" || true)
[ -z "$missed" ] || fail "not every neighbour was shown: $(head -3 <<<"$missed")"
for k in image video; do grep -q "\"kind\":\"$k\"" <<<"$walked" || fail "no $k among the steps"; done
first=$(awk '$1 == "round" && $2 == 1 {print $3}' "$tmp/rss.txt")
last=$(awk '$1 == "round" && $2 == 3 {print $3}' "$tmp/rss.txt")
[ -n "$first" ] && [ -n "$last" ] || fail "no memory samples at the rounds' ends"
[ "$last" -le $((first + 300)) ] || fail "the web process grew from $first MB after the first round to $last MB after the last"
echo "memory after the rounds: $(grep round "$tmp/rss.txt" | awk '{print $3 " MB"}' | tr '\n' ' ')"

[ -s "$tmp/killed.txt" ] || fail "no web process was killed"
grep -q '"web_process_terminated"' "$T" || fail "the shell did not see its web process end"
grep -q '"display_restarted":"Die Anzeige wurde neu gestartet' "$T" || fail "no word of the restart"
grep -q '"again":true,"cards":11,"walk_page":true' "$T" || fail "the page was not loaded again"
grep -q '"search":true,"viewer":false,"walk_key":"f"' "$T" || fail "the reloaded page did not open its search field by Ctrl+F"
[ -f "$tmp/closed.txt" ] || fail "the window did not close"
[ -f "$tmp/orphan.txt" ] && fail "the web process lived on after the window closed: $(cat "$tmp/orphan.txt")"
echo OK
