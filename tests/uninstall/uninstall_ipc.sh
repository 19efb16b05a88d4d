#!/usr/bin/env bash
# The whole uninstall through lumarko-ipc run from ~/opt in a scratch home: preview with the
# catalogues, hand-over, the helper's moves, its report and the trash as trash-cli reads it.
set -euo pipefail
IPC=${LUMARKO_IPC:?}
source "${LUMARKO_TEST_SUPPORT:?}/script.sh"
root=$tmp
export HOME=$root/home XDG_DATA_HOME=$root/home/.local/share XDG_CACHE_HOME=$root/home/.cache
export XDG_CONFIG_HOME=$root/home/.config TMPDIR=$root/tmp
export PATH=$root/bin:$PATH
data=$XDG_DATA_HOME/de.tovi.lumarko
mkdir -p "$HOME/opt" "$TMPDIR" "$root/bin" "$XDG_CACHE_HOME/lumarko" "$XDG_DATA_HOME/applications" \
  "$HOME/Desktop/Lumarko-Affinity"
case "$HOME" in "$root"/*) ;; *) fail "scratch home outside the scratch folder" ;; esac

cat > "$root/bin/xdg-open" <<IN
#!/bin/sh
printf '%s\n' "\$@" >> "$root/opened.txt"
IN
chmod +x "$root/bin/xdg-open"
cp "$IPC" "$HOME/opt/lumarko-ipc"
cp -r "$(dirname "$IPC")/resources" "$HOME/opt/resources"
echo x > "$XDG_CACHE_HOME/lumarko/x"
echo "[Desktop Entry]" > "$XDG_DATA_HOME/applications/de.tovi.lumarko.desktop"
echo kein > "$HOME/notiz.txt"

# Arguments the helper cannot use stop it before it reads anything.
out=$("$HOME/opt/lumarko-ipc" --internal-uninstall "$root/plan.json" abc)
[ "$out" = '{"messagebox":{"kind":"error","text":"Prozesskennung ungültig","title":"Deinstallation angehalten"}}' ] ||
  fail "bad process id: $out"

coproc IPCP { cd "$HOME" && exec "$HOME/opt/lumarko-ipc"; }
ipc_pid=$IPCP_PID
# Own copies of the pipe ends: bash drops the coprocess's ones once it has ended.
exec {from_ipc}<&"${IPCP[0]}" {to_ipc}>&"${IPCP[1]}"
send() { printf '%s\n' "$1" >&"$to_ipc"; }
reply() {  # the next line answering id $1
  local line
  while IFS= read -r -t 60 line <&"$from_ipc"; do
    case "$line" in "{\"id\":$1,"*) printf '%s\n' "$line"; return 0 ;; esac
  done
  fail "no answer $1"
}
send '{"id":1,"cmd":"initialize_app","args":{}}'
reply 1 >/dev/null
send '{"wait_idle":true}'
send "{\"dialog_answer\":\"$HOME/Kopie.sqlite3\"}"
send '{"id":2,"cmd":"save_catalog","args":{}}'
reply 2 | grep -q '"ok":true' || fail "save_catalog"

send "{\"id\":3,\"cmd\":\"uninstall_plan\",\"args\":{\"catalogs\":true,\"affinity\":false,\"extraCatalogs\":[\"$HOME/notiz.txt\"]}}"
r=$(reply 3)
[ "$r" = "{\"id\":3,\"ok\":false,\"reply\":\"Katalog nicht mehr verfügbar oder ungültig: $HOME/notiz.txt\"}" ] || fail "extra: $r"
send '{"id":4,"cmd":"uninstall_plan","args":{"catalogs":true,"affinity":false,"extraCatalogs":[]}}'
old=$(reply 4 | sed -n 's/.*"token":"\([0-9a-f-]\{36\}\)".*/\1/p')
send '{"id":5,"cmd":"uninstall_plan","args":{"catalogs":true,"affinity":false,"extraCatalogs":[]}}'
plan=$(reply 5)
echo "$plan"
token=$(sed -n 's/.*"token":"\([0-9a-f-]\{36\}\)".*/\1/p' <<<"$plan")
[ -n "$old" ] && [ -n "$token" ] && [ "$old" != "$token" ] || fail "tokens"
for t in "$data" "$HOME/Kopie.sqlite3" "$HOME/opt/lumarko-ipc" "$HOME/opt/resources/Handbuch-Linux.html" \
  "$XDG_CACHE_HOME/lumarko" "$XDG_DATA_HOME/applications/de.tovi.lumarko.desktop"; do
  grep -qF "\"$t\"" <<<"$plan" || fail "target $t"
