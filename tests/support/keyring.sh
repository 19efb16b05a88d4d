# Sourced inside a private D-Bus session: an unlocked gnome-keyring as the Secret Service, kept
# in the foreground so that it ends with the shell that started it.
start_keyring() {
  printf test | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
  keyring_pid=$!
  trap 'kill "$keyring_pid" 2>/dev/null; wait "$keyring_pid" 2>/dev/null || true' EXIT
  for _ in $(seq 600); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true" && return 0
    kill -0 "$keyring_pid" 2>/dev/null || break
    sleep 0.05
  done
  echo "FAIL: gnome-keyring did not start" >&2
  exit 1
}
