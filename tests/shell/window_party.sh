#!/usr/bin/env bash
# The list player's party modes in the desktop window under Xvfb, heard at the null sink of a
# sound server of the test's own: two analysed tracks (a tone between lead-in and lead-out
# silences, a different pitch each) pass into each other in "crossfade", "cut" and "dip", once
# after skips (Strg+→) towards the first one's end and once after skips in quick succession
# across it and into the second one. No track that played is marked unplayable, and the second
# one plays on. (A later -af of a fixture replaces the padding filter with its own.)
set -euo pipefail
BUILD=${LUMARKO_BUILD:?}
LUMARKO=$BUILD/lumarko-probe
source "${LUMARKO_TEST_SUPPORT:?}/xvfb_window.sh"
fail_report() {
  echo "--- trace"; grep '"probe"' "$tmp/trace.jsonl" | cut -c1-3000 || true
  echo "--- sound server"; grep '^E:' "$tmp/pulse.txt" | tail -10 || true
  echo "--- stderr"; tail -30 "$tmp/err.txt" || true
}
need_tools xvfb-run openbox
start_sound_server

# Lead-in 2 s, tone 20 s, lead-out 4 s; 440 Hz and 660 Hz take turns down the grid.
m=$HOME/Musik
mkdir -p "$m"
tone() { # FREQ FILE ARGS...
  local f=$1 out=$2
  shift 2
  ffmpeg -nostdin -v error -y -f lavfi -i "sine=f=$f:sample_rate=48000:duration=20" -af "adelay=2s:all=1,apad=pad_dur=4" "$@" "$out"
}
tone 440 "$m/a_Sonne.flac" -af "adelay=2s:all=1,apad=pad_dur=4,pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0" -c:a flac
tone 660 "$m/b_Regen.mp3" -c:a libmp3lame -b:a 128k
tone 440 "$m/c_Wind.m4a" -c:a alac
tone 660 "$m/d_Meer.m4a" -c:a aac -b:a 128k
now=$(date +%s)
i=0
for f in a_Sonne.flac b_Regen.mp3 c_Wind.m4a d_Meer.m4a; do
  touch -d "@$((now - 100 - i * 60))" "$m/$f"; i=$((i + 1))
done
"$BUILD/lumarko-ipc" >/dev/null <<IN
{"id":1,"cmd":"initialize_app","args":{}}
{"wait_idle":true}
{"id":2,"cmd":"start_import","args":{"path":"$m"}}
{"wait_idle":true}
{"id":3,"cmd":"start_party_silence_analysis","args":{"assetIds":[1,2,3,4]}}
{"wait_idle":true}
{"id":4,"cmd":"start_loudness_analysis","args":{"assetIds":[1,2,3,4]}}
{"wait_idle":true}
IN

cases="crossfade,a_Sonne.flac,b_Regen.mp3,play crossfade,a_Sonne.flac,b_Regen.mp3,skips cut,c_Wind.m4a,d_Meer.m4a,play cut,c_Wind.m4a,d_Meer.m4a,skips dip,b_Regen.mp3,c_Wind.m4a,play dip,b_Regen.mp3,c_Wind.m4a,skips"
echo "$cases" > "$tmp/cases.txt"
write_session <<'IN'
start_program LUMARKO_SHELL_PROBE=party "LUMARKO_SHELL_PROBE_CASES=$(tr ' ' ':' < "$tmp/cases.txt")"
recordings=()
for _ in $(seq 1 6000); do
  grep -q '"party_done"' "$tmp/trace.jsonl" 2>/dev/null && break
  for c in $(cat "$tmp/cases.txt"); do
    l=$(cut -d, -f1 <<<"$c")-$(cut -d, -f4 <<<"$c")
    if [ ! -e "$tmp/rec-$l.start" ] && grep -qF "\"armed\":\"$l\"" "$tmp/trace.jsonl" 2>/dev/null; then
      date +%s%3N > "$tmp/rec-$l.start"
      record_sound "$tmp/sound-$l.raw" 50 &
      recordings+=($!)
    fi
  done
  sleep 0.05
done
kill "${recordings[@]}" 2>/dev/null
IN
run_session 600 1920x1080x24

