# Sourced by the desktop window tests after setting LUMARKO: a temporary folder as HOME and
# the XDG folders, removed at exit with the programs the session started, and the session
# itself under its own X server with a window manager.
source "$(dirname "${BASH_SOURCE[0]}")/script.sh"
pids=()
end_programs() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  sleep 0.2
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
}
on_exit end_programs
# What a failure shows after its line; a test may print less of it.
fail_report() { echo "--- trace"; cat "$tmp/trace.jsonl" || true; echo "--- stderr"; cat "$tmp/err.txt" || true; }
need_tools() { for tool in "$@"; do command -v "$tool" >/dev/null || fail "$tool fehlt (scripts/setup)"; done; }

use_home
export XDG_CONFIG_HOME=$tmp/home/config

# Writes the session from the steps on stdin, run as `bash session.sh TMP LUMARKO ARGS...`:
# first the window manager, at the end both programs ended. The steps start the program with
# start_program VAR=VALUE..., which turns the trace on and keeps its output and pid in $tmp.
write_session() {
  {
    cat <<'HEAD'
set -u
tmp=$1; LUMARKO=$2
start_program() {
  env LUMARKO_SHELL_TRACE="$tmp/trace.jsonl" "$@" "$LUMARKO" > "$tmp/out.txt" 2> "$tmp/err.txt" &
  echo $! > "$tmp/lumarko.pid"
}
openbox >/dev/null 2>&1 &
echo $! > "$tmp/openbox.pid"
sleep 1
HEAD
    cat
    cat <<'TAIL'
kill "$(cat "$tmp/lumarko.pid")" 2>/dev/null
kill "$(cat "$tmp/openbox.pid")" 2>/dev/null
TAIL
  } > "$tmp/session.sh"
}

# run_session SECONDS SCREEN ARGS...: the session under xvfb-run, ended after SECONDS; what it
# left running is ended at exit.
run_session() {
  local limit=$1 screen=$2
  shift 2
  timeout "$limit" xvfb-run -a -s "-screen 0 $screen" bash "$tmp/session.sh" "$tmp" "$LUMARKO" "$@" || true
  for f in lumarko openbox; do
    if [ -f "$tmp/$f.pid" ]; then pids+=("$(cat "$tmp/$f.pid")"); fi
  done
}
