#!/usr/bin/env bash
# lumarko-ipc from outside: the filmstrip of an imported clip, answered again from its frame
# files in a new process, its refused arguments and the last frame behind the end.
set -euo pipefail
IPC=${LUMARKO_IPC:?}
source "${LUMARKO_TEST_SUPPORT:?}/script.sh"
use_home
data=$XDG_DATA_HOME/de.tovi.lumarko
db=$data/catalog.sqlite3
m=$tmp/Medien
mkdir -p "$m" "$tmp/bin"
ff() { /usr/bin/ffmpeg -nostdin -v error "$@"; }
ff -f lavfi -i testsrc2=size=320x240:rate=25:duration=4 -c:v libx264 -g 25 -bf 0 -pix_fmt yuv420p "$m/clip.mp4"
cp "$m/clip.mp4" "$m/ende.mp4"
ff -f lavfi -i sine=d=1 "$m/ton.mp3"
for tool in ffmpeg ffprobe; do
  printf '#!/bin/sh\necho "$*" >> %s/%s.log\nexec /usr/bin/%s "$@"\n' "$tmp" "$tool" "$tool" > "$tmp/bin/$tool"
  chmod +x "$tmp/bin/$tool"
done
export PATH=$tmp/bin:$PATH

"$IPC" >/dev/null <<IN
{"id":1,"cmd":"initialize_app","args":{}}
{"wait_idle":true}
{"id":2,"cmd":"start_import","args":{"path":"$m"}}
{"wait_idle":true}
IN
q() { sqlite3 "$db" "$1"; }
V=$(q "select id from assets where filename='clip.mp4'")
E=$(q "select id from assets where filename='ende.mp4'")
A=$(q "select id from assets where filename='ton.mp3'")
[ -n "$V" ] && [ -n "$E" ] && [ -n "$A" ] || fail "import"
calls() { "$IPC" <<<"{\"id\":0,\"cmd\":\"initialize_app\",\"args\":{}}"$'\n{"wait_idle":true}\n'"$1"; }
reply() { sed -n "s/^{\"id\":$1,\"ok\":true,\"reply\":\(.*\)}\$/\1/p" <<<"$out"; }
expect() { grep -qxF "$2" <<<"$out" || fail "$1: $out"; }
count() { if [ -f "$tmp/$1.log" ]; then grep -c -- "$2" "$tmp/$1.log" || true; else echo 0; fi; }
entry_of() { grep -lF "$1" "$data"/editor-data/*/source.json | xargs dirname; }
: > "$tmp/ffmpeg.log"

# Eight default frames, each a 144 x 108 JPEG, stored under their times in ms.
out=$(calls "{\"id\":1,\"cmd\":\"video_filmstrip\",\"args\":{\"assetId\":$V,\"start\":0,\"end\":4}}")
strip=$(reply 1)
[ "$(count ffmpeg image2pipe)" = 8 ] || fail "frames run: $(count ffmpeg image2pipe)"
python3 - "$strip" "$tmp" <<'PY' || fail "strip: ${strip:0:200}"
import base64, json, subprocess, sys
urls = json.loads(sys.argv[1])
assert len(urls) == 8, len(urls)
for i, u in enumerate(urls):
    prefix = "data:image/jpeg;base64,"
    assert u.startswith(prefix)
    f = f"{sys.argv[2]}/f{i}.jpg"
    open(f, "wb").write(base64.b64decode(u[len(prefix):]))
    size = subprocess.run(["/usr/bin/ffprobe", "-v", "error", "-show_entries", "stream=width,height",
                           "-of", "csv=p=0", f], capture_output=True, text=True).stdout.strip()
    assert size == "144,108", size
PY
entry=$(entry_of "$m/clip.mp4")
for ms in 125 625 1125 1625 2125 2625 3125 3625; do
  [ -f "$entry/frame-$ms.jpg" ] || fail "frame-$ms.jpg missing: $(ls "$entry")"
done

# A new process answers the same from the frame files; no times, no work.
out=$(calls "{\"id\":1,\"cmd\":\"video_filmstrip\",\"args\":{\"assetId\":$V,\"start\":0,\"end\":4,\"times\":null}}
{\"id\":2,\"cmd\":\"video_filmstrip\",\"args\":{\"assetId\":$V,\"start\":0,\"end\":4,\"times\":[]}}")
[ "$(reply 1)" = "$strip" ] || fail "strip again differs"
expect "empty" '{"id":2,"ok":true,"reply":[]}'
[ "$(count ffmpeg image2pipe)" = 8 ] || fail "frames run again"

# Refused requests; a frame file cut short is made again.
t33=$(python3 -c 'print(",".join(["1"] * 33))')
cp "$entry/frame-625.jpg" "$tmp/good.jpg"
printf '\0' | dd of="$entry/frame-625.jpg" bs=1 seek=$(( $(stat -c %s "$tmp/good.jpg") - 1 )) conv=notrunc status=none
strip_call() { echo "{\"id\":$1,\"cmd\":\"video_filmstrip\",\"args\":{\"assetId\":$2,$3}}"; }
out=$(calls "$(strip_call 1 "$V" '"start":0,"end":8,"times":[9]')
$(strip_call 2 "$V" "\"start\":0,\"end\":8,\"times\":[$t33]")
$(strip_call 3 "$V" '"start":4,"end":4')
$(strip_call 4 "$V" '"start":-1,"end":4')
$(strip_call 5 "$A" '"start":0,"end":1')
$(strip_call 6 "$V" '"start":5,"end":8,"times":[1]')
$(strip_call 7 "$V" '"start":0,"end":4,"times":[0.625]')")
expect "time 9" '{"id":1,"ok":false,"reply":"Ungültige Vorschauzeiten"}'
expect "33 times" '{"id":2,"ok":false,"reply":"Ungültige Vorschauzeiten"}'
expect "empty range" '{"id":3,"ok":false,"reply":"Ungültiger Filmausschnitt"}'
expect "negative start" '{"id":4,"ok":false,"reply":"Ungültiger Filmausschnitt"}'
expect "audio" '{"id":5,"ok":false,"reply":"Bitte ein Video wählen"}'
grep -qF '{"id":6,"ok":true,"reply":["data:image/jpeg;base64,' <<<"$out" || fail "time before start: $out"
cmp -s "$entry/frame-625.jpg" "$tmp/good.jpg" || fail "cut frame file not made again"

# Behind the last frame (3.96 s) the reverse extraction answers and its time is kept.
out=$(calls "$(strip_call 1 "$E" '"start":0,"end":4,"times":[4]')")
grep -qF '{"id":1,"ok":true,"reply":["data:image/jpeg;base64,' <<<"$out" || fail "last frame: $out"
ende=$(entry_of "$m/ende.mp4")
python3 -c 'import json,sys; t=json.load(open(sys.argv[1]))["last_frame_time"]; assert abs(t-3.96)<1e-6, t' \
  "$ende/video-info.json" || fail "last_frame_time: $(cat "$ende/video-info.json")"
scans=$(count ffprobe show_packets)
out=$(calls "$(strip_call 1 "$E" '"start":0,"end":4,"times":[3.99]')")
grep -qF '{"id":1,"ok":true,"reply":["data:image/jpeg;base64,' <<<"$out" || fail "3.99: $out"
[ "$(count ffprobe show_packets)" = "$scans" ] || fail "scanned again"
[ -f "$ende/frame-3990.jpg" ] || fail "frame-3990.jpg"
echo ok
