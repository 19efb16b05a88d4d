#!/usr/bin/env bash
# lumarko-ipc from outside: frame stepping and saving a shown frame beside an imported clip.
set -euo pipefail
IPC=${LUMARKO_IPC:?}
source "${LUMARKO_TEST_SUPPORT:?}/script.sh"
use_home
db=$XDG_DATA_HOME/de.tovi.lumarko/catalog.sqlite3
m=$tmp/Medien
mkdir -p "$m" "$tmp/bin"
ff() { ffmpeg -nostdin -v error "$@"; }
ff -f lavfi -i testsrc2=size=320x240:rate=25:duration=4 -c:v libx264 -g 25 -bf 0 -pix_fmt yuv420p "$m/clip.mp4"
# Filmed long ago: no capture date of its own, the file time is the video's date.
touch -d '2019-07-14 10:00:00' "$m/clip.mp4"
ff -f lavfi -i testsrc2=size=320x240:rate=25:duration=1 -c:v libx264 -pix_fmt yuv420p "$m/strand.mp4"
ff -f lavfi -i sine=d=1 "$m/ton.mp3"
ff -f lavfi -i testsrc2=size=144x108 -frames:v 1 "$tmp/frame.jpg"
ff -f lavfi -i testsrc2=size=144x108 -frames:v 1 "$tmp/frame.png"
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
A=$(q "select id from assets where filename='ton.mp3'")
[ -n "$V" ] && [ -n "$A" ] || fail "import"
calls() { "$IPC" <<<"{\"id\":0,\"cmd\":\"initialize_app\",\"args\":{}}"$'\n{"wait_idle":true}\n'"$1"; }
expect() { grep -qxF "$2" <<<"$out" || fail "$1: $out"; }
listings() { [ -f "$tmp/probes" ] && grep -c -- -show_frames "$tmp/probes" || echo 0; }

