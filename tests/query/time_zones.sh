#!/usr/bin/env bash
# Capture times are the camera's wall clock in every zone; modification times are local. The time
# tree, the date words, the capture-time order, derived files and video creation times agree.
set -euo pipefail
IPC=${LUMARKO_IPC:?}
source "${LUMARKO_TEST_SUPPORT:?}/script.sh"

# One JSON answer's reply by id, through Python (the lines also hold events).
reply() { python3 -c '
import json, sys
want = int(sys.argv[1])
for line in sys.stdin:
    m = json.loads(line)
    if m.get("id") == want:
        if not m.get("ok"): sys.exit("command %d failed: %s" % (want, line.strip()[:400]))
        print(json.dumps(m["reply"])); break
else: sys.exit("no answer %d" % want)' "$1"; }

run_zone() {
  local zone=$1 plain_local=$2
  local home=$tmp/${zone//\//_}; mkdir -p "$home/F"
  ffmpeg -hide_banner -loglevel error -f lavfi -i color=c=red:size=32x32 -frames:v 1 "$home/F/leap.jpg"
  exiftool -q -overwrite_original '-DateTimeOriginal=2024:02:29 23:59:59' "$home/F/leap.jpg"
  ffmpeg -hide_banner -loglevel error -f lavfi -i color=c=blue:size=32x32 -frames:v 1 "$home/F/plain.png"
  TZ=$zone touch -d "$plain_local" "$home/F/plain.png"
  ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc=size=64x48:rate=10 -f lavfi -i sine=frequency=440 \
    -t 3 -c:v libx264 -pix_fmt yuv420p -c:a aac -metadata creation_time=2022-06-18T10:00:00Z "$home/F/film.mp4"
  ffmpeg -hide_banner -loglevel error -f lavfi -i sine=frequency=440 -t 3 "$home/F/ton.wav"
  TZ=$zone touch -d "2023-05-06 07:08:09" "$home/F/ton.wav"

  local out
  out=$(HOME=$home XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache TZ=$zone "$IPC" <<REQ
{"id":1,"cmd":"initialize_app","args":{}}
{"wait_idle":true}
{"id":2,"cmd":"start_import","args":{"path":"$home/F"}}
{"wait_idle":true}
{"id":3,"cmd":"list_time_buckets","args":{}}
{"id":4,"cmd":"list_asset_ids","args":{"query":"* 29.02.2024"}}
{"id":5,"cmd":"list_asset_ids","args":{"query":"* 2024-02-29"}}
{"id":6,"cmd":"list_assets","args":{"offset":0,"limit":10,"query":"","sortOrder":"captured_asc"}}
{"id":7,"cmd":"list_asset_ids","args":{"query":"","timeKey":"2024-02-29"}}
REQ
)
  local ids; ids=$(reply 6 <<<"$out")
  # Ids by name, for the checks and the exports.
  id_of() { python3 -c 'import json,sys; print(next(a["id"] for a in json.loads(sys.argv[1]) if a["filename"]==sys.argv[2]))' "$ids" "$1"; }
  local leap plain film ton
  leap=$(id_of leap.jpg); plain=$(id_of plain.png); film=$(id_of film.mp4); ton=$(id_of ton.wav)

  python3 - "$zone" "$(reply 3 <<<"$out")" "$(reply 4 <<<"$out")" "$(reply 5 <<<"$out")" "$ids" \
            "$(reply 7 <<<"$out")" "$leap" "$plain" "$film" "$plain_local" <<'PY' || fail "$zone"
import calendar, json, os, sys, time
zone, buckets, by_german, by_iso, page, by_day, leap, plain, film, plain_local = sys.argv[1:]
buckets, by_german, by_iso, page, by_day = map(json.loads, (buckets, by_german, by_iso, page, by_day))
leap, plain, film = int(leap), int(plain), int(film)
days = {b["key"]: b["asset_count"] for b in buckets if b["level"] == "day"}
plain_day = plain_local[:10]
want = {}
for day in ("2024-02-29", plain_day, "2022-06-18"): want[day] = want.get(day, 0) + 1
for day, n in want.items():
    assert days.get(day) == n, (zone, day, days)
assert "2024-03-01" not in days or plain_day == "2024-03-01", (zone, days)
assert leap in by_german and leap in by_iso, (zone, by_german, by_iso)
assert (plain in by_german) == (plain_day == "2024-02-29"), (zone, by_german)
assert leap in by_day and (plain in by_day) == (plain_day == "2024-02-29"), (zone, by_day)
rows = {a["id"]: a for a in page}
# Stored as the wall clock counted as if it were UTC.
assert rows[leap]["captured_at"] == calendar.timegm((2024, 2, 29, 23, 59, 59)), rows[leap]
# The container's UTC instant, as this zone's wall clock then.
os.environ["TZ"] = zone; time.tzset()
instant = calendar.timegm((2022, 6, 18, 10, 0, 0))
wall = instant + time.localtime(instant).tm_gmtoff
assert rows[film]["captured_at"] == wall, (zone, rows[film]["captured_at"], wall)
# One order: each asset's wall clock, the capture time as written, else the local file time.
def wall_of(a):
    if a["captured_at"] is not None: return a["captured_at"]
    return a["modified_at"] + time.localtime(a["modified_at"]).tm_gmtoff
order = [a["id"] for a in page]
assert order == sorted(order, key=lambda i: (wall_of(rows[i]), i)), (zone, [(a["filename"], wall_of(a)) for a in page])
PY

  # Region exports of a dated video and of a track without a capture date, and a scaled copy of
  # the undated photo: a dated source's copy takes its capture time, an undated one's stays
  # undated with the source's modification time.
  out=$(HOME=$home XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache TZ=$zone "$IPC" <<REQ
{"id":1,"cmd":"initialize_app","args":{}}
{"wait_idle":true}
{"id":2,"cmd":"export_audio_regions","args":{"assetId":$ton,"regions":[{"start":0.5,"end":1.5,"number":1}],"jobId":"a","reencode":false}}
{"wait_idle":true}
{"id":3,"cmd":"export_video_regions","args":{"assetId":$film,"regions":[{"start":0,"end":2,"number":1}],"jobId":"v","reencode":false,"quality":"high"}}
{"wait_idle":true}
{"id":4,"cmd":"scale_image_asset","args":{"assetId":$plain,"width":16,"height":16}}
{"id":5,"cmd":"list_assets","args":{"offset":0,"limit":20,"query":"","sortOrder":"captured_asc"}}
REQ
)
  reply 2 <<<"$out" >/dev/null && reply 3 <<<"$out" >/dev/null && reply 4 <<<"$out" >/dev/null || fail "$zone exports"
  python3 - "$zone" "$(reply 5 <<<"$out")" "$ton" "$film" "$plain" <<'PY' || fail "$zone derived"
import json, sys
zone, page, ton, film, plain = sys.argv[1], json.loads(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
rows = {a["id"]: a for a in page}
assert len(page) == 7, [a["filename"] for a in page]
derived = [a for a in page if a["id"] > max(ton, film, plain)]
for a in derived:
    source = rows[film if a["filename"].startswith("film.") else plain if a["filename"].startswith("plain-") else ton]
    assert a["captured_at"] == source["captured_at"], (zone, a["filename"], a["captured_at"], source["captured_at"])
    if source["captured_at"] is None:
        assert a["modified_at"] == source["modified_at"], (zone, a["filename"], a["modified_at"], source["modified_at"])
PY
  [[ $(stat -c %Y "$home/F/ton.01_B01.wav") == $(stat -c %Y "$home/F/ton.wav") ]] || fail "$zone region file time"

  # Opened in either zone later, every derived file sits right after its source.
  local other
  for other in Europe/Berlin America/Los_Angeles; do
    out=$(HOME=$home XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache TZ=$other "$IPC" <<REQ
{"id":1,"cmd":"initialize_app","args":{}}
{"wait_idle":true}
{"id":2,"cmd":"list_assets","args":{"offset":0,"limit":20,"query":"","sortOrder":"captured_asc"}}
REQ
)
    python3 - "$zone -> $other" "$(reply 2 <<<"$out")" "$ton" "$film" "$plain" <<'PY' || fail "$zone -> $other beside"
import json, sys
label, page, ton, film, plain = sys.argv[1], json.loads(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
order = [a["id"] for a in page]
names = [a["filename"] for a in page]
for a in page:
    if a["id"] <= max(ton, film, plain): continue
    source = film if a["filename"].startswith("film.") else plain if a["filename"].startswith("plain-") else ton
    assert order.index(a["id"]) == order.index(source) + 1, (label, a["filename"], names)
PY
  done
}

# Berlin: the file's local time lies after the photo's wall clock though its instant lies before;
# Los Angeles: the other way round.
run_zone Europe/Berlin "2024-03-01 00:30:00"
run_zone America/Los_Angeles "2024-02-29 23:00:00"
echo OK
