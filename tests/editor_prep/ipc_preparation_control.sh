#!/usr/bin/env bash
# lumarko-ipc driven line by line: pausing holds the preparation's FFmpeg child, resuming lets it
# finish, cancelling while paused stops it, a busy window makes the run wait, and leaving the
# program ends a running preparation with its child.
set -euo pipefail
IPC=${LUMARKO_IPC:?}
source "${LUMARKO_TEST_SUPPORT:?}/script.sh"
fail_report() { cat "$tmp/out" 2>/dev/null || true; }
use_home
db=$XDG_DATA_HOME/de.tovi.lumarko/catalog.sqlite3
m=$tmp/Medien
mkdir -p "$m" "$tmp/bin"
ff() { /usr/bin/ffmpeg -nostdin -v error "$@"; }
ff -f lavfi -i testsrc2=size=160x120:rate=10:duration=60 -f lavfi -i sine=d=60 -c:v libx264 -g 50 -pix_fmt yuv420p \
  -c:a aac -shortest "$m/lang.mp4"
cp "$m/lang.mp4" "$m/zwei.mp4"
# The sound decode is read at twice real time, so the waveform of a minute takes about 30 s.
cat > "$tmp/bin/ffmpeg" <<SH
#!/bin/sh
case "\$*" in *s16le*) exec /usr/bin/ffmpeg -readrate 2 "\$@";; esac
exec /usr/bin/ffmpeg "\$@"
SH
chmod +x "$tmp/bin/ffmpeg"
export PATH=$tmp/bin:$PATH

"$IPC" >/dev/null <<IN
{"id":1,"cmd":"initialize_app","args":{}}
{"wait_idle":true}
{"id":2,"cmd":"start_import","args":{"path":"$m"}}
{"wait_idle":true}
IN
V=$(sqlite3 "$db" "select id from assets where filename='lang.mp4'")
W=$(sqlite3 "$db" "select id from assets where filename='zwei.mp4'")
# The facts are read ahead at normal priority: on a loaded machine the preparation's idle-priority
# FFprobe may not get its 20 s, and this test is about the waveform child.
"$IPC" >/dev/null <<IN
{"id":1,"cmd":"initialize_app","args":{}}
{"wait_idle":true}
{"id":2,"cmd":"video_edit_info","args":{"assetId":$V}}
{"id":3,"cmd":"video_edit_info","args":{"assetId":$W}}
{"wait_idle":true}
IN

mkfifo "$tmp/in"
"$IPC" < "$tmp/in" > "$tmp/out" &
ipc=$!
exec 3> "$tmp/in"
on_exit 'exec 3>&- 2>/dev/null || true; wait "$ipc" 2>/dev/null || true'
# Call ids count in a file, so calls made in command substitutions count too.
echo 10 > "$tmp/n"
send() { local n=$(( $(cat "$tmp/n") + 1 )); echo $n > "$tmp/n"; echo "{\"id\":$n,\"cmd\":\"$1\",\"args\":$2}" >&3; }
# Waits up to 5 s for the answer to the last call sent; prints its reply.
answer() {
  local n; n=$(cat "$tmp/n")
  for _ in $(seq 100); do
    line=$(grep -F "{\"id\":$n,\"ok\":" "$tmp/out" || true)
    [ -n "$line" ] && { sed 's/^{"id":[0-9]*,"ok":[a-z]*,"reply":\(.*\)}$/\1/' <<<"$line"; return; }
    sleep 0.05
  done
  fail "no answer to $n"
}
status() { send editor_preparation_status '{}'; answer; }
field() { python3 -c 'import json,sys; print(json.dumps(json.loads(sys.argv[1])[sys.argv[2]]))' "$1" "$2"; }
waveform_pid() { pgrep -f "^/usr/bin/ffmpeg -readrate 2 .*$m/lang.mp4" || true; }
proc_state() { awk '{print $3}' "/proc/$1/stat" 2>/dev/null || echo gone; }
has_child() { [ -n "$(waveform_pid)" ]; }
state_is() { [ "$(proc_state "$1")" = "$2" ]; }
state_not() { [ "$(proc_state "$1")" != "$2" ]; }
status_has() { grep -qF "$1" <<<"$(status)"; }
# Polls a condition every 50 ms for at most $1 seconds.

printf '{"id":1,"cmd":"initialize_app","args":{}}\n{"wait_idle":true}\n' >&3
send prepare_editor_data "{\"assetIds\":[$V]}"
answer >/dev/null
within 10 has_child || fail "no waveform child: $(status)"
pid=$(waveform_pid)

# Pause: the child is held (state T) at the runner's next poll.
send editor_preparation_control '{"action":"pause"}'; answer >/dev/null
within 2 state_is "$pid" T || fail "not held: $(proc_state "$pid")"
[ "$(field "$(status)" paused)" = true ] || fail "paused not shown"
sleep 0.5
[ "$(proc_state "$pid")" = T ] || fail "let go while paused"
# Resume: it goes on.
send editor_preparation_control '{"action":"resume"}'; answer >/dev/null
within 2 state_not "$pid" T || fail "still held"
# A busy window makes the run hold the child too, without the pause flag (a report counts 4 s).
send editor_preparation_activity '{"busy":true}'; answer >/dev/null
within 2 state_is "$pid" T || fail "not held for the busy window"
s=$(status)
[ "$(field "$s" waiting_for_user)" = true ] && [ "$(field "$s" paused)" = false ] || fail "busy: $s"
send editor_preparation_activity '{"busy":false}'; answer >/dev/null
within 2 state_not "$pid" T || fail "still held after idle report"
[ "$(field "$(status)" waiting_for_user)" = false ] || fail "still waiting for the user"

# Cancel while paused: the child goes, the file is not counted, a new selection must wait.
send editor_preparation_control '{"action":"pause"}'; answer >/dev/null
within 2 state_is "$pid" T || fail "not held again"
send editor_preparation_control '{"action":"cancel"}'; answer >/dev/null
send prepare_editor_data "{\"assetIds\":[$W]}"
refused=$(answer)
within 2 state_is "$pid" gone || fail "child left after cancel: $(proc_state "$pid")"
if [ "$refused" != '"Bitte den Abbruch der Vorbereitung abwarten"' ]; then
  # The cancelled run had already ended (a slow machine): the new one is cancelled in turn.
  grep -qF '"running":true' <<<"$refused" || fail "prepare while ending: $refused"
  send editor_preparation_control '{"action":"cancel"}'; answer >/dev/null
fi
within 5 status_has '"stage":"Abgebrochen"' || fail "not ended: $(status)"
s=$(status)
[ "$(field "$s" completed)" = 0 ] && [ "$(field "$s" running)" = false ] || fail "after cancel: $s"

# A fresh run starts at 0 (the pause flag is cleared by it); leaving the program ends it.
within 5 status_has '"running":false' || fail "earlier run still going"
send prepare_editor_data "{\"assetIds\":[$V]}"
s=$(answer)
[ "$(field "$s" completed)" = 0 ] && [ "$(field "$s" total)" = 1 ] || fail "fresh run: $s"
within 10 has_child || fail "no child in the fresh run"
pid=$(waveform_pid)
exec 3>&-
within 5 state_is "$pid" gone || fail "child outlived the program"
wait "$ipc" || fail "lumarko-ipc exit $?"
[ -z "$(pgrep -f "$m/" || true)" ] || fail "children left: $(pgrep -af "$m/")"
echo ok
