#!/usr/bin/env bash
# Revealing through a FileManager1 service of our own on a private session bus, which records
# every call it gets.
set -euo pipefail
IPC=${LUMARKO_IPC:?}
source "${LUMARKO_TEST_SUPPORT:?}/script.sh"
use_home
mkdir -p "$HOME"

cat > "$tmp/service.py" <<'PY'
import sys
from gi.repository import Gio, GLib
XML = """<node><interface name="org.freedesktop.FileManager1">
<method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
<method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
</interface></node>"""
log = open(sys.argv[1], "a")
def call(conn, sender, path, iface, method, params, inv):
    uris, startup = params.unpack()
    log.write("%s %r %r\n" % (method, uris, startup)); log.flush()
    inv.return_value(None)
def acquired(conn, name):
    conn.register_object("/org/freedesktop/FileManager1", Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0], call)
def owned(conn, name):
    open(sys.argv[2], "w").close()
Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.FileManager1", 0, acquired, owned, None)
GLib.MainLoop().run()
PY

cat > "$tmp/run.sh" <<'SH'
set -euo pipefail
/usr/bin/python3 "$tmp/service.py" "$tmp/calls" "$tmp/ready" & svc=$!
for _ in $(seq 100); do [ -e "$tmp/ready" ] && break; sleep 0.05; done
[ -e "$tmp/ready" ] || { echo "service did not start" >&2; exit 1; }
"$IPC" <<IN
{"id":1,"cmd":"reveal_folder_in_finder","args":{"path":"$tmp/Ordner mit Leerzeichen & Ä"}}
IN
kill $svc
SH
out=$(tmp=$tmp IPC=$IPC dbus-run-session -- bash "$tmp/run.sh")
echo "$out"
grep -qF '{"id":1,"ok":true,"reply":null}' <<<"$out" || fail "reveal answered: $out"
want="ShowFolders ['file://${tmp// /%20}/Ordner%20mit%20Leerzeichen%20%26%20%C3%84'] ''"
[ "$(cat "$tmp/calls")" = "$want" ] || fail "service got: $(cat "$tmp/calls"), want $want"
echo ok
