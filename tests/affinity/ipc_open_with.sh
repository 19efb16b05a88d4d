#!/usr/bin/env bash
# lumarko-ipc from outside: the desktop's programs for the files' types, default first, and their
# start by the entry's Exec line with each file one argument, never through a shell.
set -euo pipefail
IPC=${LUMARKO_IPC:?}
source "${LUMARKO_TEST_SUPPORT:?}/script.sh"
# Only this test's entries are the desktop's; the MIME database is the system's.
use_home
export XDG_CONFIG_HOME=$tmp/home/config
export XDG_DATA_DIRS=$tmp/share XDG_CONFIG_DIRS=$tmp/etc
apps=$XDG_DATA_HOME/applications
m=$tmp/Bilder
mkdir -p "$apps" "$XDG_CONFIG_HOME" "$tmp/share" "$tmp/etc" "$tmp/calls" "$m"
ln -s /usr/share/mime "$tmp/share/mime"

# Each start writes its arguments, one a line, to a file of its own.
rec=$tmp/bin/rec
mkdir -p "$tmp/bin"
printf '#!/bin/sh\nout=%s/calls/$$\nfor a in "$@"; do printf "%%s\\n" "$a"; done > "$out.tmp"\nmv "$out.tmp" "$out.txt"\n' "$tmp" > "$rec"
chmod +x "$rec"
entry() { printf '[Desktop Entry]\nType=Application\nName=%s\nExec=%s\nMimeType=%s\n%s' "$2" "$3" "$4" "${5:-}" > "$apps/$1.desktop"; }
entry sammler "Sammler" "$rec --von-lumarko %F" "image/jpeg;"
entry einzeln "Einzeln" "\"$rec\" --datei=%f" "image/jpeg;image/png;"
entry terminal "Im Terminal" "$rec %F" "image/jpeg;" "Terminal=true"
entry versteckt "Versteckt" "$rec %F" "image/jpeg;" "NoDisplay=true"
printf '[Default Applications]\nimage/jpeg=einzeln.desktop\n' > "$XDG_CONFIG_HOME/mimeapps.list"

a="$m/Strand; touch weg.jpg"
b="$m/Zwei Wörter \$(touch weg).jpg"
convert -size 8x8 xc:red "$a"
convert -size 8x8 xc:blue "$b"
convert -size 8x8 xc:green "$m/c.png"

"$IPC" >/dev/null <<IN
{"id":1,"cmd":"initialize_app","args":{}}
{"wait_idle":true}
{"id":2,"cmd":"start_import","args":{"path":"$m"}}
{"wait_idle":true}
IN
db=$XDG_DATA_HOME/de.tovi.lumarko/catalog.sqlite3
q() { sqlite3 "$db" "$1"; }
A=$(q "select id from assets where filename like 'Strand%'")
B=$(q "select id from assets where filename like 'Zwei%'")
C=$(q "select id from assets where filename='c.png'")
[ -n "$A" ] && [ -n "$B" ] && [ -n "$C" ] || fail "import"
calls() { "$IPC" <<<"{\"id\":0,\"cmd\":\"initialize_app\",\"args\":{}}"$'\n{"wait_idle":true}\n'"$1"; }
expect() { grep -qxF "$2" <<<"$out" || fail "$1: $out"; }

out=$(calls "{\"id\":1,\"cmd\":\"open_with_apps\",\"args\":{\"ids\":[$A]}}
{\"id\":2,\"cmd\":\"open_with_apps\",\"args\":{\"ids\":[$A,$C]}}
{\"id\":3,\"cmd\":\"open_with_apps\",\"args\":{\"ids\":[$C]}}")
expect "jpeg" '{"id":1,"ok":true,"reply":[{"id":"einzeln.desktop","name":"Einzeln","is_default":true},{"id":"sammler.desktop","name":"Sammler","is_default":false}]}'
expect "jpeg and png" '{"id":2,"ok":true,"reply":[{"id":"einzeln.desktop","name":"Einzeln","is_default":true}]}'
expect "png, no default" '{"id":3,"ok":true,"reply":[{"id":"einzeln.desktop","name":"Einzeln","is_default":false}]}'

started() {
  for _ in $(seq 1 200); do [ "$(ls "$tmp/calls" | grep -c '\.txt$')" -ge "$1" ] && return 0; sleep 0.05; done
  fail "$1 starts expected: $(ls "$tmp/calls")"
}
out=$(calls "{\"id\":1,\"cmd\":\"open_assets_with\",\"args\":{\"ids\":[$A,$B],\"appName\":\"sammler.desktop\",\"collectionId\":null,\"watchOutputs\":false}}")
expect "started" '{"id":1,"ok":true,"reply":null}'
started 1
[ "$(cat "$tmp"/calls/*.txt)" = "--von-lumarko
$a
$b" ] || fail "%F arguments: $(cat "$tmp"/calls/*.txt)"
rm "$tmp"/calls/*

# %f takes one file: one start per file.
out=$(calls "{\"id\":1,\"cmd\":\"open_assets_with\",\"args\":{\"ids\":[$A,$B],\"appName\":\"einzeln.desktop\"}}")
expect "started per file" '{"id":1,"ok":true,"reply":null}'
started 2
[ "$(cat "$tmp"/calls/*.txt | sort)" = "$(printf -- '--datei=%s\n--datei=%s\n' "$a" "$b" | sort)" ] || fail "%f arguments: $(cat "$tmp"/calls/*.txt)"
[ ! -e "$m/weg" ] && [ ! -e weg ] && [ ! -e "$m/weg.jpg" ] || fail "a shell ran"

out=$(calls "{\"id\":1,\"cmd\":\"open_assets_with\",\"args\":{\"ids\":[$A],\"appName\":\"fehlt.desktop\"}}
{\"id\":2,\"cmd\":\"open_with_apps\",\"args\":{\"ids\":[$A,99999]}}")
expect "unknown entry" '{"id":1,"ok":false,"reply":"App konnte nicht gestartet werden: Programmeintrag nicht gefunden: fehlt.desktop"}'
expect "unknown asset" '{"id":2,"ok":false,"reply":"Query returned no rows"}'
echo ok
