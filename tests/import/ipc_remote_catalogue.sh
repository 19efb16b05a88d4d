#!/usr/bin/env bash
# A folder import below a file server with catalogue preparation, over a real sshd: each new
# file's probe, EXIF and preview are prepared on the server, cached here and catalogued from
# there; with the server unreachable both files fail and the message names the server's text.
set -euo pipefail
IPC=${LUMARKO_IPC:?}
SUPPORT=${LUMARKO_TEST_SUPPORT:?}
source "${LUMARKO_TEST_SUPPORT:?}/script.sh"
on_exit '"$SUPPORT/sshd-fixture" stop "$tmp/sshd" >/dev/null 2>&1 || true'
use_home
data=$XDG_DATA_HOME/de.tovi.lumarko
db=$data/catalog.sqlite3
h=$tmp/h
mkdir -p "$h/Fotos" "$tmp/sshd" "$data"
ffmpeg -v error -f lavfi -i color=c=green:s=160x120 -frames:v 1 "$h/Fotos/p.jpg"
exiftool -q -overwrite_original -Make=Lumarko "$h/Fotos/p.jpg"
ffmpeg -v error -f lavfi -i testsrc=s=320x180:d=1 -c:v mpeg4 "$h/Fotos/c.mp4"

port=$("$SUPPORT/sshd-fixture" start "$tmp/sshd" | sed -n 's/^PORT=//p')
export PATH=$tmp/sshd/bin:$PATH
settings() {  # port
    cat >"$data/remote-video-export.json" <<JSON
{"version":2,"servers":[{"id":"nas","name":"NAS","enabled":true,"host":"127.0.0.1","port":$1,"user":"$(id -un)",
"ffmpeg":"","ffprobe":"","mappings":[{"localRoot":"$h","remoteRoot":"$h"}],"analysisEnabled":false,
"catalogueEnabled":true,"analysisRoot":"$h/analysen"}]}
JSON
}
settings "$port"

out=$("$IPC" <<IN
{"id":1,"cmd":"initialize_app","args":{}}
{"wait_idle":true}
{"id":2,"cmd":"start_import","args":{"path":"$h/Fotos"}}
{"wait_idle":true}
{"id":3,"cmd":"import_progress","args":{}}
IN
)
echo "$out" | grep '"id":3'
grep -q '"id":3,"ok":true,"reply":{.*"message":"Import abgeschlossen: 2 neu, 0 unverändert, 0 Fehler; ' <<<"$out" || fail "import message"
[ "$(ls "$data"/catalogue-data/*/catalogue-v1.json | wc -l)" = 2 ] || fail "two catalogue records"
ready=$(grep -l '"state": *"ready"' "$h"/analysen/catalogue-v1/job-*/job.json 2>/dev/null | wc -l)
[ "$ready" = 2 ] || fail "two ready jobs in the catalogue store, found $ready: $(ls -R "$h/analysen")"
[ "$(sqlite3 "$db" "select width || 'x' || height from assets where filename='c.mp4'")" = 320x180 ] || fail "video size"
thumb=$(sqlite3 "$db" "select thumb_path from assets where filename='c.mp4'")
[ -s "$thumb" ] || fail "video thumbnail"
[ "$(sqlite3 "$db" "select camera_make from assets where filename='p.jpg'")" = Lumarko ] || fail "exif from the record"

# Unreachable: a port where nothing listens.
mkdir -p "$h/Neu"; cp "$h/Fotos/p.jpg" "$h/Neu/q.jpg"; cp "$h/Fotos/c.mp4" "$h/Neu/d.mp4"
free=$(/usr/bin/python3 -S -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
settings "$free"
out=$("$IPC" <<IN
{"id":1,"cmd":"initialize_app","args":{}}
{"wait_idle":true}
{"id":2,"cmd":"start_import","args":{"path":"$h/Neu"}}
{"wait_idle":true}
{"id":3,"cmd":"import_progress","args":{}}
IN
)
echo "$out" | grep '"id":3'
grep -q '"message":"Import abgeschlossen: 0 neu, 0 unverändert, 2 Fehler; [^"]* · Dateiserver: [^"]\+"' <<<"$out" || fail "unreachable server"
echo OK
