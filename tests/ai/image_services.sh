#!/usr/bin/env bash
# The retouch and upscale commands end to end: keys in a private keyring, a catalogued photo,
# the OpenAI and Topaz fakes as programs, the results beside the photo.
set -euo pipefail
IPC=${LUMARKO_IPC:?}
FAKE=${LUMARKO_FAKE_SERVICE:?}
source "${LUMARKO_TEST_SUPPORT:?}/script.sh"
pids=()
on_exit 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done'
mkdir -m 0700 "$tmp/run"
use_home
export XDG_RUNTIME_DIR=$tmp/run
mkdir -p "$XDG_DATA_HOME" "$tmp/pics"
unset DISPLAY

ffmpeg -loglevel error -f lavfi -i testsrc=s=800x600:d=1 -frames:v 1 "$tmp/pics/foto.jpg"
ffmpeg -loglevel error -f lavfi -i testsrc=s=1600x1200:d=1 -frames:v 1 "$tmp/result.jpg"
ffmpeg -loglevel error -f lavfi -i testsrc=s=1536x1152:d=1 -frames:v 1 "$tmp/retouched.jpg"
exiftool -q -overwrite_original -DateTimeOriginal="2021:06:05 14:30:00" "$tmp/pics/foto.jpg"
touch -d @1600000000 "$tmp/pics/foto.jpg"

cat >"$tmp/result.json" <<IN
{"routes":[{"path":"/result","body_file":"$tmp/result.jpg","content_type":"image/jpeg"}]}
IN
coproc RESULT { exec "$FAKE" "$tmp/result.json" "$tmp/result.log"; }
pids+=("$RESULT_PID")
read -r result_port <&"${RESULT[0]}"
printf '{"created":1,"data":[{"b64_json":"%s"}]}' "$(base64 -w0 "$tmp/retouched.jpg")" >"$tmp/edit.json"
cat >"$tmp/services.json" <<IN
{"routes":[
 {"path":"/v1/images/edits","body_file":"$tmp/edit.json"},
 {"path":"/image/v1/enhance/async","body":{"process_id":"job-42","eta":30}},
 {"path":"/image/v1/status/job-42","body":{"status":"Completed","progress":100}},
 {"path":"/image/v1/download/job-42","body":{"download_url":"http://127.0.0.1:$result_port/result"}}]}
IN
coproc SERVICES { exec "$FAKE" "$tmp/services.json" "$tmp/services.log"; }
pids+=("$SERVICES_PID")
read -r port <&"${SERVICES[0]}"
export LUMARKO_OPENAI_URL=http://127.0.0.1:$port LUMARKO_TOPAZ_URL=http://127.0.0.1:$port
export IPC tmp
# The steps in the keyring session fail the same way.
export -f fail

dbus-run-session -- bash -euo pipefail -c '
  source "${LUMARKO_TEST_SUPPORT:?}/keyring.sh"; start_keyring
  out=$("$IPC" <<IN
{"id":1,"cmd":"initialize_app","args":{}}
{"wait_idle":true}
{"id":2,"cmd":"upscale_image_with_topaz","args":{"assetId":1}}
{"wait_idle":true}
{"id":3,"cmd":"save_openai_api_key","args":{"apiKey":"sk-0123456789abcdefg"}}
{"id":4,"cmd":"save_topaz_api_key","args":{"apiKey":"topaz-key"}}
{"id":5,"cmd":"start_import","args":{"path":"$tmp/pics","refresh":false}}
{"wait_idle":true}
IN
)
  echo "$out"
  grep -qxF "{\"id\":2,\"ok\":false,\"reply\":\"Kein Topaz-API-Schlüssel im Systemschlüsselbund gespeichert\"}" <<<"$out" || fail "no topaz key"
  id=$(sqlite3 "$XDG_DATA_HOME/de.tovi.lumarko/catalog.sqlite3" "SELECT id FROM assets WHERE filename=\"foto.jpg\"")
  [ -n "$id" ] || fail "photo not catalogued"
  out=$("$IPC" <<IN
{"id":1,"cmd":"initialize_app","args":{}}
{"wait_idle":true}
{"id":2,"cmd":"retouch_images_with_openai","args":{"assetIds":[$id],"instruction":"  Himmel blauer  ","output":{"size":"1536","quality":"high"}}}
{"id":3,"cmd":"upscale_image_with_topaz","args":{"assetId":$id}}
{"id":4,"cmd":"upscale_image_with_topaz","args":{"assetId":$id,"model":"wonder 3.5"}}
IN
)
  echo "$out"
  grep -qE "^\{\"id\":2,\"ok\":true,\"reply\":\{\"path\":\"$tmp/pics/foto.ki.jpg\",\"asset_id\":[0-9]+,\"source_assets\":1,\"width\":1536,\"height\":1152\}\}$" <<<"$out" || fail "retouch reply"
  grep -qE "^\{\"id\":3,\"ok\":true,\"reply\":\{\"path\":\"$tmp/pics/foto-topaz-2x.jpg\",\"asset_id\":[0-9]+,\"source_assets\":1,\"width\":1600,\"height\":1200\}\}$" <<<"$out" || fail "upscale reply"
  grep -qxF "{\"id\":4,\"ok\":false,\"reply\":\"Dieses Topaz-Modell wird nicht unterstützt\"}" <<<"$out" || fail "model"
  events=$(grep -F "\"event\":\"topaz-job-status\"" <<<"$out" | grep -o "\"message\":\"[^\"]*\"" | tr "\n" "|")
  [ "$events" = "\"message\":\"Topaz-Auftrag job-42 angenommen; voraussichtliche Fertigstellung: 30\"|\"message\":\"Topaz-Auftrag job-42: Completed (100 %)\"|\"message\":\"Topaz-Auftrag job-42: Ausgabe gespeichert\"|" ] || fail "events: $events"
'
cmp -s "$tmp/retouched.jpg" "$tmp/pics/foto.ki.jpg" || fail "retouched bytes"
[ "$(exiftool -s3 -DateTimeOriginal "$tmp/pics/foto-topaz-2x.jpg")" = "2021:06:05 14:30:00" ] || fail "date taken"
[ "$(stat -c %Y "$tmp/pics/foto-topaz-2x.jpg")" = 1600000000 ] || fail "modification time"
python3 - "$tmp/services.log" "$tmp/result.log" <<'PY'
import json, sys
edit, upload = None, None
for line in open(sys.argv[1]):
    r = json.loads(line)
    if r["path"] == "/v1/images/edits": edit = r
    if r["path"] == "/image/v1/enhance/async": upload = r
assert edit["authorization"] == "Bearer sk-0123456789abcdefg", edit["authorization"]
got = [(p["name"], p["text"] or p["filename"] + "|" + p["content_type"]) for p in edit["parts"]]
assert got == [("model", "gpt-image-2"), ("prompt", "Himmel blauer"), ("quality", "high"), ("output_format", "jpeg"),
               ("size", "1536x1152"), ("image[]", "foto.jpg|image/jpeg")], got
assert upload["api_key"] == "topaz-key"
got = [(p["name"], p["text"] or p["filename"] + "|" + p["content_type"]) for p in upload["parts"]]
assert got == [("image", "foto.jpg|image/jpeg"), ("model", "Wonder 3.5"), ("output_width", "1600"),
               ("output_height", "1200"), ("output_format", "jpeg")], got
result = [json.loads(l) for l in open(sys.argv[2])]
assert len(result) == 1 and result[0]["api_key"] == "", result
PY
echo OK
