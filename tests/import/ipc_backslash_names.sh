#!/usr/bin/env bash
# lumarko-ipc from outside: a file whose name holds "\" is catalogued under that very name, so
# turning, scaling and trashing it never touch the file its name would spell with "/", and the
# video editor works on a clip with "\" in its name.
set -euo pipefail
IPC=${LUMARKO_IPC:?}
source "${LUMARKO_TEST_SUPPORT:?}/script.sh"
use_home
db=$XDG_DATA_HOME/de.tovi.lumarko/catalog.sqlite3
q() { sqlite3 "$db" "$1"; }
ff() { ffmpeg -nostdin -v error "$@"; }

# The download sits two folders below the home; "x/../../.." from it is the home itself.
dl=$HOME/Downloads/fremd
photos=$HOME/Pictures/Hochzeit
name='x\..\..\..\Pictures\Hochzeit\DSC_0001.jpg'
clip='Urlaub\Tag 1.mp4'
mkdir -p "$dl/x" "$photos"
ff -f lavfi -i color=c=blue:size=24x16 -frames:v 1 "$photos/DSC_0001.jpg"
ff -f lavfi -i color=c=red:size=32x16 -frames:v 1 "$tmp/fremd.jpg"
cp "$tmp/fremd.jpg" "$dl/$name"
ff -f lavfi -i testsrc2=size=64x48:rate=25:duration=2 -c:v libx264 -g 25 -bf 0 -pix_fmt yuv420p "$tmp/clip.mp4"
cp "$tmp/clip.mp4" "$dl/$clip"
own=$(sha256sum < "$photos/DSC_0001.jpg")

"$IPC" >/dev/null <<IN
{"id":1,"cmd":"initialize_app","args":{}}
{"wait_idle":true}
{"id":2,"cmd":"start_import","args":{"path":"$dl"}}
{"wait_idle":true}
IN
[ "$(q "select count(*) from assets where path='$dl/$name' and filename='$name'")" = 1 ] \
  || fail "row of the name with back slashes: $(q 'select path from assets')"
[ "$(q "select count(*) from assets where path like '%/../%'")" = 0 ] || fail "a row names a path through .."
F=$(q "select id from assets where path='$dl/$name'")
V=$(q "select id from assets where path='$dl/$clip'")
[ -n "$V" ] || fail "clip row: $(q 'select path from assets')"

calls() { "$IPC" <<<"{\"id\":0,\"cmd\":\"initialize_app\",\"args\":{}}"$'\n{"wait_idle":true}\n'"$1"; }
ok() { grep -qF "{\"id\":$2,\"ok\":true" <<<"$out" || fail "$1: $out"; }
untouched() {
  [ "$(sha256sum < "$photos/DSC_0001.jpg")" = "$own" ] || fail "$1 changed the user's photo"
  [ "$(ls -A "$photos")" = DSC_0001.jpg ] || fail "$1 wrote beside the user's photo: $(ls -A "$photos")"
}

out=$(calls "{\"id\":1,\"cmd\":\"rotate_asset\",\"args\":{\"id\":$F,\"direction\":\"right\"}}
{\"wait_idle\":true}")
ok "turn" 1
[ "$(vipsheader -f height "$dl/$name")" = 32 ] || fail "the named file was not turned"
untouched "turning"

out=$(calls "{\"id\":2,\"cmd\":\"scale_image_asset\",\"args\":{\"assetId\":$F,\"width\":8,\"height\":16}}")
ok "scale" 2
untouched "scaling"

out=$(calls "{\"id\":3,\"cmd\":\"trash_assets\",\"args\":{\"assetIds\":[$F]}}")
ok "trash" 3
[ ! -e "$dl/$name" ] || fail "the named file is still in its folder"
untouched "trashing"

# The video editor's commands find the clip under its own name.
out=$(calls "{\"id\":4,\"cmd\":\"video_edit_info\",\"args\":{\"assetId\":$V}}
{\"id\":5,\"cmd\":\"video_keyframes\",\"args\":{\"assetId\":$V}}
{\"id\":6,\"cmd\":\"video_cut_plan\",\"args\":{\"assetId\":$V,\"regions\":[[0.2,1.5,1]],\"reencode\":false}}
{\"id\":7,\"cmd\":\"video_filmstrip\",\"args\":{\"assetId\":$V,\"start\":0,\"end\":2}}")
for i in 4 5 6 7; do ok "video command $i" $i; done
grep -qF '"id":4,"ok":true,"reply":{"duration":2.0' <<<"$out" || fail "clip facts: $out"
echo OK
