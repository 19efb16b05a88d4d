#!/usr/bin/env bash
# lumarko-ipc from outside: video facts, key frames, the cut plan, the frame rate and the
# technical line of imported clips; a logging ffprobe first on PATH counts the children.
set -euo pipefail
IPC=${LUMARKO_IPC:?}
source "${LUMARKO_TEST_SUPPORT:?}/script.sh"
use_home
db=$XDG_DATA_HOME/de.tovi.lumarko/catalog.sqlite3
m=$tmp/Medien
mkdir -p "$m" "$tmp/bin"
ff() { ffmpeg -nostdin -v error "$@"; }
ff -f lavfi -i testsrc2=size=320x240:rate=25:duration=4 -f lavfi -i sine=d=4 -c:v libx264 -g 25 -bf 0 \
  -pix_fmt yuv420p -c:a aac -shortest "$m/clip.mp4"
ff -f lavfi -i testsrc2=size=64x48:rate=25:duration=1 -c:v libx264 -pix_fmt yuv420p -color_trc smpte2084 "$m/hdr.mp4"
ff -f lavfi -i testsrc2=size=64x48:rate=30000/1001:duration=1 -c:v libx264 -pix_fmt yuv420p "$m/ntsc.mp4"
ff -f lavfi -i sine=d=1 "$m/ton.mp3"
printf '#!/bin/sh\necho "$*" >> %s/probes\nexec /usr/bin/ffprobe "$@"\n' "$tmp" > "$tmp/bin/ffprobe"
chmod +x "$tmp/bin/ffprobe"
export PATH=$tmp/bin:$PATH

"$IPC" >/dev/null <<IN
{"id":1,"cmd":"initialize_app","args":{}}
{"wait_idle":true}
{"id":2,"cmd":"start_import","args":{"path":"$m"}}
{"wait_idle":true}
IN
q() { sqlite3 "$db" "$1"; }
V=$(q "select id from assets where filename='clip.mp4'")
H=$(q "select id from assets where filename='hdr.mp4'")
N=$(q "select id from assets where filename='ntsc.mp4'")
A=$(q "select id from assets where filename='ton.mp3'")
[ -n "$V" ] && [ -n "$H" ] && [ -n "$N" ] && [ -n "$A" ] || fail "import"
calls() { "$IPC" <<<"{\"id\":0,\"cmd\":\"initialize_app\",\"args\":{}}"$'\n{"wait_idle":true}\n'"$1"; }
expect() { grep -qxF "$2" <<<"$out" || fail "$1: $out"; }
runs() { [ -f "$tmp/probes" ] && wc -l < "$tmp/probes" || echo 0; }

