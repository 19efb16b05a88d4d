#!/usr/bin/env bash
# lumarko-ipc from outside: the availability commands with and without FFmpeg on PATH.
set -euo pipefail
IPC=${LUMARKO_IPC:?}
source "${LUMARKO_TEST_SUPPORT:?}/script.sh"
use_home "$tmp"

req='{"id":1,"cmd":"missing_media_components","args":{}}
{"id":2,"cmd":"require_ffmpeg","args":{}}'

out=$(PATH=/usr/bin:/bin "$IPC" <<<"$req")
echo "$out"
grep -qxF '{"id":1,"ok":true,"reply":[]}' <<<"$out" || fail "nothing missing"
grep -qxF '{"id":2,"ok":true,"reply":null}' <<<"$out" || fail "ffmpeg runs"

out=$(PATH=/nonexistent "$IPC" <<<"$req")
echo "$out"
grep -qF '{"id":1,"ok":true,"reply":["Funktion nicht verfügbar: ffmpeg\nffmpeg ist nicht installiert oder für Lumarko nicht erreichbar' <<<"$out" || fail "ffmpeg text first"
grep -qF 'Funktion nicht verfügbar: ffprobe\n' <<<"$out" || fail "ffprobe text"
grep -qF '{"id":2,"ok":false,"reply":"Funktion nicht verfügbar: ffmpeg' <<<"$out" || fail "require_ffmpeg"
res=$(dirname "$IPC")/resources
out=$("$IPC" <<<'{"id":3,"cmd":"open_ffmpeg_download","args":{}}')
grep -qxF '{"id":3,"ok":true,"reply":null}' <<<"$out" || fail "download page answered: $out"
grep -qF "{\"opened\":\"file://$res/FFmpeg-Installation.html#linux\"}" <<<"$out" || fail "page opened: $out"
echo OK
