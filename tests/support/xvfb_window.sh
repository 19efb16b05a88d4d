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
# A sound client started here must not spawn a sound server of the user's that outlives the test.
printf 'autospawn = no\n' > "$tmp/pulse-client.conf"
export PULSE_CLIENTCONFIG=$tmp/pulse-client.conf

# start_sound_server: a PulseAudio of the test's own with one null sink, "lumarko", the default
# sink of the programs started after it, which reach it through the environment; ended at exit.
# Its sink's monitor, "lumarko.monitor", records what they play.
start_sound_server() {
  need_tools pulseaudio pactl parec
  local run=$tmp/pulse
  mkdir -p "$run" && chmod 700 "$run"
  export XDG_RUNTIME_DIR=$run PULSE_RUNTIME_PATH=$run PULSE_STATE_PATH=$run/state PULSE_SERVER=unix:$run/native
  # As root it warns and runs on; no real-time scheduling, which would ask the system's bus.
  pulseaudio -n --daemonize=no --use-pid-file=no --exit-idle-time=-1 --realtime=no --high-priority=no \
    --log-target=stderr -L "module-native-protocol-unix socket=$run/native auth-anonymous=1" \
    -L "module-null-sink sink_name=lumarko" > "$tmp/pulse.txt" 2>&1 &
  pids+=($!)
  within 20 pactl info >/dev/null 2>&1 || fail "der Tonserver startet nicht: $(grep '^E:' "$tmp/pulse.txt" | tail -3)"
  pactl list short sinks | grep -q '^[0-9]*[[:space:]]lumarko[[:space:]]' || fail "der Tonserver hat keine Senke »lumarko«"
}

# sound_onset FILE: the milliseconds into a recording of raw mono s16le samples at 48 kHz at which
# the tone first sounds (the first 10 ms with an RMS above 500; the tests' sine has about 2900), or
# -1, and the RMS from there on.
sound_onset() {
  python3 - "$1" <<'PY'
import array, math, sys
a = array.array('h')
with open(sys.argv[1], 'rb') as f:
    data = f.read()
a.frombytes(data[:len(data) - len(data) % 2])
if sys.byteorder == 'big':
    a.byteswap()
block = 480
for i in range(0, len(a) - block + 1, block):
    if math.sqrt(sum(x * x for x in a[i:i + block]) / block) > 500:
        rest = a[i:]
        print(i * 1000 // 48000, round(math.sqrt(sum(x * x for x in rest) / len(rest))))
        break
else:
    print(-1, 0)
PY
}

# Writes the session from the steps on stdin, run as `bash session.sh TMP LUMARKO ARGS...`:
# first the window manager, at the end both programs ended. The steps start the program with
# start_program VAR=VALUE..., which turns the trace on and keeps its output and pid in $tmp;
# record_sound FILE SECONDS records the sound server's null sink (start_sound_server) meanwhile.
write_session() {
  {
    cat <<'HEAD'
set -u
tmp=$1; LUMARKO=$2
start_program() {
  env LUMARKO_SHELL_TRACE="$tmp/trace.jsonl" "$@" "$LUMARKO" > "$tmp/out.txt" 2> "$tmp/err.txt" &
  echo $! > "$tmp/lumarko.pid"
}
record_sound() {
  timeout "$2" parec --device=lumarko.monitor --raw --format=s16le --channels=1 --rate=48000 --latency-msec=20 > "$1"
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
