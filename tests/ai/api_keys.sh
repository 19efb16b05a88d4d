#!/usr/bin/env bash
# The API keys in a real Secret Service (a private D-Bus session with gnome-keyring, temporary
# HOME and runtime folder), secret-tool as an outside reader; then the same without a session bus.
set -euo pipefail
IPC=${LUMARKO_IPC:?}
source "${LUMARKO_TEST_SUPPORT:?}/script.sh"
mkdir -m 0700 "$tmp/run"
use_home
export XDG_RUNTIME_DIR=$tmp/run
mkdir -p "$XDG_DATA_HOME"
unset DISPLAY
export IPC tmp
# The steps in the keyring session fail the same way.
export -f fail
dbus-run-session -- bash -euo pipefail -c '
  source "${LUMARKO_TEST_SUPPORT:?}/keyring.sh"; start_keyring
  out=$("$IPC" <<IN
{"id":1,"cmd":"initialize_app","args":{}}
{"wait_idle":true}
{"id":2,"cmd":"openai_api_key_configured","args":{}}
{"id":3,"cmd":"save_openai_api_key","args":{"apiKey":"  sk-0123456789abcdefg\n"}}
{"id":4,"cmd":"save_openai_api_key","args":{"apiKey":"sk-0123456789abcdef"}}
{"id":5,"cmd":"save_openai_api_key","args":{"apiKey":"sk-0123456789\u00a0abcdefgh"}}
{"id":6,"cmd":"save_topaz_api_key","args":{"apiKey":"x"}}
{"id":7,"cmd":"save_topaz_api_key","args":{"apiKey":"a b"}}
{"id":8,"cmd":"save_topaz_api_key","args":{"apiKey":"a\tb"}}
IN
)
  echo "$out"
  grep -qxF "{\"id\":2,\"ok\":true,\"reply\":false}" <<<"$out" || fail "nothing stored yet"
  grep -qxF "{\"id\":3,\"ok\":true,\"reply\":null}" <<<"$out" || fail "save openai"
  grep -qxF "{\"id\":4,\"ok\":false,\"reply\":\"Bitte einen gültigen OpenAI-API-Schlüssel eingeben\"}" <<<"$out" || fail "19 bytes"
  grep -qxF "{\"id\":5,\"ok\":false,\"reply\":\"Bitte einen gültigen OpenAI-API-Schlüssel eingeben\"}" <<<"$out" || fail "no-break space"
  grep -qxF "{\"id\":6,\"ok\":true,\"reply\":null}" <<<"$out" || fail "topaz x"
  grep -qxF "{\"id\":7,\"ok\":false,\"reply\":\"Bitte einen gültigen Topaz-API-Schlüssel eingeben\"}" <<<"$out" || fail "topaz space"
  grep -qxF "{\"id\":8,\"ok\":false,\"reply\":\"Bitte einen gültigen Topaz-API-Schlüssel eingeben\"}" <<<"$out" || fail "topaz tab"
  stored=$(secret-tool lookup target de.tovi.lumarko.openai/api-key; echo .)
  [ "$stored" = "sk-0123456789abcdefg." ] || fail "keyring holds \"$stored\""
  [ "$(secret-tool lookup target de.tovi.lumarko.topaz/api-key)" = x ] || fail "topaz in keyring"
  if grep -rlF "sk-0123456789abcdefg" "$HOME" --exclude-dir=keyrings; then fail "key in a file"; fi

  # A new process finds the keys; removing twice is fine; then nothing is stored.
  out=$("$IPC" <<IN
{"id":1,"cmd":"initialize_app","args":{}}
{"wait_idle":true}
{"id":2,"cmd":"openai_api_key_configured","args":{}}
{"id":3,"cmd":"topaz_api_key_configured","args":{}}
{"id":4,"cmd":"remove_openai_api_key","args":{}}
{"id":5,"cmd":"remove_openai_api_key","args":{}}
{"id":6,"cmd":"openai_api_key_configured","args":{}}
{"id":7,"cmd":"test_openai_api_key","args":{}}
{"id":8,"cmd":"list_openai_image_models","args":{}}
IN
)
  echo "$out"
  for line in "{\"id\":2,\"ok\":true,\"reply\":true}" "{\"id\":3,\"ok\":true,\"reply\":true}" \
      "{\"id\":4,\"ok\":true,\"reply\":null}" "{\"id\":5,\"ok\":true,\"reply\":null}" "{\"id\":6,\"ok\":true,\"reply\":false}" \
      "{\"id\":7,\"ok\":false,\"reply\":\"Kein OpenAI-API-Schlüssel im Systemschlüsselbund gespeichert\"}" \
      "{\"id\":8,\"ok\":false,\"reply\":\"Kein OpenAI-API-Schlüssel im Systemschlüsselbund gespeichert\"}"; do
    grep -qxF "$line" <<<"$out" || fail "second process: $line"
  done
  secret-tool lookup target de.tovi.lumarko.openai/api-key && fail "removed key still stored"

  # Stored empty: an error on every call, never "false".
  printf "" | secret-tool store --label=leer target de.tovi.lumarko.topaz/api-key
  out=$("$IPC" <<IN
{"id":1,"cmd":"initialize_app","args":{}}
{"wait_idle":true}
{"id":2,"cmd":"topaz_api_key_configured","args":{}}
{"id":3,"cmd":"topaz_api_key_configured","args":{}}
IN
)
  echo "$out"
  [ "$(grep -cF "\"ok\":false,\"reply\":\"Die gespeicherte API-Anmeldeinformation ist leer\"" <<<"$out")" = 2 ] || fail "empty item"
'

# No session bus: a clear error, nothing written anywhere.
out=$(env -u DBUS_SESSION_BUS_ADDRESS DBUS_SESSION_BUS_ADDRESS=unix:path=$tmp/run/none "$IPC" <<'IN'
{"id":1,"cmd":"initialize_app","args":{}}
{"wait_idle":true}
{"id":2,"cmd":"save_openai_api_key","args":{"apiKey":"sk-0123456789abcdefgh"}}
IN
)
echo "$out"
grep -qF '{"id":2,"ok":false,"reply":"API-Schlüssel konnte nicht im Schlüsselbund gespeichert werden: ' <<<"$out" || fail "no bus"
if grep -rlF "sk-0123456789abcdefgh" "$HOME"; then fail "key in a file"; fi
