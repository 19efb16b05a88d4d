#!/usr/bin/env bash
# The companion player end to end through lumarko-ipc: pairing with the token in a real Secret
# Service (private D-Bus session with gnome-keyring), playlists pulled onto imported lavfi tracks,
# the collection published back, unpairing; the fake sync service logs every request.
set -euo pipefail
IPC=${LUMARKO_IPC:?} FAKE=${LUMARKO_FAKE_SERVICE:?}
[ -x "${LUMARKO_BUILD:?}/tests/test_sonolink" ] || { echo "FAIL: test_sonolink is not built in $LUMARKO_BUILD" >&2; exit 1; }
source "${LUMARKO_TEST_SUPPORT:?}/script.sh"
fake_pid=
on_exit '[ -n "$fake_pid" ] && kill "$fake_pid" 2>/dev/null'
mkdir -m 0700 "$tmp/run"
use_home
export XDG_RUNTIME_DIR=$tmp/run
mkdir -p "$XDG_DATA_HOME/de.tovi.lumarko"
unset DISPLAY
export LUMARKO_PLAYER_FOLDER=$tmp/player
mkdir -p "$tmp/player/audio/Live Set"
for f in "audio/a.mp3" "audio/Live Set/b.mp3" "audio/c.mp3"; do
  ffmpeg -hide_banner -loglevel error -f lavfi -i sine=frequency=440:duration=0.2 "$tmp/player/$f"
done

doc='{"playlistOrder":[" Abend ","favs"],"tagOrder":{"Abend":["audio/Live%20Set/b.mp3","audio/a.mp3"]},"trackTags":{"audio/a.mp3":["Abend"],"audio/Live%20Set/b.mp3":["Abend"],"audio/c.mp3":["Abend","favs"],"audio/fehlt.mp3":["Abend"]}}'
cat >"$tmp/scenario.json" <<EOF
{"routes": [
  {"path": "/music/sync.php", "when_json": {"action": "pair_claim", "code": "1234"}, "body": {"ok": true, "token": "tok-geheim-4711"}},
  {"path": "/music/sync.php", "when_json": {"action": "pair_claim", "code": "0000"}, "body": {"ok": true}},
  {"path": "/music/sync.php", "when_json": {"action": "pair_claim", "code": "9999"}, "body": {"ok": false}},
  {"path": "/music/sync.php", "when_json": {"action": "pair_claim"}, "status": 502, "content_type": "text/html",
   "body": "<html>Bad Gateway</html>"},
  {"path": "/music/sync.php", "when_json": {"action": "pull"}, "body": {"ok": true, "state": {"revision": 7, "data": $doc}}},
  {"path": "/music/sync.php", "when_json": {"action": "push"}, "body": {"ok": true}},
  {"path": "/music/sync.php", "when_json": {"action": "revoke_current"}, "body": {"ok": true}}
]}
EOF
"$FAKE" "$tmp/scenario.json" "$tmp/log.jsonl" >"$tmp/port" &
fake_pid=$!
for _ in $(seq 100); do [ -s "$tmp/port" ] && break; sleep 0.05; done
export LUMARKO_SONOLINK_URL=http://127.0.0.1:$(head -1 "$tmp/port")
export IPC tmp LUMARKO_BUILD=${LUMARKO_BUILD:?}
# The steps in the keyring session fail the same way.
export -f fail
sync_file=$XDG_DATA_HOME/de.tovi.lumarko/sonolink-sync.json

