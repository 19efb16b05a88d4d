#!/usr/bin/env bash
# The desktop program under Xvfb with a window manager: window, full screen, embedded page
# under its policy, asset scope, initialisation and keys (page first, then the menu).
set -euo pipefail
BUILD=${LUMARKO_BUILD:?}
LUMARKO=$BUILD/lumarko-probe
source "${LUMARKO_TEST_SUPPORT:?}/xvfb_window.sh"
need_tools xvfb-run openbox xdotool import

mkdir -p "$HOME"
convert -size 8x8 xc:red "$HOME/inside.png"
convert -size 8x8 xc:red "$tmp/outside.png"

# Without a display the program says why and exits 101.
set +e
DISPLAY= WAYLAND_DISPLAY= "$LUMARKO" 2> "$tmp/nodisplay.txt"
rc=$?
set -e
[ "$rc" -eq 101 ] || fail "exit code without display: $rc"
grep -q '^Fehler beim Starten der Lumarko: ' "$tmp/nodisplay.txt" || fail "start-up error text"

# The internal uninstall mode shows no window; without a display its message goes to stderr.
set +e
DISPLAY= WAYLAND_DISPLAY= timeout 20 "$LUMARKO" --internal-uninstall 2> "$tmp/uninstall.txt"
rc=$?
set -e
[ "$rc" -eq 0 ] || fail "--internal-uninstall ended with $rc"
grep -qxF 'Deinstallation angehalten: Deinstallationsplan fehlt' "$tmp/uninstall.txt" || fail "uninstall mode says nothing"

write_session <<'IN'
start_program LUMARKO_SHELL_PROBE=1 "LUMARKO_SHELL_PROBE_ASSETS=$HOME/inside.png:$tmp/outside.png"
# Generous waits: the first start of the web process is slow on a loaded machine.
for _ in $(seq 1 120); do
  xdotool search --name '^Lumarko$' > "$tmp/windows.txt" 2>/dev/null && break
  sleep 0.5
done
for _ in $(seq 1 120); do
  grep -q '"root_text"' "$tmp/trace.jsonl" 2>/dev/null && break
  sleep 0.5
done
sleep 1
import -window root "$tmp/shot.png" 2>/dev/null
win=$(head -1 "$tmp/windows.txt")
xdotool windowactivate "$win" 2>/dev/null || xdotool windowfocus "$win" 2>/dev/null || true
sleep 0.5
for key in ctrl+shift+s ctrl+shift+e ctrl+shift+i ctrl+f ctrl+z ctrl+a; do
  xdotool key --clearmodifiers "$key"; sleep 0.7
  # Importing a collection opens the file chooser; closing it gives the keys back to the window.
  # It opens in its own time on a busy machine: an Escape before it is there would reach the page,
  # and the chooser would then take the next keys.
  if [ "$key" = ctrl+shift+i ]; then
    for _ in $(seq 1 60); do xdotool search --onlyvisible --name '^Sammlung importieren$' >/dev/null 2>&1 && break; sleep 0.25; done
    xdotool key --clearmodifiers Escape
    for _ in $(seq 1 60); do xdotool search --onlyvisible --name '^Sammlung importieren$' >/dev/null 2>&1 || break; sleep 0.25; done
    xdotool windowactivate "$win" 2>/dev/null || true; sleep 0.3
  fi
done
sleep 1
# The close button asks the page while it lives (a page whose web process ended is loaded again:
# window_walk.sh).
xdotool key --clearmodifiers Escape; sleep 0.3
xdotool key --clearmodifiers alt+F4; sleep 1.5
kill -0 "$(cat "$tmp/lumarko.pid")" 2>/dev/null && echo asked > "$tmp/close1.txt"
IN
run_session 180 1920x1080x24

T=$tmp/trace.jsonl
[ -s "$tmp/windows.txt" ] || fail "no window titled Lumarko"
grep -q '"window_created":"main"' "$T" || fail "window main"
setup_ms=$(grep '"setup":true' "$T" | head -1 | sed 's/^{"ms":\([0-9]*\),.*/\1/')
full_ms=$(grep '"fullscreen":true' "$T" | head -1 | sed 's/^{"ms":\([0-9]*\),.*/\1/')
[ -n "$setup_ms" ] && [ -n "$full_ms" ] || fail "set-up and full screen in the trace"
delay=$((full_ms - setup_ms))
[ "$delay" -ge 200 ] && [ "$delay" -le 5000 ] || fail "full screen $delay ms after set-up"
grep -q '"inline_script_ran":false' "$T" || fail "inline script was not refused"
grep -q '"csp_violation":"script-src' "$T" || fail "no policy violation for the inline script"
grep -q "\"asset\":\"$HOME/inside.png\",\"loaded\":true" "$T" || fail "asset under HOME"
grep -q "\"asset\":\"$tmp/outside.png\",\"loaded\":false" "$T" || fail "asset outside the scope"
grep -q '"command":"initialize_app","ok":true,"reply":null' "$T" || fail "initialize_app from the page"
if "$BUILD/lumarko-ipc" --list-commands | grep -q '^catalog_info .* built$'; then
  grep -q '"root_text":"[^"]*Hauptkatalog' "$T" || fail "catalogue name on the page"
fi
grep -qF '"acl":{"ok":false,"reply":"Command plugin:window|set_title not allowed by ACL"}' "$T" || fail "ACL refusal"
grep -qF '"unknown":{"ok":false,"reply":"Command list_assetz not found"}' "$T" || fail "unknown command"
grep -qF '"malformed":{"ok":false,"reply":"Ungültige Argumente für plugin:window|set_size: ' "$T" || fail "malformed page-side arguments"
grep -qF '"deep":{"ok":false,"reply":"JSON-Text zu tief verschachtelt (mehr als 127 Ebenen)"}' "$T" || fail "deep message"
grep -qF '"navigation_refused":"http://127.0.0.1:8123/fremd"' "$T" || fail "navigation away from the app"
for d in thumbnails previews catalog-caches backups; do [ -d "$XDG_DATA_HOME/de.tovi.lumarko/$d" ] || fail "folder $d"; done
grep -q '"event":"save-catalog-as","payload":null' "$T" || fail "Ctrl+Shift+S did not raise save-catalog-as"
grep -q '"event":"import-collection","payload":null' "$T" || fail "Ctrl+Shift+I did not raise import-collection"
grep -q '"ctrl":true,"keydown":"E","shift":true' "$T" || fail "Ctrl+Shift+E did not reach the page"
grep -q '"event":"export-collection"' "$T" && fail "the menu acted on a key the page took"
for k in f z a; do
  grep -q "\"ctrl\":true,\"keydown\":\"$k\"" "$T" || fail "Ctrl+$k did not reach the page"
done
[ -f "$tmp/close1.txt" ] || fail "the window closed without asking the page"
grep -q '"event":"lumarko://close-requested"' "$T" || fail "the close request did not reach the page"
[ -s "$tmp/shot.png" ] || fail "screenshot"
# The page is drawn: the screenshot is not a single colour.
colours=$(convert "$tmp/shot.png" -format '%k' info:)
[ "$colours" -gt 2 ] || fail "screenshot shows no page ($colours colours)"
echo OK
