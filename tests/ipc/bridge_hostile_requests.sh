#!/usr/bin/env bash
# lumarko-ui-bridge from outside, against requests no page of its own sends: request heads with
# megabyte lines and malformed or many byte ranges leave its memory where it was; a range that
# names no byte is answered 416; its answers may not be framed; a picture load of another site
# is refused.
set -euo pipefail
source "${LUMARKO_TEST_SUPPORT:?}/script.sh"
source "$LUMARKO_TEST_SUPPORT/bridge.sh"
use_home
mkdir -p "$tmp/home/Bilder"
export XDG_CONFIG_HOME=$tmp/home/config
head -c 1048576 /dev/urandom > "$tmp/home/Bilder/gross.jpg"

start_bridge

python3 - "$bridge_first" "$bridge_pid" "$tmp/home/Bilder/gross.jpg" <<'PY'
import json, socket, sys, threading, time, urllib.parse

info = json.loads(sys.argv[1])
pid, picture = sys.argv[2], sys.argv[3]
port, token = info["port"], info["token"]

def fail(text):
    print("FAIL:", text, file=sys.stderr)
    sys.exit(1)

def rss_mb():
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    fail("no VmRSS")

def exchange(head, read=True):
    """Sends one request head; the status line and headers of the answer (lower-case names)."""
    s = socket.create_connection(("127.0.0.1", port))
    s.settimeout(30)
    got = b""
    try:
        s.sendall(head)
        while read:
            b = s.recv(1 << 16)
            if not b:
                break
            got += b
    except OSError:
        pass
    finally:
        s.close()
    head_text = got.split(b"\r\n\r\n", 1)[0].decode("latin-1")
    lines = head_text.split("\r\n")
    headers = {}
    for l in lines[1:]:
        if ":" in l:
            k, v = l.split(":", 1)
            headers.setdefault(k.strip().lower(), []).append(v.strip())
    status = int(lines[0].split()[1]) if lines[0].startswith("HTTP/") else 0
    return status, headers, got

def request(path, extra=""):
    return (f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nX-Lumarko-Token: {token}\r\n"
            f"Connection: close\r\n{extra}\r\n").encode()

asset = "/asset/" + urllib.parse.quote(picture, safe="")

def in_parallel(head, n=100, rounds=3):
    for _ in range(rounds):
        threads = [threading.Thread(target=exchange, args=(head,)) for _ in range(n)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()

# Ranges: a range naming no byte, one past the end, and the ordinary ones.
for extra, want, content_range in [
    ("Range: bytes=-0\r\n", 416, "bytes */1048576"),
    ("Range: bytes=1048576-\r\n", 416, "bytes */1048576"),
    ("Range: bytes=0-99\r\n", 206, "bytes 0-99/1048576"),
    ("Range: bytes=-100\r\n", 206, "bytes 1048476-1048575/1048576"),
    ("Range: bytes=1048000-2000000\r\n", 206, "bytes 1048000-1048575/1048576"),
    ("Range: bytes=0-0,5-9\r\n", 416, None),
]:
    status, headers, body = exchange(request(asset, extra))
    if status != want:
        fail(f"{extra.strip()}: status {status}, not {want}")
    if content_range and headers.get("content-range") != [content_range]:
        fail(f"{extra.strip()}: Content-Range {headers.get('content-range')}")

# Framing: the page and every other answer say no frame, the page in one merged policy.
status, headers, _ = exchange(request("/index.html"))
if status != 200 or headers.get("x-frame-options") != ["DENY"]:
    fail(f"page: {status} {headers.get('x-frame-options')}")
policies = headers.get("content-security-policy", [])
if len(policies) != 1 or "frame-ancestors 'none'" not in policies[0] or "script-src" not in policies[0]:
    fail(f"page policy: {policies}")
no_token = f"GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\n\r\n".encode()
for what, head in [("picture", request(asset)), ("journal", request("/journal")), ("refusal", no_token)]:
    _, headers, _ = exchange(head)
    if headers.get("x-frame-options") != ["DENY"]:
        fail(f"{what}: no X-Frame-Options")

# Pictures answer their own page and clients that name none, never another site's <img>.
for site, want in [(None, 206), ("same-origin", 206), ("same-site", 403), ("cross-site", 403), ("none", 403)]:
    extra = "Range: bytes=0-9\r\n" + (f"Sec-Fetch-Site: {site}\r\nSec-Fetch-Dest: image\r\n" if site else "")
    status, _, _ = exchange(request(asset, extra))
    if status != want:
        fail(f"asset with Sec-Fetch-Site {site}: {status}, not {want}")

# Memory: settled once with ordinary requests, then the two attacks from many clients at once.
for _ in range(20):
    exchange(request("/index.html"))
    exchange(request(asset, "Range: bytes=0-99\r\n"))
time.sleep(2.5)
before = rss_mb()
t0 = time.monotonic()
in_parallel(request("/index.html", "X-Lang: " + "a" * (1 << 20) + "\r\n"), n=100, rounds=1)
print(f"long lines: {rss_mb():.0f} MB after {time.monotonic() - t0:.1f} s", flush=True)
ranges = ["bytes=" + ",".join(["0-"] * 2700), "bytes=" + ",".join(["0-0"] * 2000), "bytes=" + "1" * 8000 + "-",
          "bytes=" + "0-1, " * 1600 + "x", "bytes=" + "-" * 8000]
for r in ranges:
    in_parallel(request("/index.html", f"Range: {r}\r\n"), n=50, rounds=1)
    in_parallel(request(asset, f"Range: {r}\r\n"), n=50, rounds=1)
print(f"ranges: {rss_mb():.0f} MB after {time.monotonic() - t0:.1f} s", flush=True)
# Freed memory goes back within a second of the last connection; the workers added for the
# burst leave after ten idle seconds.
after = rss_mb()
for _ in range(75):
    if after - before < 40:
        break
    time.sleep(0.2)
    after = rss_mb()
print(f"resident before {before:.0f} MB, after the attacks {after:.0f} MB ({time.monotonic() - t0:.1f} s)")
if after - before >= 40:
    fail(f"memory grew by {after - before:.0f} MB")

# Still serving.
status, _, _ = exchange(request("/index.html"))
if status != 200:
    fail(f"page after the attacks: {status}")
print("OK")
PY