# The technical line comes from what the import stored.
before=$(runs)
out=$(calls "{\"id\":1,\"cmd\":\"video_technical_metadata\",\"args\":{\"assetId\":$V}}
{\"id\":2,\"cmd\":\"video_technical_metadata\",\"args\":{\"assetId\":999999}}")
expect "technical" '{"id":1,"ok":true,"reply":{"duration_seconds":4.0,"container":"MP4","codec":"h264"}}'
expect "unknown id" '{"id":2,"ok":true,"reply":null}'
[ "$(runs)" = "$before" ] || fail "technical line ran a child"

facts='{"duration":4.0,"fps":25.0,"width":320,"height":240,"has_audio":true,"hdr":false,"start_time":0.0,"timecode":null,"last_frame_time":null,"dimensions_version":1}'
out=$(calls "{\"id\":3,\"cmd\":\"video_edit_info\",\"args\":{\"assetId\":$V}}")
expect "facts" "{\"id\":3,\"ok\":true,\"reply\":$facts}"
info=$(find "$XDG_DATA_HOME" -path '*editor-data/*/video-info.json')
[ "$(cat "$info")" = "$facts" ] || fail "video-info.json: $(cat "$info")"

out=$(calls "{\"id\":4,\"cmd\":\"video_keyframes\",\"args\":{\"assetId\":$V,\"requestId\":\"k1\"}}")
expect "keyframes" '{"id":4,"ok":true,"reply":[0.0,1.0,2.0,3.0,4.0]}'
cuts=$(dirname "$info")/cutpoints.bin
[ "$(stat -c %s "$cuts")" = 48 ] && [ "$(head -c 8 "$cuts")" = LKCUTS01 ] || fail "cutpoints.bin"

# A new process answers both from the stored files.
before=$(runs)
out=$(calls "{\"id\":5,\"cmd\":\"video_edit_info\",\"args\":{\"assetId\":$V}}
{\"id\":6,\"cmd\":\"video_keyframes\",\"args\":{\"assetId\":$V}}
{\"id\":7,\"cmd\":\"video_frame_rate\",\"args\":{\"id\":$V}}
{\"id\":8,\"cmd\":\"video_cut_plan\",\"args\":{\"assetId\":$V,\"regions\":[{\"start\":0.4,\"end\":2.6,\"number\":1}],\"reencode\":false}}
{\"id\":9,\"cmd\":\"video_cut_plan\",\"args\":{\"assetId\":$V,\"regions\":[[0.4,2.6,1],[3.2,3.4,2]],\"reencode\":false}}
{\"id\":10,\"cmd\":\"video_cut_plan\",\"args\":{\"assetId\":$V,\"regions\":[[0.4,1.6,1],[2,3,1]],\"reencode\":false}}")
expect "facts again" "{\"id\":5,\"ok\":true,\"reply\":$facts}"
expect "keyframes again" '{"id":6,"ok":true,"reply":[0.0,1.0,2.0,3.0,4.0]}'
expect "cached rate" '{"id":7,"ok":true,"reply":25.0}'
expect "plan" '{"id":8,"ok":true,"reply":[{"start":0.0,"end":3.0,"number":1}]}'
expect "collapse" '{"id":9,"ok":false,"reply":"Bereich 2 liegt zwischen denselben Schlüsselbildern. Für diesen kurzen Ausschnitt bitte Neucodierung einschalten."}'
expect "numbers" '{"id":10,"ok":false,"reply":"Bitte gültige, zeitlich geordnete Bereiche innerhalb der Audiodatei wählen"}'
[ "$(runs)" = "$before" ] || fail "cached answers ran $(( $(runs) - before )) children"

# A stored list that does not end at the duration is rebuilt.
printf 'LKCUTS01' > "$cuts"; python3 -c 'import struct,sys; sys.stdout.buffer.write(struct.pack("<3d",0,1,3.5))' >> "$cuts"
out=$(calls "{\"id\":11,\"cmd\":\"video_keyframes\",\"args\":{\"assetId\":$V}}")
expect "rebuilt" '{"id":11,"ok":true,"reply":[0.0,1.0,2.0,3.0,4.0]}'
[ "$(stat -c %s "$cuts")" = 48 ] || fail "rebuilt file"

out=$(calls "{\"id\":12,\"cmd\":\"video_cut_plan\",\"args\":{\"assetId\":$H,\"regions\":[[0.1,0.9,1]],\"reencode\":true}}
{\"id\":13,\"cmd\":\"video_frame_rate\",\"args\":{\"id\":$N}}
{\"id\":14,\"cmd\":\"video_frame_rate\",\"args\":{}}")
expect "hdr" '{"id":12,"ok":false,"reply":"HDR-Neucodierung wird in dieser Schnittfassung noch nicht unterstützt. Bitte ohne Neucodierung exportieren, damit die HDR-Farben erhalten bleiben."}'
expect "ntsc" '{"id":13,"ok":true,"reply":29.97002997002997}'
grep -qF '{"id":14,"ok":false,"reply":"invalid args `id` for command `video_frame_rate`' <<<"$out" || fail "missing id: $out"

before=$(runs)
out=$(calls "{\"id\":15,\"cmd\":\"video_edit_info\",\"args\":{\"assetId\":$A}}
{\"id\":16,\"cmd\":\"video_keyframes\",\"args\":{\"assetId\":$A}}
{\"id\":17,\"cmd\":\"video_frame_rate\",\"args\":{\"id\":$A}}")
expect "mp3 facts" '{"id":15,"ok":false,"reply":"Bitte ein Video wählen"}'
expect "mp3 keyframes" '{"id":16,"ok":false,"reply":"Bitte ein Video wählen"}'
expect "mp3 rate" '{"id":17,"ok":false,"reply":"Die Datei ist kein Video"}'
[ "$(runs)" = "$before" ] || fail "audio asset ran a child"

# A cancel by request id ends a running scan (a sleeping ffprobe; facts are cached).
rm "$cuts"
printf '#!/bin/sh\ncase "$*" in *show_packets*) exec sleep 30;; esac\nexec /usr/bin/ffprobe "$@"\n' > "$tmp/bin/ffprobe"
start=$(date +%s%N)
out=$(calls "{\"id\":18,\"cmd\":\"video_keyframes\",\"args\":{\"assetId\":$V,\"requestId\":\"k1\"}}
{\"sleep_ms\":300}
{\"id\":19,\"cmd\":\"cancel_media_analysis\",\"args\":{\"requestId\":\"k1\"}}")
took=$(( ($(date +%s%N) - start) / 1000000 ))
expect "cancel" '{"id":18,"ok":false,"reply":"Medienanalyse abgebrochen"}'
[ "$took" -lt 5000 ] || fail "cancel took $took ms"
echo OK
