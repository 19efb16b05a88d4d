#!/usr/bin/env bash
# Two cores on one data folder: while core A exports re-encoded video regions, converts to MP4
# and to M4A, turns a large JPEG and adds a catalogue, core B starts on the same catalogue, with
# another TMPDIR, after a cleaner took A's lock files, or where another user made B's private
# temporary folder first. B's start must take nothing from A's running work: every output of A
# is whole and catalogued, the add brings its assets, B answers normally, the catalogue stays
# sound, and both leave nothing in their temporary folders nor a held lock file.
set -euo pipefail
IPC=${LUMARKO_IPC:?}
source "${LUMARKO_TEST_SUPPORT:?}/script.sh"
use_home
export TMPDIR=$tmp/systemp
mkdir -p "$TMPDIR" "$HOME" "$tmp/Medien/Film" "$tmp/bin" "$tmp/anderes" "$tmp/geteilt"
# Another user's folder under the name B's private temporary folder would have (only root can
# give one away).
if [ "$(id -u)" = 0 ]; then
    mkdir -m 0755 "$tmp/geteilt/lumarko-0"
    chown 65534:65534 "$tmp/geteilt/lumarko-0"
fi
media=$tmp/Medien
# FFmpeg reads its inputs at their own pace, so each encode lasts as long as its media and B
# starts while A's FFmpeg writes; a single frame (a thumbnail) is taken at once.
real_ffmpeg=$(command -v ffmpeg)
cat > "$tmp/bin/ffmpeg" <<SH
#!/usr/bin/env bash
case " \$* " in *" -frames:v "*|*" -vframes "*) exec "$real_ffmpeg" "\$@" ;; esac
args=()
for a in "\$@"; do [ "\$a" = -i ] && args+=(-re); args+=("\$a"); done
exec "$real_ffmpeg" "\${args[@]}"
SH
chmod +x "$tmp/bin/ffmpeg"
ffmpeg -v error -nostdin -f lavfi -i testsrc=size=160x120:rate=25:duration=3 -f lavfi -i sine=frequency=220:duration=3 \
    -c:v mpeg4 -g 25 -q:v 5 -c:a flac "$media/Film/clip.mkv"
ffmpeg -v error -nostdin -f lavfi -i sine=frequency=440:duration=3 "$media/ton.flac"
ffmpeg -v error -nostdin -f lavfi -i testsrc2=size=6000x4000 -frames:v 1 -q:v 8 "$media/gross.jpg"

"$IPC" > "$tmp/import.out" 2>&1 <<IN || fail "import: $(cat "$tmp/import.out")"
{"id":1,"cmd":"initialize_app","args":{}}
{"id":2,"cmd":"start_import","args":{"path":"$media","refresh":false}}
{"wait_idle":true}
IN

python3 - "$IPC" "$XDG_DATA_HOME/de.tovi.lumarko/catalog.sqlite3" "$media" "$tmp" <<'PY' || fail "two cores"
import fcntl, glob, json, os, queue, re, sqlite3, subprocess, sys, threading, time

ipc, catalog, media, tmp = sys.argv[1:]
data_dir = os.path.dirname(catalog)

def natural(a, b):
    """The program's file-name order, so that the integrity check can walk the name index."""
    def split(name):
        dot = name.rfind(".")
        return (name, "") if dot <= 0 else (name[:dot], name[dot + 1:])
    def runs(stem):
        return re.findall(r"[0-9]+|[^0-9]+", stem)
    def cmp(x, y):
        return (x > y) - (x < y)
    def stems(x, y):
        if not x or not y:
            return cmp(len(x.encode()), len(y.encode()))
        for rx, ry in zip(runs(x), runs(y)):
            dx, dy = rx[0].isdigit(), ry[0].isdigit()
            if dx and dy:
                sx, sy = rx.lstrip("0") or "0", ry.lstrip("0") or "0"
                c = cmp(len(sx), len(sy)) or cmp(sx, sy) or cmp(len(rx), len(ry))
            elif not dx and not dy:
                c = cmp(rx.lower().encode(), ry.lower().encode())
            else:
                c = cmp(rx[0].lower(), ry[0].lower())
            if c:
                return c
        return cmp(len(x.encode()), len(y.encode()))
    (sa, ea), (sb, eb) = split(a), split(b)
    return stems(sa, sb) or cmp(ea.lower().encode(), eb.lower().encode()) or cmp(a.encode(), b.encode())

def connect():
    c = sqlite3.connect(catalog)
    c.create_collation("NATURAL_FILENAME", natural)
    return c
con = connect()
def asset(name):
    return con.execute("SELECT id FROM assets WHERE filename=?", (name,)).fetchone()[0]
film, song, picture = asset("clip.mkv"), asset("ton.flac"), asset("gross.jpg")
before = {r[0] for r in con.execute("SELECT path FROM assets")}

