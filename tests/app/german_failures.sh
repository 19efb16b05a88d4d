#!/usr/bin/env bash
# Failures of the system, the catalogue, the HTTP services, the keyring, ssh, FFmpeg and libvips
# as a user meets them through lumarko-ipc: every answer German, naming its cause, without a
# temporary path or the English words of the layer below.
set -euo pipefail
IPC=${LUMARKO_IPC:?}
[ "$(id -u)" = 0 ] || { echo "runs as root only (it mounts small file systems)"; exit 0; }
source "${LUMARKO_TEST_SUPPORT:?}/script.sh"
mounts=()
on_exit 'for m in "${mounts[@]}"; do umount "$m" 2>/dev/null || true; done'
small_fs() {  # folder size [options]
  mkdir -p "$1"
  mount -t tmpfs -o "size=$2${3:+,$3}" tmpfs "$1" || { echo "cannot mount a tmpfs here; skipped"; exit 0; }
  mounts+=("$1")
}

use_home
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
export XDG_RUNTIME_DIR=$tmp/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
data=$XDG_DATA_HOME/de.tovi.lumarko
db=$data/catalog.sqlite3

full=$tmp/voll ro=$tmp/nurlesen media=$tmp/Medien
small_fs "$full" 2M
small_fs "$ro" 4M
mkdir -p "$media"
ffmpeg -hide_banner -loglevel error -f lavfi -i "sine=frequency=440:duration=1" "$media/ton.wav"
ffmpeg -hide_banner -loglevel error -f lavfi -i "sine=frequency=330:duration=3" -ar 44100 "$full/lang.wav"
ffmpeg -hide_banner -loglevel error -f lavfi -i color=c=red:s=32x16 -frames:v 1 "$ro/foto.jpg"

out=$("$IPC" <<IN
{"id":1,"cmd":"initialize_app","args":{}}
{"wait_idle":true}
{"id":2,"cmd":"start_import","args":{"path":"$media"}}
{"wait_idle":true}
{"id":3,"cmd":"start_import","args":{"path":"$full"}}
{"wait_idle":true}
{"id":4,"cmd":"start_import","args":{"path":"$ro"}}
{"wait_idle":true}
IN
)
id_of() { sqlite3 "$db" "select id from assets where filename='$1'"; }
ton=$(id_of ton.wav) lang=$(id_of lang.wav) foto=$(id_of foto.jpg)
[ -n "$ton" ] && [ -n "$lang" ] && [ -n "$foto" ] || { echo "$out"; fail "import"; }

# The disk fills up, the other folder turns read-only, the presets file is damaged by hand.
dd if=/dev/zero of="$full/fueller" bs=4k 2>/dev/null || true
mount -o remount,ro "$ro"
printf '[{"name": 1, x}]' >"$data/effect-presets.json"
printf 'kein Katalog' >"$tmp/kein-katalog.sqlite3"
closed=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')
export LUMARKO_GEOCODER_URL=http://127.0.0.1:$closed LUMARKO_SONOLINK_URL=http://127.0.0.1:$closed
server="{\"id\":\"nas\",\"name\":\"NAS\",\"enabled\":true,\"host\":\"127.0.0.1\",\"port\":$closed,\"user\":\"anna\",\"ffmpeg\":\"\",\"ffprobe\":\"\",\"mappings\":[{\"localRoot\":\"$media\",\"remoteRoot\":\"/srv\"}],\"analysisEnabled\":false,\"catalogueEnabled\":false,\"analysisRoot\":\"\"}"

out=$("$IPC" 2>"$tmp/log" <<IN
{"id":1,"cmd":"initialize_app","args":{}}
{"wait_idle":true}
{"dialog_answer":"$tmp/fehlt.json"}
{"id":10,"cmd":"import_collection","args":{}}
{"id":11,"cmd":"convert_asset_to_m4a","args":{"assetId":$lang}}
{"wait_idle":true}
{"id":12,"cmd":"rotate_asset","args":{"id":$foto,"direction":"right"}}
{"wait_idle":true}
{"id":13,"cmd":"resolve_location","args":{"query":"Bremen"}}
{"id":14,"cmd":"sonolink_pair","args":{"code":"1234"}}
{"wait_idle":true}
{"id":15,"cmd":"save_openai_api_key","args":{"apiKey":"sk-0123456789abcdefghij"}}
{"id":16,"cmd":"check_remote_video_server","args":{"server":$server}}
{"wait_idle":true}
{"id":17,"cmd":"load_user_effect_presets","args":{}}
{"id":18,"cmd":"create_collection","args":{"name":"Kind","parentId":4242}}
{"id":19,"cmd":"save_audio_markers","args":{"assetId":$ton,"catalogPath":"$tmp/kein-katalog.sqlite3","sourcePath":"$media/ton.wav","markers":[]}}
{"wait_idle":true}
{"id":20,"cmd":"generate_normal_maps","args":{"assetIds":[$ton]}}
{"wait_idle":true}
IN
)

answer() { python3 - "$1" "$2" <<'PY'
import json, sys
want = int(sys.argv[1])
for line in sys.argv[2].splitlines():
    try:
        j = json.loads(line)
    except ValueError:
        continue
    if j.get("id") == want:
        print(json.dumps(j, ensure_ascii=False))
        break
PY
}
english=("No such file" "os error" "constraint" "database" "Failed to connect" "Could not resolve"
         "Cannot autolaunch" "exit code" "VipsForeignLoad" "line 1 column" "Permission denied" "Connection refused"
         "Read-only" "No space" "Error writing" "av_interleaved")
# id | what the answer names (its cause, German)
while IFS='|' read -r id cause; do
  a=$(answer "$id" "$out")
  [ -n "$a" ] || { echo "$out"; fail "no answer $id"; }
  grep -qF "$cause" <<<"$a" || { cat "$tmp/log" >&2; fail "answer $id lacks „$cause“: $a"; }
  for word in "${english[@]}"; do ! grep -qiF "$word" <<<"$a" || fail "answer $id has „$word“: $a"; done
  ! grep -qE '/\.(tmp|m4a-)|\.tmp[A-Za-z0-9]' <<<"$a" || fail "answer $id names a temporary file: $a"
  echo "ok $id: $a"
done <<'TABLE'
10|Datei oder Verzeichnis nicht gefunden (Fehlercode 2)
11|M4A-Konvertierung fehlgeschlagen: Auf dem Gerät ist kein Speicherplatz mehr verfügbar
12|Das Dateisystem ist nur lesbar
13|Ortsdienst nicht erreichbar: Verbindung abgelehnt
14|Sonolink nicht erreichbar: Verbindung abgelehnt
15|Kein Schlüsselbund erreichbar
16|Verbindung abgelehnt
17|„effect-presets.json“ ist beschädigt: Syntaxfehler in Zeile 1, Spalte 14
18|Der angegebene Eintrag wurde im Katalog nicht gefunden
19|Katalogdatei ist keine gültige Datenbank
20|kein bekanntes Bildformat
TABLE

# What the layers below said stays in the log.
grep -qF "No space left on device" "$tmp/log" || fail "FFmpeg's own text is not in the log"
grep -qF "file is not a database" "$tmp/log" || fail "SQLite's own text is not in the log"