done
grep -qF "\"$data/" <<<"$plan" && fail "contents of the data folder listed"
grep -qF "\"retained\":[\"$HOME/Desktop/Lumarko-Affinity\"]" <<<"$plan" || fail "retained"
grep -qF "\"empty_directories\":[\"$HOME/opt/resources\",\"$HOME/opt\"]" <<<"$plan" || fail "empty directories"

send "{\"id\":6,\"cmd\":\"uninstall_execute\",\"args\":{\"token\":\"$old\"}}"
[ "$(reply 6)" = '{"id":6,"ok":false,"reply":"Die Vorschau ist veraltet. Bitte erneut öffnen."}' ] || fail "stale token"
# The running core's own run folder is all that may lie there.
left=$(cd "$TMPDIR" && find . -mindepth 1 ! -path "./lumarko-$(id -u)" ! -path "./lumarko-$(id -u)/lumarko-run-*")
[ -z "$left" ] || fail "stale token created files: $left"
send "{\"id\":7,\"cmd\":\"uninstall_execute\",\"args\":{\"token\":\"$token\"}}"
rest=$(timeout 20 cat <&"$from_ipc" || true)
set +e
wait "$ipc_pid"
rc=$?
set -e
[ "$rc" -eq 0 ] || fail "exit code $rc"
[ -z "$rest" ] || fail "answered after the hand-over: $rest"

report=
for _ in $(seq 100); do
  report=$(ls "$TMPDIR"/lumarko-uninstall-*/Ergebnis.txt 2>/dev/null || true)
  [ -n "$report" ] && [ -f "$root/opened.txt" ] && break
  sleep 0.1
done
[ -n "$report" ] || fail "no report within 10 s"
cat "$report"
[ "$(stat -c %a "$(dirname "$report")")" = 700 ] || fail "helper folder mode"
[ "$(head -1 "$report")" = "Lumarko – Deinstallation" ] || fail "head"
for t in "$data" "$HOME/Kopie.sqlite3" "$HOME/opt/lumarko-ipc" "$XDG_CACHE_HOME/lumarko"; do
  grep -qxF "Im Papierkorb: $t" "$report" || fail "report line for $t"
  [ ! -e "$t" ] || fail "$t still there"
done
grep -qxF "0 Pfade konnten nicht verschoben werden." "$report" || fail "summary"
grep -A1 -xF "Bewusst behalten:" "$report" | grep -qxF "$HOME/Desktop/Lumarko-Affinity" || fail "kept"
[ "$(tail -1 "$report")" = "Linux: Die Desktop-Einträge des Programms werden ebenfalls in den Papierkorb verschoben. Programmordner werden nur entfernt, wenn sie anschließend leer sind. Programmdateien in Systemordnern bleiben erhalten." ] || fail "notes last"
[ "$(cat "$root/opened.txt")" = "$report" ] || fail "xdg-open got $(cat "$root/opened.txt")"
[ -d "$HOME/Desktop/Lumarko-Affinity" ] || fail "Affinity folder moved"
[ ! -e "$HOME/opt" ] || fail "~/opt still there"

if command -v trash-list >/dev/null; then
  listed=$(trash-list 2>/dev/null)
  for t in "$data" "$HOME/Kopie.sqlite3" "$HOME/opt/lumarko-ipc" "$HOME/opt/resources" "$HOME/opt" \
    "$XDG_CACHE_HOME/lumarko" "$XDG_DATA_HOME/applications/de.tovi.lumarko.desktop"; do
    grep -q " $t\$" <<<"$listed" || fail "trash-list lacks $t"
  done
fi
echo OK