dbus-run-session -- bash -euo pipefail -c '
  source "${LUMARKO_TEST_SUPPORT:?}/keyring.sh"; start_keyring
  LUMARKO_KEYRING=1 "$LUMARKO_BUILD/tests/test_sonolink" --gtest_filter="Sonolink.Pairing*"
  sync_file=$XDG_DATA_HOME/de.tovi.lumarko/sonolink-sync.json
  ipc() { printf "%s\n" "{\"id\":1,\"cmd\":\"initialize_app\",\"args\":{}}" "{\"wait_idle\":true}" "$@" | "$IPC"; }
  expect() { grep -qxF "$2" <<<"$1" || fail "expected $2"; }
  requests() { wc -l <"$tmp/log.jsonl"; }

  printf "kaputt" >"$sync_file"
  out=$(ipc "{\"id\":2,\"cmd\":\"sonolink_sync_status\",\"args\":{}}" \
            "{\"id\":3,\"cmd\":\"sonolink_pull_playlists\",\"args\":{}}" \
            "{\"id\":4,\"cmd\":\"sonolink_pair\",\"args\":{\"code\":\"  1234  \"}}")
  echo "$out"
  expect "$out" "{\"id\":2,\"ok\":true,\"reply\":{\"connected\":false}}"
  expect "$out" "{\"id\":3,\"ok\":false,\"reply\":\"Sonolink zuerst in den Einstellungen koppeln\"}"
  expect "$out" "{\"id\":4,\"ok\":true,\"reply\":{\"connected\":true}}"
  expect "$(ipc "{\"id\":2,\"cmd\":\"sonolink_sync_status\",\"args\":{}}")" "{\"id\":2,\"ok\":true,\"reply\":{\"connected\":true}}"
  [ "$(requests)" = 1 ] || fail "only the pairing is sent"
  python3 - "$tmp/log.jsonl" <<PY || fail "pairing request"
import json, sys
r = json.loads(open(sys.argv[1]).readline())
assert r["body"] == "{\"action\":\"pair_claim\",\"code\":\"1234\",\"deviceName\":\"Lumarko\"}", r["body"]
assert "x-sync-token" not in r["headers"], r["headers"]
PY
  [ "$(stat -c %a "$sync_file")" = 600 ] || fail "mode $(stat -c %a "$sync_file")"
  if grep -rlF "tok-geheim-4711" "$HOME" --exclude-dir=keyrings; then fail "token in a file"; fi
  cp "$sync_file" "$tmp/paired.json"

  # Failed pairings leave the file; a new process decrypts the token for its requests.
  out=$(ipc "{\"id\":2,\"cmd\":\"start_import\",\"args\":{\"path\":\"$tmp/player\"}}" "{\"wait_idle\":true}" \
            "{\"id\":3,\"cmd\":\"sonolink_pair\",\"args\":{\"code\":\"0000\"}}" \
            "{\"id\":4,\"cmd\":\"sonolink_pair\",\"args\":{\"code\":\"9999\"}}" \
            "{\"id\":5,\"cmd\":\"sonolink_pair\",\"args\":{\"code\":\"5020\"}}" \
            "{\"id\":6,\"cmd\":\"sonolink_pull_playlists\",\"args\":{}}" \
            "{\"id\":7,\"cmd\":\"sonolink_pull_playlists\",\"args\":{}}")
  echo "$out"
  expect "$out" "{\"id\":3,\"ok\":false,\"reply\":\"Sonolink lieferte kein Geräte-Token\"}"
  expect "$out" "{\"id\":4,\"ok\":false,\"reply\":\"Kopplung fehlgeschlagen\"}"
  grep -qF "{\"id\":5,\"ok\":false,\"reply\":\"Ungültige Sonolink-Antwort: " <<<"$out" || fail "html reply"
  cmp -s "$sync_file" "$tmp/paired.json" || fail "failed pairing changed the file"
  expect "$out" "{\"id\":6,\"ok\":true,\"reply\":{\"playlists\":1,\"matched_tracks\":3,\"missing_tracks\":1}}"
  expect "$out" "{\"id\":7,\"ok\":true,\"reply\":{\"playlists\":1,\"matched_tracks\":3,\"missing_tracks\":1}}"
  # The two pulls ran side by side; one set of collections came of them.
  out=$(ipc "{\"id\":8,\"cmd\":\"list_collections\",\"args\":{}}")
  evening=$(python3 - "$out" <<PY
import json, sys
for line in sys.argv[1].splitlines():
    m = json.loads(line)
    if m.get("id") == 8:
        nodes = m["reply"]
        root = [n["id"] for n in nodes if n["name"] == "Sonolink" and n.get("parent_id") is None]
        kids = [n["id"] for n in nodes if n["name"] == "Abend" and n.get("parent_id") == root[0]]
        assert len(nodes) == 2 and len(kids) == 1, nodes
        print(kids[0])
PY
) || fail "collections after two pulls"
  out=$(ipc "{\"id\":2,\"cmd\":\"sonolink_publish_collection\",\"args\":{\"nodeId\":$evening}}")
  echo "$out"
  expect "$out" "{\"id\":2,\"ok\":true,\"reply\":{\"name\":\"Abend\",\"tracks\":3}}"
  python3 - "$tmp/log.jsonl" <<PY || fail "token, pull order or push"
import json, sys
log = [json.loads(l) for l in open(sys.argv[1])]
for r in log:
    claim = json.loads(r["body"])["action"] == "pair_claim"
    assert r["headers"].get("x-sync-token") == (None if claim else "tok-geheim-4711"), r
push = log[-1]["body"]
assert push == ("{\"action\":\"push\",\"baseRevision\":7,\"data\":{\"playlistOrder\":[\"Abend\",\"favs\"],"
                "\"tagOrder\":{\"Abend\":[\"audio/Live%20Set/b.mp3\",\"audio/a.mp3\",\"audio/c.mp3\"]},"
                "\"trackCuePoints\":{},\"trackLoudness\":{},"
                "\"trackTags\":{\"audio/Live%20Set/b.mp3\":[\"Abend\"],\"audio/a.mp3\":[\"Abend\"],"
                "\"audio/c.mp3\":[\"favs\",\"Abend\"]}}}"), push
PY

  out=$(ipc "{\"id\":2,\"cmd\":\"sonolink_unpair\",\"args\":{}}")
  echo "$out"
  expect "$out" "{\"id\":2,\"ok\":true,\"reply\":{\"connected\":false}}"
  expect "$(ipc "{\"id\":2,\"cmd\":\"sonolink_sync_status\",\"args\":{}}")" "{\"id\":2,\"ok\":true,\"reply\":{\"connected\":false}}"
  [ ! -e "$sync_file" ] || fail "file still there"
  tail -1 "$tmp/log.jsonl" | grep -qF "revoke_current" || fail "revoke sent"
  out=$(ipc "{\"id\":2,\"cmd\":\"sonolink_pair\",\"args\":{\"code\":\"1234\"}}")
  expect "$out" "{\"id\":2,\"ok\":true,\"reply\":{\"connected\":true}}"
'

# No D-Bus session at all: the pairing keeps the token in clear, for this user only, and says so.
out=$(env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY "$IPC" <<IN
{"id":1,"cmd":"initialize_app","args":{}}
{"wait_idle":true}
{"id":2,"cmd":"sonolink_pair","args":{"code":"1234"}}
{"id":3,"cmd":"sonolink_sync_status","args":{}}
IN
)
echo "$out"
grep -qxF '{"id":2,"ok":true,"reply":{"connected":true,"note":"Kein Schlüsselbund erreichbar: das Sonolink-Token liegt unverschlüsselt in „sonolink-sync.json“, nur für dieses Benutzerkonto lesbar"}}' <<<"$out" \
  || fail "pairing without keyring"
grep -qxF '{"id":3,"ok":true,"reply":{"connected":true}}' <<<"$out" || fail "paired without keyring"
[ "$(cat "$sync_file")" = '{"token":"tok-geheim-4711"}' ] || fail "plain form $(cat "$sync_file")"
[ "$(stat -c %a "$sync_file")" = 600 ] || fail "mode $(stat -c %a "$sync_file")"

# The service gone: unpairing fails and the computer stays paired.
kill "$fake_pid"; wait "$fake_pid" 2>/dev/null || true; fake_pid=
dbus-run-session -- bash -euo pipefail -c '
  source "${LUMARKO_TEST_SUPPORT:?}/keyring.sh"; start_keyring
  ipc() { printf "%s\n" "{\"id\":1,\"cmd\":\"initialize_app\",\"args\":{}}" "{\"wait_idle\":true}" "$@" | "$IPC"; }
  out=$(ipc "{\"id\":2,\"cmd\":\"sonolink_unpair\",\"args\":{}}")
  echo "$out"
  grep -qF "{\"id\":2,\"ok\":false,\"reply\":\"Sonolink nicht erreichbar: " <<<"$out" || fail "unreachable"
  out=$(ipc "{\"id\":2,\"cmd\":\"sonolink_sync_status\",\"args\":{}}")
  grep -qxF "{\"id\":2,\"ok\":true,\"reply\":{\"connected\":true}}" <<<"$out" || fail "still paired"
'
[ -e "$sync_file" ] || fail "file kept"
echo OK