T=$tmp/trace.jsonl
grep -q '"party_done":true' "$T" || fail "the probe did not get through its cases"
for c in $cases; do
  IFS=, read -r mode first second kind <<<"$c"
  l=$mode-$kind
  ! grep -F "\"party\":\"$l\"" "$T" | grep -q '"failed"' || fail "$l: $(grep -F "\"party\":\"$l\"" "$T" | grep '"failed"')"
  done_line=$(grep -F "\"party\":\"$l\"" "$T" | grep -F '"done":true' || true)
  [ -n "$done_line" ] || fail "$l: not followed to its end"
  go=$(grep -F "\"party\":\"$l\"" "$T" | grep -F '"go"' | sed -E 's/.*"go":([0-9]+).*/\1/')
  [ -s "$tmp/sound-$l.raw" ] || fail "$l: the null sink was not recorded"
  f1=440 f2=660
  [ "$first" = b_Regen.mp3 ] && f1=660 f2=440
  read -r ok said < <(python3 - "$tmp/sound-$l.raw" "$(( go - $(cat "$tmp/rec-$l.start") ))" "$done_line" "$mode" "$kind" "$f1" "$f2" <<'PY'
import array, json, math, sys
raw, go_ms, line, mode, kind, f1, f2 = sys.argv[1], int(sys.argv[2]), json.loads(sys.argv[3])['probe'], sys.argv[4], sys.argv[5], int(sys.argv[6]), int(sys.argv[7])
samples = [s.split(':') for s in line['samples'].split()]
last_ms = int(samples[-1][0])
a = array.array('h')
with open(raw, 'rb') as f:
    data = f.read()
a.frombytes(data[:len(data) - len(data) % 2])
if sys.byteorder == 'big':
    a.byteswap()
# 50-ms blocks up to the end of the case: the sound's level and each tone's (Goertzel over a Hann
# window, so that the one tone does not leak into the other's), in dBFS; a tone sounds at -10.
n = 2400
hann = [0.5 - 0.5 * math.cos(2 * math.pi * k / n) for k in range(n)]
end = min(len(a), 48 * (go_ms + last_ms))
def db(x):
    return 20 * math.log10(max(x, 1e-3) / 32768)
blocks = []
for i in range(0, end - n + 1, n):
    b = a[i:i + n]
    row = [db(math.sqrt(sum(x * x for x in b) / n) * math.sqrt(2))]
    for f in (f1, f2):
        c, s1, s2 = 2 * math.cos(2 * math.pi * f / 48000), 0.0, 0.0
        for x, w in zip(b, hann):
            s1, s2 = x * w + c * s1 - s2, s1
        row.append(db(4 * math.sqrt(max(s1 * s1 + s2 * s2 - c * s1 * s2, 0)) / n))
    blocks.append(row)
ms = lambda i: i * 50
def say(ok, text):
    print(int(ok), text.replace(' ', '_'))
    sys.exit()
if len(blocks) < 60:
    say(False, f"{len(blocks)} blocks recorded")
# Where each tone is first heard (20 dB under its full level).
second = next((i for i, r in enumerate(blocks) if r[2] > -30), None)
first = next((i for i, r in enumerate(blocks) if r[1] > -30), None)
if first is None or second is None:
    say(False, f"tones heard: first {first}, second {second}")
if kind == 'skips':
    # After skips across the end the second track plays on: in the 3.5 s before the case's last
    # second its tone is there nearly throughout (a late skip on a busy machine may break it for a
    # moment), and the page shows it advancing.
    tail = blocks[max(0, len(blocks) - 90):len(blocks) - 20]
    heard = sum(1 for r in tail if r[2] > -30) / max(1, len(tail))
    pos = [float(s[k].split('/')[1]) for s in samples[-80:] for k in (1, 2) if s[k].startswith('b/') and s[k].endswith('/p')]
    moved = (max(pos) - min(pos)) if pos else 0
    say(heard >= 0.8 and moved >= 2.5, f"second tone in {heard:.0%} of its last blocks, moved {moved:.1f}s")
last_first = max(i for i, r in enumerate(blocks[:second + 80]) if r[1] > -30)
# Between them: from the first's last tone before the second sets in (or 1 s before that) to 2 s
# after it; the skips lie further back.
before = max([i for i in range(first, second) if blocks[i][1] > -30] or [first])
quiet = longest = 0
for r in blocks[max(first, min(before, second - 20)):second + 40]:
    quiet = quiet + 1 if r[0] < -60 else 0
    longest = max(longest, quiet)
detail = f"first until {ms(last_first)}ms, second from {ms(second)}ms, longest quiet {ms(longest)}ms"
if mode == 'crossfade':
    say(second < last_first and ms(longest) <= 500, detail)
if mode == 'cut':
    on = sum(1 for r in blocks[second:second + 80] if r[2] > -30) / 80
    say(ms(second - last_first) < 500 and on >= 0.95, f"{detail}, second on in {on:.0%} of 4 s")
# dip: each tone takes about 2.2 s of its linear 3-s fade between 1.5 dB and 20 dB under its full level.
full1 = max(r[1] for r in blocks[first:last_first + 1])
full2 = max(r[2] for r in blocks[second:])
out_from = max(i for i in range(first, last_first + 1) if blocks[i][1] > full1 - 1.5)
in_to = next(i for i in range(second, len(blocks)) if blocks[i][2] > full2 - 1.5)
fade_out, fade_in = ms(last_first - out_from), ms(in_to - second)
say(1700 <= fade_out <= 3000 and 1700 <= fade_in <= 3000, f"{detail}, fade out {fade_out}ms, fade in {fade_in}ms")
PY
)
  echo "$l: $said; marked: [$(sed -E 's/.*"marked":"([^"]*)".*/\1/' <<<"$done_line")]"
  [ "$ok" = 1 ] || fail "$l: $said"
  grep -qF '"marked":""' <<<"$done_line" || fail "$l: marked unplayable: $done_line"
done
echo OK
