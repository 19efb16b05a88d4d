#!/usr/bin/env bash
# lumarko-ui-bridge from outside: a folder imported from outside the home is served through the
# asset route and the media server until then refused; an /invoke is answered while 200 idle and
# 40 slowly sending clients are connected.
set -euo pipefail
source "${LUMARKO_TEST_SUPPORT:?}/script.sh"
source "$LUMARKO_TEST_SUPPORT/bridge.sh"
use_home
mkdir -p "$tmp/home" "$tmp/srv/fotos" "$tmp/elsewhere"
export XDG_CONFIG_HOME=$tmp/home/config
printf 'kein echtes Bild' > "$tmp/srv/fotos/bild.jpg"
head -c 4096 /dev/zero > "$tmp/srv/fotos/clip.mp4"
cp "$tmp/srv/fotos/clip.mp4" "$tmp/elsewhere/clip.mp4"

start_bridge

python3 - "$bridge_first" "$tmp" <<'PY'
import json, socket, sys, threading, time, urllib.parse, urllib.request, urllib.error

info = json.loads(sys.argv[1])
tmp = sys.argv[2]
port, token = info["port"], info["token"]
origin = f"http://127.0.0.1:{port}"

def fail(text):
    print("FAIL:", text, file=sys.stderr)
    sys.exit(1)

def request(path, body=None, headers=None, timeout=10):
    req = urllib.request.Request(origin + path, data=body, headers={"X-Lumarko-Token": token, **(headers or {})})
    try:
        with urllib.request.urlopen(req, timeout=timeout) as r:
            return r.status, r.read()
    except urllib.error.HTTPError as e:
        return e.code, e.read()
    except OSError as e:
        fail(f"{path}: no answer ({e})")

def invoke(cmd, args=None, timeout=10):
    status, body = request("/invoke", json.dumps({"cmd": cmd, "args": args or {}}).encode(),
                           {"Content-Type": "application/json"}, timeout)
    if status != 200:
        fail(f"{cmd}: status {status}")
    return json.loads(body)

def asset(path):
    return request("/asset/" + urllib.parse.quote(path, safe=""))[0]

def media(base, path):
    req = urllib.request.Request(base + urllib.parse.quote(path, safe=""), headers={"Range": "bytes=0-99"})
    try:
        with urllib.request.urlopen(req, timeout=10) as r:
            return r.status
    except urllib.error.HTTPError as e:
        return e.code

outside = f"{tmp}/srv/fotos"
if not invoke("initialize_app")["ok"]:
    fail("initialize_app")
base = invoke("media_server_base")["reply"]
if asset(f"{outside}/bild.jpg") != 403 or media(base, f"{outside}/clip.mp4") != 403:
    fail("outside the scope before the import")
if not invoke("start_import", {"path": outside})["ok"]:
    fail("start_import")
for _ in range(300):
    if not invoke("import_progress")["reply"]["running"]:
        break
    time.sleep(0.1)
status, body = request("/asset/" + urllib.parse.quote(f"{outside}/bild.jpg", safe=""))
if status != 200 or body != b"kein echtes Bild":
    fail(f"picture of the imported folder: {status}")
if media(base, f"{outside}/clip.mp4") != 206:
    fail("video of the imported folder")
if asset(f"{tmp}/elsewhere/clip.mp4") != 403 or media(base, f"{tmp}/elsewhere/clip.mp4") != 403:
    fail("a path outside every root")

# 200 idle connections and 40 that send a request head a byte a second.
idle = [socket.create_connection(("127.0.0.1", port)) for _ in range(200)]
slow = [socket.create_connection(("127.0.0.1", port)) for _ in range(40)]
head = f"GET /journal HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nX-Lumarko-Token: {token}\r\n\r\n".encode()
done = threading.Event()
def dribble():
    for i in range(len(head) - 1):
        for s in slow:
            try:
                s.send(head[i:i + 1])
            except OSError:
                pass
        if done.wait(1):
            return
threading.Thread(target=dribble, daemon=True).start()
time.sleep(1.5)
t0 = time.monotonic()
answer = invoke("catalog_info", timeout=10)
print(f"/invoke beside 200 idle and 40 slow clients: {(time.monotonic() - t0) * 1000:.1f} ms")
done.set()
if not answer["ok"]:
    fail(f"catalog_info: {answer}")
for s in idle + slow:
    s.close()
print("OK")
PY