a = subprocess.Popen([ipc], env=dict(os.environ, PATH=os.environ["TMPDIR"] + "/../bin:" + os.environ["PATH"]), stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
lines, replies = [], {}
got = queue.Queue()
def read():
    for line in a.stdout:
        lines.append(line)
        if line.startswith('{"id":'):
            msg = json.loads(line)
            got.put(msg["id"])
            replies[msg["id"]] = msg
threading.Thread(target=read, daemon=True).start()
def send(msg):
    a.stdin.write(json.dumps(msg) + "\n")
    a.stdin.flush()
def wait_for(ident, limit=120):
    until = time.monotonic() + limit
    while ident not in replies:
        try:
            got.get(timeout=max(0.01, until - time.monotonic()))
        except queue.Empty:
            sys.exit(f"no answer {ident} from A: {''.join(lines[-20:])}")
    return replies[ident]

send({"id": "start", "cmd": "initialize_app", "args": {}})
assert wait_for("start")["ok"], lines
# As if A were adding a catalogue: its copy is A's while A lives, and only a later start alone removes it.
adding = os.path.join(data_dir, "catalog-add.tmp.sqlite3")
def as_if_adding():
    if not os.path.exists(adding):
        with open(adding, "wb") as f:
            f.write(b"A's copy")

# How B starts: beside A, or as the attacks have it.
def take_lock_files():
    """A cleaner removes every lock file it finds, beside the catalogue and in the temporary folder."""
    for p in (glob.glob(os.path.join(data_dir, "running", "*.lock")) +
              glob.glob(os.path.join(os.environ["TMPDIR"], "lumarko-*", "*.lock"))):
        os.remove(p)
conditions = [("another TMPDIR", dict(TMPDIR=os.path.join(tmp, "anderes")), None),
              ("lock files taken", {}, take_lock_files)]
if os.geteuid() == 0:
    conditions.append(("private folder made by another user", dict(TMPDIR=os.path.join(tmp, "geteilt")), None))
def start_b(condition):
    _, env, before = condition
    if before:
        before()
    b = subprocess.run([ipc], input='{"id":1,"cmd":"initialize_app","args":{}}\n{"id":2,"cmd":"catalog_info","args":{}}\n',
                       capture_output=True, text=True, timeout=120, env=dict(os.environ, **env))
    b_replies = [json.loads(l) for l in b.stdout.splitlines() if l.startswith('{"id":')]
    found = []
    if b.returncode != 0 or len(b_replies) != 2 or not all(r["ok"] for r in b_replies):
        found.append(f"B answered {b.returncode} {b.stdout[-800:]} {b.stderr[-400:]}")
    if "Dateiprotokoll" in b.stderr:
        found.append(f"B settled the journal: {b.stderr[-400:]}")
    return found

# Each with the time after which B starts; the turn is over in well under a second, so it runs
# three times with B starting at different moments of it.
operations = [
    ("Video-Bereiche", 1, {"cmd": "export_video_regions", "args": {
        "assetId": film, "jobId": "v", "reencode": True, "quality": "standard",
        "regions": [{"start": 0.0, "end": 0.6, "number": 1}, {"start": 0.6, "end": 1.2, "number": 2},
                    {"start": 1.2, "end": 1.8, "number": 3}]}}),
    ("MP4", 1, {"cmd": "convert_video_to_mp4", "args": {"assetId": film, "quality": "standard"}}),
    ("M4A", 1, {"cmd": "convert_asset_to_m4a", "args": {"assetId": song}}),
] + [("Drehen", delay, {"cmd": "rotate_asset", "args": {"id": picture, "direction": "right"}}) for delay in (0.1, 0.2, 0.3)]
problems = []
for n, (name, delay, op) in enumerate(operations):
    t0 = time.monotonic()
    condition = conditions[n % len(conditions)]
    name = f"{name}, B with {condition[0]}"
    as_if_adding()
    send(dict(op, id=n))
    time.sleep(delay)
    problems += [f"{name}: {p}" for p in start_b(condition)]
    if not os.path.exists(adding):
        problems.append(f"{name}: B removed the catalogue copy A is writing")
    # A's work to its end, then one answer more to be sure that it is over.
    send({"wait_idle": True})
    send({"id": f"after-{n}", "cmd": "catalog_info", "args": {}})
    wait_for(f"after-{n}", 300)
    print(f"{name}: {time.monotonic() - t0:.1f} s", flush=True)
    reply = replies[n]
    if not reply["ok"] or (isinstance(reply["reply"], dict) and reply["reply"].get("error")):
        problems.append(f"{name}: A answered {json.dumps(reply)[:600]}")

# A real add, a catalogue large enough to take a while: B starts once its copy stands, after a
# cleaner took A's lock files, with another TMPDIR.
if os.path.exists(adding):
    os.remove(adding)
picked = os.path.join(tmp, "anderer.sqlite3")
con.execute("VACUUM INTO ?", (picked,))
other = sqlite3.connect(picked)
# Without the index in our own collation, which this connection cannot keep.
other.executescript("DROP INDEX IF EXISTS idx_assets_natural_filename; DELETE FROM assets; "
                    "INSERT INTO roots(path, display_name, last_scan_at) VALUES('/fotos/hinzu', 'hinzu', 0);")
added = 20000
other.executemany("INSERT INTO assets(path, filename, extension, file_size, modified_at, imported_at) VALUES(?, ?, 'jpg', 1, 0, 0)",
                  ((f"/fotos/hinzu/{i:06d}.jpg", f"{i:06d}.jpg") for i in range(added)))
other.commit()
other.close()
t0 = time.monotonic()
send({"dialog_answer": picked})
send({"id": "add", "cmd": "add_catalog", "args": {}})
until = time.monotonic() + 60
while not os.path.exists(adding) and "add" not in replies and time.monotonic() < until:
    time.sleep(0.005)
if "add" in replies:
    problems.append("the add was over before B could start")
problems += [f"Katalog hinzufügen: {p}" for p in start_b(("another TMPDIR", dict(TMPDIR=os.path.join(tmp, "anderes")), take_lock_files))]
reply = wait_for("add", 300)
print(f"Katalog hinzufügen: {time.monotonic() - t0:.1f} s", flush=True)
if not reply["ok"] or reply["reply"].get("assets") != added:
    problems.append(f"Katalog hinzufügen: A answered {json.dumps(reply)[:600]}")
as_if_adding()
a.stdin.close()
a.wait(timeout=120)
subprocess.run([ipc], input='{"id":1,"cmd":"initialize_app","args":{}}\n', capture_output=True, text=True, timeout=120)
if os.path.exists(adding):
    problems.append("a start alone kept a copy that no running core writes")
failures = [l for l in lines if "nicht gefunden" in l or "konnte nicht" in l or '"error"' in l and '"error":null' not in l]
problems += [f"A said: {l.strip()[:400]}" for l in failures]
if a.returncode != 0:
    problems.append(f"A ended with {a.returncode}")

def whole(path):
    r = subprocess.run(["ffmpeg", "-v", "error", "-xerror", "-i", path, "-f", "null", "-"], capture_output=True, text=True)
    return r.returncode == 0 and not r.stderr.strip()
con = connect()
new = {r[0] for r in con.execute("SELECT path FROM assets") if not r[0].startswith("/fotos/hinzu/")} - before
regions = sorted(p for p in new if p.endswith(".mp4") and "_B0" in os.path.basename(p))
mp4 = [p for p in new if p.endswith(".mp4") and p not in regions]
m4a = [p for p in new if p.endswith(".m4a")]
if (len(regions), len(mp4), len(m4a)) != (3, 1, 1):
    problems.append(f"catalogued outputs: {sorted(new)}")
for p in new:
    if not whole(p):
        problems.append(f"not whole: {p}")
on_disk = {os.path.join(d, f) for d, _, fs in os.walk(media) for f in fs}
if on_disk != before | new:
    problems.append(f"files without rows or rows without files: {sorted(on_disk ^ (before | new))}")
size = subprocess.run(["vipsheader", "-f", "width", os.path.join(media, "gross.jpg")], capture_output=True, text=True).stdout.strip()
row = con.execute("SELECT width, height FROM assets WHERE id=?", (picture,)).fetchone()
with open(os.path.join(media, "gross.jpg"), "rb") as f:
    data = f.read()
if size != "4000" or row != (4000, 6000) or not data.rstrip(b"\0").endswith(b"\xff\xd9"):
    problems.append(f"turned picture: width {size}, row {row}, {len(data)} bytes ending {data[-2:].hex()}")
if con.execute("SELECT COUNT(*) FROM file_journal").fetchone()[0]:
    problems.append("journal entries left")
check = con.execute("PRAGMA integrity_check").fetchall()
if check != [("ok",)]:
    problems.append(f"integrity: {check}")
for private in glob.glob(os.path.join(tmp, "*", f"lumarko-{os.geteuid()}*")):
    if os.stat(private).st_uid == os.geteuid() and os.listdir(private):
        problems.append(f"left in the private temporary folder {private}: {os.listdir(private)}")
# The last start's lock file stays, free, for the next start to sweep; none is held.
running = os.path.join(data_dir, "running")
for name in os.listdir(running) if os.path.isdir(running) else []:
    with open(os.path.join(running, name)) as f:
        try:
            fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            problems.append(f"lock file still held: {name}")
for p in problems:
    print("   ", p)
sys.exit(1 if problems else 0)
PY
echo OK