# Steps by the clip's own frame times; the second step in the listed window runs no FFprobe.
out=$(calls "{\"id\":1,\"cmd\":\"video_step_time\",\"args\":{\"assetId\":$V,\"time\":1.0,\"direction\":1}}")
expect "forward" '{"id":1,"ok":true,"reply":1.04}'
before=$(listings)
out=$(calls "{\"id\":1,\"cmd\":\"video_step_time\",\"args\":{\"assetId\":$V,\"time\":1.0,\"direction\":1}}
{\"wait_idle\":true}
{\"id\":2,\"cmd\":\"video_step_time\",\"args\":{\"assetId\":$V,\"time\":1.0,\"direction\":-1}}
{\"id\":3,\"cmd\":\"video_step_time\",\"args\":{\"assetId\":$V,\"time\":1.04,\"direction\":1}}
{\"id\":4,\"cmd\":\"video_step_time\",\"args\":{\"assetId\":$V,\"time\":0,\"direction\":-1}}
{\"id\":5,\"cmd\":\"video_step_time\",\"args\":{\"assetId\":$V,\"time\":1.0,\"direction\":2}}")
expect "again" '{"id":1,"ok":true,"reply":1.04}'
expect "back" '{"id":2,"ok":true,"reply":0.96}'
expect "next" '{"id":3,"ok":true,"reply":1.08}'
expect "start" '{"id":4,"ok":true,"reply":0.0}'
expect "direction" '{"id":5,"ok":false,"reply":"Ungültiger Einzelbildschritt"}'
# The first step lists its window; only the step back from 0, which finds no earlier frame in
# that list, lists again.
[ "$(( $(listings) - before ))" = 2 ] || fail "steps ran $(( $(listings) - before )) listings"

# A saved frame is written beside the video, catalogued, and never over an existing file.
J=$(base64 -w0 "$tmp/frame.jpg"); P=$(base64 -w0 "$tmp/frame.png")
save() { echo "{\"id\":$1,\"cmd\":\"save_video_frame\",\"args\":{\"id\":$2,\"imageBase64\":\"$3\",\"snapshotFormat\":\"$4\",\"frameNumber\":$5}}"; }
out=$(calls "$(save 1 "$V" "$J" jpg 25)
$(save 2 "$V" "$J" jpg 25)
$(save 3 "$V" "$J" gif 25)
$(save 4 "$V" "$P" jpg 25)
$(save 5 "$V" "$J" jpg -1)
$(save 6 "$A" "$J" jpg 25)
$(save 7 "$V" "data:image/jpeg;base64,$J" jpg 25)
$(save 8 "$V" "$P" png 1234567)")
first=$(q "select id from assets where filename='clip.000025.jpg'")
second=$(q "select id from assets where filename='clip.000025-1.jpg'")
[ -n "$first" ] && [ -n "$second" ] || fail "snapshots not catalogued: $out"
# Commands run side by side, so either of the two equal saves may take the plain name.
reply() { echo "{\"id\":$1,\"ok\":true,\"reply\":{\"path\":\"$m/$2\",\"asset_id\":$3,\"source_assets\":1,\"width\":144,\"height\":108}}"; }
if grep -qxF "$(reply 1 clip.000025.jpg "$first")" <<<"$out"; then
  expect "saved again" "$(reply 2 clip.000025-1.jpg "$second")"
else
  expect "saved" "$(reply 1 clip.000025-1.jpg "$second")"
  expect "saved first" "$(reply 2 clip.000025.jpg "$first")"
fi
expect "format" '{"id":3,"ok":false,"reply":"Unbekanntes Snapshot-Format"}'
expect "mismatch" '{"id":4,"ok":false,"reply":"Das Videobild entspricht nicht dem gewählten Format"}'
grep -F '"id":5,"ok":false' <<<"$out" | grep -qF frameNumber || fail "frameNumber: $out"
expect "audio" '{"id":6,"ok":false,"reply":"Die Datei ist kein Video"}'
expect "data url" '{"id":7,"ok":false,"reply":"Das Videobild enthält keine gültigen Bilddaten"}'
[ -f "$m/clip.1234567.png" ] || fail "long frame number"
cmp -s "$m/clip.000025.jpg" "$tmp/frame.jpg" || fail "bytes changed"
[ "$(ls "$m" | grep -c '^clip\.0')" = 2 ] || fail "extra files: $(ls "$m")"

# A saved frame takes its video's date, so it sorts beside the video by capture time.
S=$(q "select id from assets where filename='strand.mp4'")
q "update assets set captured_at=1619857800 where id=$S"
out=$(calls "$(save 9 "$S" "$J" jpg 3)")
frame=$(q "select id from assets where filename='strand.000003.jpg'")
[ -n "$frame" ] || fail "strand frame: $out"
[ "$(q "select captured_at from assets where id=$frame")" = "$(q "select captured_at from assets where id=$S")" ] \
  && [ "$(q "select captured_at from assets where id=$S")" = 1619857800 ] || fail "frame date $(q "select captured_at from assets where id=$frame")"
# A frame of an undated video stays undated and takes the video's modification time, file and row.
[ "$(q "select f.captured_at is null and f.modified_at = v.modified_at from assets f, assets v where f.id=$first and v.id=$V")" = 1 ] \
  && [ "$(stat -c %Y "$m/clip.000025.jpg")" = "$(q "select modified_at from assets where id=$V")" ] \
  || fail "frame of an undated video: $(q "select captured_at, modified_at from assets where id in ($first,$V)")"
# Newest first as "Aufnahmezeit" lists them; the frames of one video, saved side by side, in any order.
by_time=$(q "select filename from assets order by coalesce(captured_at, local_modified_at) desc, id desc" | tr '\n' ' ' |
  sed -E 's/clip\.[0-9-]+\.(jpg|png) /frame /g')
[ "$by_time" = "ton.mp3 strand.000003.jpg strand.mp4 frame frame frame clip.mp4 " ] || fail "capture order: $by_time"
# Where the page hands over no pixels, the core takes the shown frame from the file; with the
# player's time the name carries that frame's number (from 1), whatever the page counted.
# Each frame of "stufen" is one grey, four steps brighter than the one before.
ff -f lavfi -i "nullsrc=s=160x120:r=25:d=2,geq=lum='16+N*4':cb=128:cr=128" -c:v libx264 -g 12 -bf 2 -pix_fmt yuv420p "$m/stufen.mp4"
out=$(calls "{\"id\":9,\"cmd\":\"start_import\",\"args\":{\"path\":\"$m\"}}")
T=$(q "select id from assets where filename='stufen.mp4'")
[ -n "$T" ] || fail "stufen import: $out"
snap() { echo "{\"id\":$1,\"cmd\":\"save_video_frame\",\"args\":{\"id\":$T,\"imageBase64\":\"$2\",\"snapshotFormat\":\"$3\",\"frameNumber\":$4,\"time\":$5,\"jpegQuality\":90}}"; }
out=$(calls "$(snap 1 "" jpg 99 1.0001)
$(snap 2 "" png 99 1.62)
$(snap 3 "" jpg 99 1.9999)
$(snap 4 "$J" jpg 99 0.5)
$(snap 5 "" gif 99 1.0)
$(snap 6 "" jpg 99 -3)")
mean() { vips avg "$1"; }
for c in "000026.jpg 25" "000041.png 40" "000050.jpg 49"; do
  set -- $c
  [ -f "$m/stufen.$1" ] || fail "no stufen.$1: $out"
  ff -i "$m/stufen.mp4" -vf "select=eq(n\,$2)" -frames:v 1 -y "$tmp/ref.png"
  awk -v a="$(mean "$m/stufen.$1")" -v b="$(mean "$tmp/ref.png")" 'BEGIN { d = a - b; exit !(d < 1.5 && d > -1.5) }' \
    || fail "stufen.$1: mean $(mean "$m/stufen.$1") against frame $2's $(mean "$tmp/ref.png")"
done
[ "$(vipsheader -f width "$m/stufen.000026.jpg")x$(vipsheader -f height "$m/stufen.000026.jpg")" = 160x120 ] || fail "frame size"
cmp -s "$m/stufen.000013.jpg" "$tmp/frame.jpg" || fail "handed-over pixels not kept: $out"
[ -n "$(q "select id from assets where filename='stufen.000026.jpg'")" ] || fail "core frame not catalogued"
expect "core frame format" '{"id":5,"ok":false,"reply":"Unbekanntes Snapshot-Format"}'
grep -F '"id":6,"ok":false' <<<"$out" >/dev/null || fail "negative time: $out"
echo ok
