#!/usr/bin/env python3
"""Lumarko's worker on a file server: answers one JSON request per run (no arguments) and, started
detached as "work ROOT", works through the queued jobs of that root with FFmpeg and FFprobe.
Standard library only; keeps to Python 3.8 for older servers."""

import base64
import binascii
import errno
import fcntl
import hashlib
import json
import math
import operator
import os
import re
import secrets
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
from array import array
from contextlib import contextmanager
from itertools import islice

FORMAT = "lk-editor-1"
CATALOGUE_FORMAT = "lk-catalogue-1"
CATALOGUE_NAMESPACE = "catalogue-v1"
MAX_FILE = 16000024
MAX_PACKAGE = 20000000
BATCH_LIMIT = 32
LIST_LIMIT = 100
ERROR_LIMIT = 4096
SAMPLE_PIECE = 65536
READ_PIECE = 65536
LOG_LIMIT = 1024 * 1024

STRICT_BASE64_OF_TEXT = sys.version_info >= (3, 11)

ANALYSIS_LIMIT = 21600.0
CATALOGUE_LIMIT = 30.0
BRIGHTNESS_LIMIT = 10.0
VERSION_LIMIT = 15.0
EXIT_WAIT = 30.0
KILL_GRACE = 5.0
MONITOR_INTERVAL = 0.25

PEAKS = 51200
WAVE_RATE = 8000
WAVE_SIZE = 8 + 8 + PEAKS * 4
FRAME_COUNT = 15
MAX_FRAME = 512000
MAX_CUTPOINTS = 2000000

KEY_RE = re.compile(r"[0-9a-f]{64}\Z")
FRAME_RE = re.compile(r"frame-[0-9]+\.jpg\Z", re.ASCII)
PACKAGE_NAMES = ("video-info.json", "waveform.bin", "cutpoints.bin")
JOB_ENTRIES = ("job.json", "manifest.json", "cancel", "result")


class WorkerError(ValueError):
    """A failure with a fixed German text."""


class Interrupted(Exception):
    """A job stopped by its cancel marker or by a termination signal."""


# What a malformed request hears: one fixed German text per kind of fault, never the interpreter's
# own words (exception names, errno texts, decoder positions).
NOT_UTF8 = "Anfrage ist kein gültiger UTF-8-Text"
NOT_JSON = "Anfrage ist kein gültiges JSON"
TOO_DEEP = "Anfrage ist zu tief verschachtelt"
MISSING = "Angabe „%s“ fehlt"
WRONG_TYPE = "Angabe „%s“ muss %s sein"
NOT_BASE64 = "Analysedatei ist kein gültiges Base64"
INCOMPLETE = "Anfrage unvollständig"
FAILED = "Anfrage konnte auf dem Server nicht ausgeführt werden"
MAX_DEPTH = 127
MEMBERS = ("root", "namespace", "action", "source", "expected", "ffmpeg", "ffprobe", "deferStart", "files",
           "sources", "key", "items", "keys")
KINDS = {str: "ein Text", dict: "ein Objekt", list: "eine Liste"}
# Which path a file error concerns, and its cause in plain words.
ROLES = ("Quelle", "Analyseordner", "Auftrag", "Analysedaten", "Serverdatei")
CAUSES = {
    errno.ENOENT: "nicht gefunden",
    errno.ENOTDIR: "nicht gefunden",
    errno.EACCES: "ohne Zugriffsrecht",
    errno.EPERM: "ohne Zugriffsrecht",
    errno.ENAMETOOLONG: "mit zu langem Pfad",
    errno.ELOOP: "mit zu vielen symbolischen Verknüpfungen",
    errno.ENOSPC: "ohne freien Speicherplatz",
    errno.EDQUOT: "ohne freien Speicherplatz",
    errno.EROFS: "schreibgeschützt",
    errno.EISDIR: "ist ein Ordner",
    errno.EEXIST: "ist kein Ordner",
}
UNUSABLE = "nicht nutzbar"
BAD_PATH = "mit ungültigem Pfad"


def fixed_texts():
    """Every text a request can fail with that is not one of the worker's own action texts."""
    texts = {NOT_UTF8, NOT_JSON, TOO_DEEP, NOT_BASE64, INCOMPLETE, FAILED}
    texts.update(MISSING % m for m in MEMBERS)
    texts.update(WRONG_TYPE % (m, k) for m in MEMBERS for k in list(KINDS.values()) + ["eine Liste von Objekten"])
    for role in ROLES:
        texts.update("%s %s" % (role, c) for c in list(CAUSES.values()) + [UNUSABLE, BAD_PATH])
    return texts


def path_error(role, exc):
    if isinstance(exc, OSError):
        return "%s %s" % (role, CAUSES.get(exc.errno, UNUSABLE))
    return "%s %s" % (role, BAD_PATH)


@contextmanager
def unusable(role):
    """File errors inside become the fixed text of `role`; a NUL or a lone surrogate in a path too."""
    try:
        yield
    except WorkerError:
        raise
    except (OSError, ValueError) as exc:
        raise WorkerError(path_error(role, exc)) from None


def member(request, name, kind=None):
    """A required member of the request (or of one batch item), of `kind` when given."""
    if name not in request:
        raise WorkerError(MISSING % name)
    value = request[name]
    if kind is not None and not isinstance(value, kind):
        raise WorkerError(WRONG_TYPE % (name, KINDS[kind]))
    return value


def error_text(exc):
    if isinstance(exc, (WorkerError, Interrupted)):
        text = str(exc)
    elif isinstance(exc, RecursionError):
        text = TOO_DEEP
    elif isinstance(exc, OSError):
        text = path_error("Serverdatei", exc)
    elif isinstance(exc, KeyError):
        text = INCOMPLETE
    else:
        text = FAILED
    return (text or FAILED)[:ERROR_LIMIT]


def nesting_depth(value):
    """How many arrays and objects are open at the deepest point, counted without recursion."""
    deepest, stack = 0, [(value, 1)]
    while stack:
        item, depth = stack.pop()
        if isinstance(item, dict):
            item = list(item.values())
        elif not isinstance(item, list):
            continue
        deepest = max(deepest, depth)
        if depth > MAX_DEPTH:
            break
        stack.extend((v, depth + 1) for v in item if isinstance(v, (dict, list)))
    return deepest


def parse_request(raw):
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError:
        raise WorkerError(NOT_UTF8) from None
    try:
        value = json.loads(text)
    except RecursionError:
        raise WorkerError(TOO_DEEP) from None
    except ValueError:
        raise WorkerError(NOT_JSON) from None
    if nesting_depth(value) > MAX_DEPTH:
        raise WorkerError(TOO_DEEP)
    return value


# ---------------------------------------------------------------- files and JSON

def dumps(value, sort_keys=False):
    return json.dumps(value, separators=(", ", ": "), ensure_ascii=True, allow_nan=False, sort_keys=sort_keys)


def write_atomic(path, data, mode=0o600):
    folder = os.path.dirname(path)
    fd, tmp = tempfile.mkstemp(dir=folder, prefix=".tmp-")
    try:
        with os.fdopen(fd, "wb") as out:
            out.write(data)
            out.flush()
            os.fsync(out.fileno())
        os.chmod(tmp, mode)
        os.replace(tmp, path)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise


def write_json(path, value):
    write_atomic(path, dumps(value).encode("ascii"))


def read_json(path, invalid):
    """A JSON file the worker wrote; undecodable or too deep content fails with `invalid`."""
    with open(path, "rb") as f:
        data = f.read()
    try:
        value = json.loads(data.decode("utf-8"))
    except (ValueError, RecursionError):
        raise WorkerError(invalid) from None
    if nesting_depth(value) > MAX_DEPTH:
        raise WorkerError(invalid)
    return value


def sha256_hex(data):
    return hashlib.sha256(data).hexdigest()


def make_private_dirs(path):
    """Makes every missing folder of `path` with mode 0700 (the umask is not allowed to widen it)."""
    missing = []
    p = path
    while not os.path.isdir(p):
        missing.append(p)
        parent = os.path.dirname(p)
        if parent == p:
            break
        p = parent
    for folder in reversed(missing):
        try:
            os.mkdir(folder, 0o700)
        except FileExistsError:
            if not os.path.isdir(folder):
                raise
            continue
        os.chmod(folder, 0o700)


@contextmanager
def flocked(root, name):
    with open(os.path.join(root, name), "a") as f:
        fcntl.flock(f.fileno(), fcntl.LOCK_EX)
        try:
            yield
        finally:
            fcntl.flock(f.fileno(), fcntl.LOCK_UN)


def remove_tree(path):
    shutil.rmtree(path, ignore_errors=True)


# ---------------------------------------------------------------- identity and records

def sample_hash(path, size):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        h.update(f.read(SAMPLE_PIECE))
        if size > SAMPLE_PIECE:
            f.seek(max(SAMPLE_PIECE, size - SAMPLE_PIECE))
            h.update(f.read(SAMPLE_PIECE))
    return h.hexdigest()


def identity(source):
    if not isinstance(source, str):
        raise WorkerError(WRONG_TYPE % ("source", KINDS[str]))
    if not source:
        raise WorkerError(MISSING % "source")
    with unusable("Quelle"):
        path = os.path.realpath(source)
        st = os.stat(path)
        if not stat.S_ISREG(st.st_mode):
            raise WorkerError("Quelle ist keine Datei")
        return {
            "source": path,
            "size": st.st_size,
            "mtimeNs": st.st_mtime_ns,
            "mtimeSec": st.st_mtime_ns // 1000000000,
            "sample": sample_hash(path, st.st_size),
        }


IDENTITY_MEMBERS = ("source", "size", "mtimeNs", "mtimeSec", "sample")


def same_identity(a, b):
    if not isinstance(a, dict) or not isinstance(b, dict):
        return False
    return all(a.get(m) == b.get(m) for m in IDENTITY_MEMBERS)


def job_key(fmt, ident):
    return sha256_hex((fmt + "\n" + dumps(ident, sort_keys=True)).encode("utf-8"))


def record_path(job_dir):
    return os.path.join(job_dir, "job.json")


def read_record(job_dir):
    record = read_json(record_path(job_dir), "Ungültiger Auftragseintrag")
    if not isinstance(record, dict):
        raise WorkerError("Ungültiger Auftragseintrag")
    return record


def set_status(job_dir, state, stage, percent=0, error=None):
    record = read_record(job_dir)
    record["state"] = state
    record["stage"] = stage
    record["percent"] = int(percent)
    record["error"] = None if error is None else str(error)[:ERROR_LIMIT]
    record["updated"] = time.time()
    write_json(record_path(job_dir), record)
    return record


def cancel_path(job_dir):
    return os.path.join(job_dir, "cancel")


def remove_cancel(job_dir):
    try:
        os.unlink(cancel_path(job_dir))
    except FileNotFoundError:
        pass


def job_dirs(root):
    """Job folders that hold a record (links skipped)."""
    out = []
    for name in sorted(os.listdir(root)):
        if not name.startswith("job-"):
            continue
        path = os.path.join(root, name)
        if os.path.islink(path) or not os.path.isfile(record_path(path)):
            continue
        out.append(path)
    return out


def readable_records(root):
    out = []
    for path in job_dirs(root):
        try:
            out.append((path, read_record(path)))
        except (OSError, ValueError):
            continue
    return out


def created_of(record):
    value = record.get("created", 0)
    return value if isinstance(value, (int, float)) and not isinstance(value, bool) else 0


# ---------------------------------------------------------------- package checks

def valid_wave(data, duration):
    if len(data) != WAVE_SIZE or data[:8] != b"LKWAVE01":
        return False
    stored = struct.unpack_from("<d", data, 8)[0]
    if not math.isfinite(stored) or abs(stored - duration) > 0.001:
        return False
    return peaks_valid(data)


def peaks_valid(data):
    peaks = array("f")
    peaks.frombytes(data[16:])
    if sys.byteorder != "little":
        peaks.byteswap()
    # NaN fails both comparisons, infinities fail the range.
    return all(0.0 <= p <= 1.0 for p in peaks)


def valid_preview_jpeg(data):
    n = len(data)
    if n < 4 or n > MAX_FRAME or data[:2] != b"\xff\xd8" or data[-2:] != b"\xff\xd9":
        return False
    i = 2
    while i + 4 <= n:
        if data[i] != 0xFF:
            return False
        marker = data[i + 1]
        if marker in (0xDA, 0xD9):
            return False
        length = (data[i + 2] << 8) | data[i + 3]
        if length < 2 or i + 2 + length > n:
            return False
        if marker in (0xC0, 0xC1, 0xC2):
            if length < 8:
                return False
            height = (data[i + 5] << 8) | data[i + 6]
            width = (data[i + 7] << 8) | data[i + 8]
            return 0 < width <= 192 and 0 < height <= 108
        i += 2 + length
    return False


def frame_name(index, duration):
    t = (index + 0.5) * duration / FRAME_COUNT
    return "frame-%d.jpg" % int(math.floor(t * 1000 + 0.5))


def allowed_name(name):
    return name in PACKAGE_NAMES or bool(FRAME_RE.match(name))


def finite_number(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool) and math.isfinite(value)


def check_editor_files(files):
    """Content check of a decoded editor package (name -> bytes)."""
    info = None
    if "video-info.json" in files:
        try:
            info = json.loads(files["video-info.json"].decode("utf-8"))
        except (ValueError, RecursionError):
            raise WorkerError("Ungültige Videoangaben") from None
        if not isinstance(info, dict) or nesting_depth(info) > MAX_DEPTH:
            raise WorkerError("Ungültige Videoangaben")
        if not info:
            info = None
    duration = None
    if info is not None:
        duration = info.get("duration")
        width, height = info.get("width"), info.get("height")
        if not (finite_number(duration) and duration > 0 and finite_number(width) and width > 0
                and finite_number(height) and height > 0):
            raise WorkerError("Ungültige Videoangaben")
        try:
            names = [frame_name(i, duration) for i in range(FRAME_COUNT)]
        except OverflowError:
            raise WorkerError("Ungültige Videoangaben") from None
        for name in names:
            frame = files.get(name)
            if frame is None or not valid_preview_jpeg(frame):
                raise WorkerError("Filmstreifen unvollständig oder ungültig")
        cuts = files.get("cutpoints.bin")
        if cuts is None or len(cuts) < 24 or cuts[:8] != b"LKCUTS01" or (len(cuts) - 8) % 8:
            raise WorkerError("Ungültige Schnittpunkte")
        # An array holds the points unboxed. Strictly rising from 0 to the duration keeps every
        # point finite and inside; NaN never compares as rising.
        points = array("d")
        points.frombytes(memoryview(cuts)[8:])
        if sys.byteorder != "little":
            points.byteswap()
        ok = points[0] == 0.0 and points[-1] == duration and all(map(operator.lt, points, islice(points, 1, None)))
        if not ok:
            raise WorkerError("Ungültige Schnittpunktwerte")
    if info is None or info.get("has_audio", True) is True:
        wave = files.get("waveform.bin")
        if wave is None or len(wave) != WAVE_SIZE or wave[:8] != b"LKWAVE01":
            raise WorkerError("Wellenform fehlt oder ist ungültig")
        stored = struct.unpack_from("<d", wave, 8)[0]
        if not (math.isfinite(stored) and stored > 0) or (duration is not None and abs(stored - duration) > 0.001) \
                or not peaks_valid(wave):
            raise WorkerError("Ungültige Wellenformwerte")
    return files


def strict_base64(text):
    # From 3.11 on the strict decoder reads an ASCII text in place, without a copy of it as bytes.
    if STRICT_BASE64_OF_TEXT and text.isascii():
        return binascii.a2b_base64(text, strict_mode=True)
    return base64.b64decode(text.encode("ascii"), validate=True)


def validate_editor_files(package):
    if package is None:
        raise WorkerError(MISSING % "files")
    if not isinstance(package, dict):
        raise WorkerError(WRONG_TYPE % ("files", KINDS[dict]))
    files = {}
    total = 0
    for name, text in package.items():
        if not allowed_name(name):
            raise WorkerError("Unbekannte Analysedatei")
        if not isinstance(text, str):
            raise WorkerError("Unbekannte Analysedatei")
        try:
            data = strict_base64(text)
        except ValueError:
            raise WorkerError(NOT_BASE64) from None
        total += len(data)
        if len(data) > MAX_FILE or total > MAX_PACKAGE:
            raise WorkerError("Analysedaten zu groß")
        files[name] = data
    return check_editor_files(files)


# ---------------------------------------------------------------- requests

def resolve_root(request):
    root = request.get("root") or ""
    if not isinstance(root, str):
        raise WorkerError("Analyseordner muss absolut sein")
    if not root:
        root = os.path.join(os.path.expanduser("~"), ".cache/lumarko/editor-data")
    root = os.path.expanduser(root)
    if not os.path.isabs(root):
        raise WorkerError("Analyseordner muss absolut sein")
    root = os.path.normpath(root)
    with unusable("Analyseordner"):
        make_private_dirs(root)
        if request.get("namespace") == CATALOGUE_NAMESPACE:
            root = os.path.join(root, CATALOGUE_NAMESPACE)
            make_private_dirs(root)
    return root


def checked_key(request):
    key = member(request, "key")
    if not isinstance(key, str) or not KEY_RE.match(key):
        raise WorkerError("Ungültige Auftragskennung")
    return key


def source_job(root, request):
    """Identity check and key of a source-based action."""
    catalogue = request.get("namespace") == CATALOGUE_NAMESPACE
    source = member(request, "source")
    ident = identity(source)
    expected = member(request, "expected")
    if not isinstance(expected, dict):
        raise WorkerError("Lokale Datei und Serverdatei stimmen nicht überein")
    members = ("size", "mtimeSec") if catalogue else ("size", "mtimeSec", "sample")
    if any(expected.get(m) != ident[m] for m in members):
        raise WorkerError("Lokale Datei und Serverdatei stimmen nicht überein")
    key = job_key(CATALOGUE_FORMAT if catalogue else FORMAT, ident)
    return ident, key, os.path.join(root, "job-" + key)


def requested_path(source):
    return source if os.path.isabs(source) else os.path.abspath(source)


def optional_text(request, name):
    value = request.get(name) or ""
    if not isinstance(value, str):
        raise WorkerError(WRONG_TYPE % (name, KINDS[str]))
    return value


def submit(root, request):
    ident, key, job_dir = source_job(root, request)
    catalogue = request.get("namespace") == CATALOGUE_NAMESPACE
    with flocked(root, "submit.lock"):
        if not os.path.isdir(job_dir):
            stage = os.path.join(root, ".job-" + secrets.token_hex(8))
            os.mkdir(stage, 0o700)
            try:
                now = time.time()
                write_json(record_path(stage), {
                    "key": key, "identity": ident,
                    "format": CATALOGUE_FORMAT if catalogue else FORMAT,
                    "state": "queued", "stage": "Wartet", "percent": 0,
                    "created": now, "updated": now,
                    "ffmpeg": optional_text(request, "ffmpeg"), "ffprobe": optional_text(request, "ffprobe"),
                    "error": None, "requested": requested_path(request["source"]),
                })
                os.rename(stage, job_dir)
            except BaseException:
                remove_tree(stage)
                raise
        record = read_record(job_dir)
        if record.get("state") == "ready" and not catalogue:
            try:
                fetch(job_dir)
            except (WorkerError, OSError, KeyError, ValueError, TypeError):
                record["repair"] = True
                write_json(record_path(job_dir), record)
                record = set_status(job_dir, "failed", "Unvollständige Analyse ergänzen")
        if record.get("state") in ("failed", "cancelled"):
            remove_cancel(job_dir)
            record = set_status(job_dir, "queued", "Erneut vorgemerkt")
    if request.get("deferStart") is not True:
        start_worker(root)
    return record


def lookup(root, request):
    _, _, job_dir = source_job(root, request)
    if not os.path.isfile(record_path(job_dir)):
        return None
    return read_record(job_dir)


def fetch(job_dir):
    record = read_record(job_dir)
    fmt = record.get("format")
    if record.get("state") != "ready" or fmt not in (FORMAT, CATALOGUE_FORMAT):
        raise WorkerError("Analyse noch nicht fertig oder inkompatibel")
    ident = record.get("identity") or {}
    if not same_identity(identity(ident.get("source")), ident):
        raise WorkerError("Serverdatei inzwischen geändert")
    with unusable("Analysedaten"):
        manifest = read_json(os.path.join(job_dir, "manifest.json"), "Analysedaten beschädigt oder zu groß")
    if not isinstance(manifest, dict):
        raise WorkerError("Analysedaten beschädigt oder zu groß")
    files = {}
    total = 0
    for name, digest in manifest.items():
        if "/" in name or "\\" in name or name.startswith("."):
            raise WorkerError("Ungültiger Ergebnisname")
        path = os.path.join(job_dir, "result", name)
        with unusable("Analysedaten"), open(path, "rb") as f:
            data = f.read(MAX_FILE + 1)
        total += len(data)
        if len(data) > MAX_FILE or total > MAX_PACKAGE or sha256_hex(data) != digest:
            raise WorkerError("Analysedaten beschädigt oder zu groß")
        files[name] = data
    if fmt == FORMAT:
        check_editor_files(files)
    return {"job": record, "files": {n: base64.b64encode(d).decode("ascii") for n, d in files.items()}}


def key_job(root, request):
    key = checked_key(request)
    job_dir = os.path.join(root, "job-" + key)
    with unusable("Auftrag"):
        return job_dir, read_record(job_dir)


def repair(root, job_dir, record):
    if record.get("format") != FORMAT:
        raise WorkerError("Kein Editoranalyseauftrag")
    with flocked(root, "submit.lock"):
        record = read_record(job_dir)
        ident = record.get("identity") or {}
        if not same_identity(identity(ident.get("source")), ident):
            raise WorkerError("Serverdatei inzwischen geändert")
        if record.get("state") not in ("running", "queued"):
            remove_cancel(job_dir)
            record["repair"] = True
            write_json(record_path(job_dir), record)
            record = set_status(job_dir, "queued", "Filmstreifen ergänzen")
    start_worker(root)
    return record


def cancel(root, job_dir):
    with flocked(root, "submit.lock"):
        record = read_record(job_dir)
        if record.get("state") in ("queued", "running"):
            write_atomic(cancel_path(job_dir), b"cancel")
            if record.get("state") == "queued":
                set_status(job_dir, "cancelled", "Abgebrochen")
    return True


def list_jobs(root, request):
    start_worker(root)
    sources = request.get("sources") or []
    if not isinstance(sources, list):
        raise WorkerError(WRONG_TYPE % ("sources", KINDS[list]))
    wanted = set(s for s in sources if isinstance(s, str))
    records = [r for _, r in readable_records(root)]
    records.sort(key=lambda r: (created_of(r), str(r.get("key", ""))), reverse=True)
    out = []
    for position, record in enumerate(records):
        ident = record.get("identity") if isinstance(record.get("identity"), dict) else {}
        if position < LIST_LIMIT or ident.get("source") in wanted or record.get("requested") in wanted \
                or record.get("state") in ("queued", "running", "failed"):
            out.append(record)
    return out


def batch_list(request, name):
    items = member(request, name, list)
    if len(items) > BATCH_LIMIT:
        raise WorkerError("Katalogpaket zu groß")
    return items


def submit_catalogue_batch(root, request):
    items = batch_list(request, "items")
    out = []
    for item in items:
        source = item.get("source") if isinstance(item, dict) else None
        try:
            if not isinstance(item, dict):
                raise WorkerError(WRONG_TYPE % ("items", "eine Liste von Objekten"))
            sub = dict(request)
            sub["source"] = member(item, "source")
            sub["expected"] = member(item, "expected")
            sub["deferStart"] = True
            out.append({"source": source, "job": submit(root, sub)})
        except Exception as exc:
            out.append({"source": source, "error": error_text(exc)})
    start_worker(root)
    return out


def status_catalogue_batch(root, request):
    keys = batch_list(request, "keys")
    start_worker(root)
    out = []
    for key in keys:
        _, record = key_job(root, {"key": key})
        out.append(record)
    return out


def check(root):
    probe = os.path.join(root, ".probe-" + secrets.token_hex(8))
    write_atomic(probe, b"check")
    os.unlink(probe)
    return {"python": sys.version.split()[0], "root": root}


def request(req):
    if not isinstance(req, dict):
        raise WorkerError("Ungültige Anfrage")
    root = resolve_root(req)
    action = member(req, "action")
    # File errors that no step named more closely concern the job store.
    with unusable("Analyseordner"):
        return dispatch(root, req, action)


def dispatch(root, req, action):
    if action in ("status", "repair", "cancel", "fetch"):
        job_dir, record = key_job(root, req)
        if action == "status":
            if req.get("deferStart") is not True:
                start_worker(root)
            return record
        if action == "repair":
            return repair(root, job_dir, record)
        if action == "cancel":
            return cancel(root, job_dir)
        return fetch(job_dir)
    if action == "check":
        return check(root)
    if action == "submit":
        return submit(root, req)
    if action == "lookup":
        return lookup(root, req)
    if action == "publish":
        ident, key, job_dir = source_job(root, req)
        return publish_editor(root, job_dir, req, ident, key)
    if action == "list":
        return list_jobs(root, req)
    if action == "submit_catalogue_batch":
        return submit_catalogue_batch(root, req)
    if action == "status_catalogue_batch":
        return status_catalogue_batch(root, req)
    if action == "cleanup":
        keys = req.get("keys") or []
        if not isinstance(keys, list):
            raise WorkerError(WRONG_TYPE % ("keys", KINDS[list]))
        return obsolete_editor_jobs(root, set(k for k in keys if isinstance(k, str)))
    raise WorkerError("Unbekannter Analysebefehl")


# ---------------------------------------------------------------- publish and clean-up

def publish_editor(root, job_dir, req, ident, key):
    files = validate_editor_files(req.get("files"))
    with flocked(root, "submit.lock"):
        if os.path.isdir(job_dir):
            try:
                current = read_record(job_dir)
            except (OSError, ValueError):
                current = None
            if current is not None and current.get("state") in ("ready", "running"):
                return current
        stage_name = ".publish-" + secrets.token_hex(8)
        stage = os.path.join(root, stage_name)
        os.mkdir(stage, 0o700)
        try:
            os.mkdir(os.path.join(stage, "result"), 0o700)
            for name, data in files.items():
                write_atomic(os.path.join(stage, "result", name), data)
            write_json(os.path.join(stage, "manifest.json"), {n: sha256_hex(d) for n, d in files.items()})
            now = time.time()
            record = {
                "key": key, "identity": ident, "format": FORMAT, "state": "ready", "stage": "Synchronisiert",
                "percent": 100, "created": now, "updated": now, "ffmpeg": "", "ffprobe": "", "error": None,
                "requested": requested_path(req["source"]),
            }
            write_json(record_path(stage), record)
            if not same_identity(identity(req["source"]), ident):
                raise WorkerError("Quelldatei während Synchronisierung geändert")
            if os.path.lexists(job_dir):
                os.rename(job_dir, os.path.join(root, ".previous-" + os.path.basename(job_dir) + "-" + stage_name))
            os.rename(stage, job_dir)
        except BaseException:
            remove_tree(stage)
            raise
    return record


def below(path, folder):
    folder = folder.rstrip("/")
    return bool(folder) and path.startswith(folder + "/")


def source_volume_online(path):
    parts = [p for p in path.split("/") if p]
    if not path.startswith("/"):
        return False
    # Removable volumes: online only while their folder is a mount point.
    for prefix, depth in ((["Volumes"], 1), (["media"], 2), (["run", "media"], 2), (["mnt"], 1)):
        if parts[:len(prefix)] == prefix:
            volume = len(prefix) + depth
            if len(parts) <= volume:
                return False
            return os.path.ismount("/" + "/".join(parts[:volume]))
    homes = [os.path.expanduser("~"), "/private/tmp", "/tmp", os.path.realpath(tempfile.gettempdir())]
    return any(below(path, h) for h in homes)


def folder_bytes(job_dir):
    total = 0
    for base in (job_dir, os.path.join(job_dir, "result")):
        for name in os.listdir(base):
            st = os.lstat(os.path.join(base, name))
            if stat.S_ISREG(st.st_mode):
                total += st.st_size
    return total


def removable_layout(job_dir):
    for name in os.listdir(job_dir):
        path = os.path.join(job_dir, name)
        if name not in JOB_ENTRIES or os.path.islink(path):
            return False
    result = os.path.join(job_dir, "result")
    if not os.path.isdir(result):
        return True
    for name in os.listdir(result):
        st = os.lstat(os.path.join(result, name))
        if not stat.S_ISREG(st.st_mode) or not allowed_name(name):
            return False
    return True


def still_intact(job_dir, record):
    try:
        ident = record["identity"]
        if not same_identity(identity(ident["source"]), ident):
            return False
        fetch(job_dir)
        return True
    except (WorkerError, OSError, KeyError, ValueError, TypeError):
        return False


def obsolete_editor_jobs(root, keys):
    items, deleted = [], []
    with flocked(root, "submit.lock"):
        ready = []
        for job_dir, record in readable_records(root):
            ident = record.get("identity")
            if record.get("format") == FORMAT and record.get("state") == "ready" and isinstance(ident, dict) \
                    and isinstance(ident.get("source"), str):
                ready.append((job_dir, record))
        for job_dir, record in ready:
            ident = record["identity"]
            source = ident["source"]
            if os.path.lexists(source) or not source_volume_online(source):
                continue
            matches = []
            for other_dir, other in ready:
                oid = other["identity"]
                if other_dir == job_dir or os.path.basename(oid["source"]) != os.path.basename(source):
                    continue
                if any(oid.get(m) != ident.get(m) for m in ("size", "mtimeSec", "sample")):
                    continue
                if still_intact(other_dir, other):
                    matches.append((other_dir, other))
            if len(matches) != 1 or not removable_layout(job_dir):
                continue
            match_dir, match = matches[0]
            item = {"key": record.get("key"), "source": source, "replacement": match["identity"]["source"],
                    "bytes": folder_bytes(job_dir)}
            items.append(item)
            if item["key"] in keys and not os.path.lexists(source) and still_intact(match_dir, match):
                shutil.rmtree(job_dir)
                deleted.append(item)
    return {"items": items, "deleted": deleted}


# ---------------------------------------------------------------- the detached worker

def script_bytes():
    with open(os.path.abspath(__file__), "rb") as f:
        return f.read()


def read_nofollow(path):
    try:
        fd = os.open(path, os.O_RDONLY | getattr(os, "O_NOFOLLOW", 0))
    except OSError:
        return None
    with os.fdopen(fd, "rb") as f:
        return f.read()


def rotate_log(root):
    log = os.path.join(root, "worker.log")
    try:
        if os.lstat(log).st_size > LOG_LIMIT:
            os.replace(log, log + ".1")
    except FileNotFoundError:
        pass


def start_worker(root):
    data = script_bytes()
    digest = sha256_hex(data)
    copy = os.path.join(root, "worker-" + digest[:16] + ".py")
    # Whoever can write the root (or a half-written copy) must not decide what runs.
    existing = read_nofollow(copy)
    if existing is None or sha256_hex(existing) != digest:
        write_atomic(copy, data)
    rotate_log(root)
    log = os.open(os.path.join(root, "worker.log"), os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o600)
    try:
        with open(os.devnull, "rb") as null:
            subprocess.Popen([sys.executable, copy, "work", root], stdin=null, stdout=log, stderr=log,
                             close_fds=True, start_new_session=True, cwd=root)
    finally:
        os.close(log)


def log_line(text):
    sys.stdout.write("%s %s\n" % (time.strftime("%Y-%m-%d %H:%M:%S"), text))
    sys.stdout.flush()


def worker(root):
    lock = open(os.path.join(root, "worker.lock"), "a")
    try:
        fcntl.flock(lock.fileno(), fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        lock.close()
        return
    try:
        os.nice(10)
    except OSError:
        pass
    with flocked(root, "submit.lock"):
        for job_dir, record in readable_records(root):
            if record.get("state") == "running":
                set_status(job_dir, "queued", "Nach Unterbrechung erneut vorgemerkt")
    while True:
        with flocked(root, "submit.lock"):
            queued = [(created_of(r), d, r) for d, r in readable_records(root) if r.get("state") == "queued"]
            if not queued:
                # Released under the submit lock: a concurrent submit either is seen here or
                # its new worker process gets the lock.
                lock.close()
                return
            queued.sort(key=lambda q: (q[0], q[1]))
            _, job_dir, record = queued[0]
            set_status(job_dir, "running", "Startet")
        run_job(job_dir, record)


def run_job(job_dir, record):
    name = os.path.basename(job_dir)
    log_line("%s startet" % name)
    try:
        if record.get("format") == CATALOGUE_FORMAT:
            catalogue(job_dir)
        else:
            analyse(job_dir)
        log_line("%s fertig" % name)
    except Interrupted as exc:
        set_status(job_dir, "cancelled", "Abgebrochen", error=str(exc))
        log_line("%s abgebrochen: %s" % (name, exc))
    except Exception as exc:
        if os.path.exists(cancel_path(job_dir)):
            set_status(job_dir, "cancelled", "Abgebrochen", error="Auftrag abgebrochen")
        else:
            set_status(job_dir, "failed", "Fehlgeschlagen", error=error_text(exc))
        log_line("%s fehlgeschlagen: %s" % (name, error_text(exc)))


# ---------------------------------------------------------------- the tool runner

def ensure_live(job_dir):
    if os.path.exists(cancel_path(job_dir)):
        raise Interrupted("Auftrag abgebrochen")


def stop_child(child):
    if child.poll() is None:
        child.terminate()
        try:
            child.wait(KILL_GRACE)
        except subprocess.TimeoutExpired:
            child.kill()
            child.wait()


def process(job_dir, args, consumer=None, limit=ANALYSIS_LIMIT):
    ensure_live(job_dir)
    err = tempfile.TemporaryFile()
    started = time.monotonic()
    try:
        child = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=err, close_fds=True)
    except BaseException:
        err.close()
        raise
    terminated = []
    previous = None
    on_main = threading.current_thread() is threading.main_thread()
    if on_main:
        def on_term(signum, frame):
            terminated.append(signum)
            if child.poll() is None:
                child.terminate()
        previous = signal.signal(signal.SIGTERM, on_term)
    finished = threading.Event()

    def monitor():
        while not finished.wait(MONITOR_INTERVAL):
            if os.path.exists(cancel_path(job_dir)) or time.monotonic() - started > limit:
                stop_child(child)
                return

    watcher = threading.Thread(target=monitor, daemon=True)
    watcher.start()
    try:
        try:
            if consumer is None:
                pieces, total = [], 0
                fd = child.stdout.fileno()
                while True:
                    ensure_live(job_dir)
                    piece = os.read(fd, READ_PIECE)
                    if not piece:
                        break
                    total += len(piece)
                    if total > MAX_FILE:
                        raise WorkerError("Analyseausgabe zu groß")
                    pieces.append(piece)
                result = b"".join(pieces)
            else:
                result = consumer(child.stdout)
            child.wait(EXIT_WAIT)
        except Exception:
            if terminated:
                raise Interrupted("Auftrag unterbrochen")
            raise
        if terminated:
            raise Interrupted("Auftrag unterbrochen")
        if time.monotonic() - started > limit:
            raise WorkerError("Serverprogramm hat das Zeitlimit überschritten")
        ensure_live(job_dir)
        if child.returncode != 0:
            err.seek(0)
            text = err.read(ERROR_LIMIT).decode("utf-8", "replace").strip()
            raise WorkerError(text or "Analyseprogramm fehlgeschlagen")
        return result
    finally:
        finished.set()
        watcher.join(1.0)
        if on_main:
            signal.signal(signal.SIGTERM, previous)
        stop_child(child)
        child.stdout.close()
        err.close()


def tool(job_dir, name, requested):
    if requested:
        candidates = [requested]
    else:
        candidates = [d + "/" + name for d in ("/opt/local/bin", "/opt/homebrew/bin", "/usr/local/bin", "/usr/bin")]
        found = shutil.which(name)
        if found:
            candidates.append(found)
    for candidate in candidates:
        if os.path.isfile(candidate) and os.access(candidate, os.X_OK):
            process(job_dir, [candidate, "-version"], limit=VERSION_LIMIT)
            return candidate
    raise WorkerError(name + " wurde nicht gefunden")


# ---------------------------------------------------------------- editor analysis

def probe(job_dir, ffprobe, source, limit):
    out = process(job_dir, [ffprobe, "-v", "error", "-show_streams", "-show_format", "-of", "json", source],
                  limit=limit)
    try:
        data = json.loads(out.decode("utf-8", "replace"))
    except (ValueError, RecursionError):
        raise WorkerError("Ungültige Ausgabe von FFprobe") from None
    if not isinstance(data, dict) or nesting_depth(data) > MAX_DEPTH:
        raise WorkerError("Ungültige Mediendauer")
    streams = [s for s in data.get("streams") or [] if isinstance(s, dict)]
    data["streams"] = streams
    return data


def is_attached_pic(stream):
    disposition = stream.get("disposition")
    return isinstance(disposition, dict) and bool(disposition.get("attached_pic"))


def number(value, default=0.0):
    try:
        return float(value)
    except (TypeError, ValueError):
        return default


def frame_rate(text):
    parts = str(text).split("/")
    fps = 25.0
    if len(parts) == 2:
        num, den = number(parts[0], float("nan")), number(parts[1], 0.0)
        if den != 0:
            fps = num / den
    return fps if math.isfinite(fps) and fps > 0 else 25.0


def rotation_number(value):
    if isinstance(value, bool):
        return None
    if isinstance(value, (int, float)):
        return float(value)
    if not isinstance(value, str) or not value or value[0] in "+ \t\n\r\f\v" or "_" in value \
            or value[-1].isspace():
        return None
    try:
        return float(value)
    except ValueError:
        return None


def quarter_turn(degrees):
    if degrees is None or not math.isfinite(degrees):
        return False
    rest = abs(math.fmod(degrees, 180.0))
    whole = math.floor(rest)
    return whole + (1 if rest - whole >= 0.5 else 0) == 90


def quarter_turned(stream):
    """Whether a stream turns its picture by a quarter (display matrix or "rotate" tag), so it shows
    with width and height swapped: the core's rule for the sizes it lists."""
    sides = stream.get("side_data_list")
    if isinstance(sides, list):
        for side in sides:
            if isinstance(side, dict) and "rotation" in side and quarter_turn(rotation_number(side["rotation"])):
                return True
    tags = stream.get("tags")
    if isinstance(tags, dict):
        for name in sorted(tags):
            if name.isascii() and name.lower() == "rotate":
                return quarter_turn(rotation_number(tags[name]))
    return False


def shown_size(stream):
    width, height = int(number(stream.get("width"), 0)), int(number(stream.get("height"), 0))
    return (height, width) if quarter_turned(stream) else (width, height)


def find_timecode(video, streams, fmt):
    sources = [video] + [s for s in streams if s.get("codec_tag_string") == "tmcd"] + [fmt]
    for holder in sources:
        tags = holder.get("tags") if isinstance(holder, dict) else None
        if not isinstance(tags, dict):
            continue
        for name, value in tags.items():
            if name.lower() == "timecode":
                text = str(value).strip()
                if text:
                    return text
    return None


def write_result(job_dir, name, data):
    write_atomic(os.path.join(job_dir, "result", name), data)


def read_result(job_dir, name):
    try:
        with open(os.path.join(job_dir, "result", name), "rb") as f:
            return f.read(MAX_FILE + 1)
    except OSError:
        return None


class Progress:
    """Stage updates of a running job, at most every 0.75 s."""

    def __init__(self, job_dir):
        self.job_dir = job_dir
        self.last = 0.0

    def set(self, stage, percent, force=True):
        now = time.monotonic()
        if force or now - self.last >= 0.75:
            self.last = now
            set_status(self.job_dir, "running", stage, percent)


def bucket_of(n, scale):
    return min(PEAKS - 1, int(math.floor(n / scale * PEAKS)))


def waveform_consumer(job_dir, duration, share, progress):
    scale = duration * WAVE_RATE
    peaks = [0.0] * PEAKS
    state = {"n": 0}

    def consume(stream):
        n = 0
        carry = b""
        while True:
            ensure_live(job_dir)
            piece = stream.read(READ_PIECE)
            if not piece:
                break
            piece = carry + piece
            usable = len(piece) & ~1
            carry = piece[usable:]
            samples = array("h")
            samples.frombytes(piece[:usable])
            if sys.byteorder != "little":
                samples.byteswap()
            i, count = 0, len(samples)
            while i < count:
                b = bucket_of(n + i, scale)
                if b == PEAKS - 1:
                    end = count
                else:
                    # First sample of the next bucket, guessed, then settled by the formula itself.
                    nxt = int(math.ceil((b + 1) * scale / PEAKS))
                    while nxt > n + i + 1 and bucket_of(nxt - 1, scale) > b:
                        nxt -= 1
                    while bucket_of(nxt, scale) <= b:
                        nxt += 1
                    end = min(count, nxt - n)
                part = samples[i:end]
                peak = max(max(part), -min(part)) / 32768.0
                if peak > peaks[b]:
                    peaks[b] = peak
                i = end
            n += count
            progress.set("Wellenform vorbereiten", min(share - 1, int(math.floor(n / scale * share))), force=False)
        state["n"] = n
        return n

    return consume, peaks, state


def wave_bytes(duration, peaks):
    out = array("f", peaks)
    if sys.byteorder != "little":
        out.byteswap()
    return b"LKWAVE01" + struct.pack("<d", duration) + out.tobytes()


def cutpoint_consumer(job_dir, duration, start_time):
    found = {"points": [0.0, duration], "last": 0.0, "frames": 0, "keys": 0}

    def consume(stream):
        for raw in stream:
            ensure_live(job_dir)
            fields = raw.decode("utf-8", "replace").strip().split(",")
            try:
                t = float(fields[0]) - start_time
            except ValueError:
                continue
            if math.isfinite(t) and -0.000001 <= t < duration:
                found["frames"] += 1
                found["last"] = max(found["last"], max(0.0, t))
                if any("K" in f for f in fields):
                    found["points"].append(max(0.0, t))
                    found["keys"] += 1
                    if len(found["points"]) > MAX_CUTPOINTS:
                        raise WorkerError("Zu viele Schnittpunkte")
        return found

    return consume


def frame_args(ffmpeg, source, t, last_frame):
    if last_frame:
        return [ffmpeg, "-v", "error", "-nostdin", "-threads", "1", "-ss", "%.6f" % max(0.0, t - 10), "-i", source,
                "-map", "0:V:0", "-an", "-vf", "scale=192:108:force_original_aspect_ratio=decrease,reverse",
                "-frames:v", "1", "-fps_mode", "passthrough", "-threads", "1", "-f", "image2pipe", "-c:v", "mjpeg",
                "-pix_fmt", "yuvj420p", "pipe:1"]
    return [ffmpeg, "-v", "error", "-nostdin", "-threads", "1", "-ss", "%.6f" % t, "-i", source, "-map", "0:V:0",
            "-frames:v", "1", "-vf", "scale=192:108:force_original_aspect_ratio=decrease", "-threads", "1",
            "-f", "image2pipe", "-c:v", "mjpeg", "-pix_fmt", "yuvj420p", "pipe:1"]


def remove_manifest(job_dir):
    try:
        os.unlink(os.path.join(job_dir, "manifest.json"))
    except FileNotFoundError:
        pass


def finish(job_dir, stage):
    result = os.path.join(job_dir, "result")
    manifest = {}
    for name in sorted(os.listdir(result)):
        if name.startswith(".tmp-"):
            continue
        with open(os.path.join(result, name), "rb") as f:
            manifest[name] = sha256_hex(f.read())
    write_json(os.path.join(job_dir, "manifest.json"), manifest)
    set_status(job_dir, "ready", stage, 100)


def analyse(job_dir):
    record = read_record(job_dir)
    ident = record.get("identity") or {}
    source = ident.get("source")
    if not same_identity(identity(source), ident):
        raise WorkerError("Quelldatei wurde seit Beauftragung geändert")
    ffmpeg = tool(job_dir, "ffmpeg", record.get("ffmpeg") or "")
    ffprobe = tool(job_dir, "ffprobe", record.get("ffprobe") or "")
    progress = Progress(job_dir)
    progress.set("Medien prüfen", 0)
    remove_manifest(job_dir)
    data = probe(job_dir, ffprobe, source, ANALYSIS_LIMIT)
    streams = data["streams"]
    fmt = data.get("format") if isinstance(data.get("format"), dict) else {}
    video = next((s for s in streams if s.get("codec_type") == "video" and not is_attached_pic(s)), None)
    has_audio = any(s.get("codec_type") == "audio" for s in streams)
    text = (video or {}).get("duration")
    duration = number(text if text not in (None, "") else fmt.get("duration"), 0.0)
    if not math.isfinite(duration) or duration <= 0:
        raise WorkerError("Ungültige Mediendauer")
    os.makedirs(os.path.join(job_dir, "result"), 0o700, exist_ok=True)
    info = None
    start_time = 0.0
    if video is not None:
        start = video.get("start_time")
        start_time = number(start, 0.0) if start not in (None, "") else 0.0
        if not math.isfinite(start_time):
            start_time = 0.0
        # The size as the picture shows; FFmpeg turns the frames upright when it decodes them.
        width, height = shown_size(video)
        info = {
            "duration": duration,
            "fps": frame_rate(video.get("avg_frame_rate", "25/1")),
            "width": width,
            "height": height,
            "has_audio": has_audio,
            "hdr": video.get("color_transfer") in ("smpte2084", "arib-std-b67"),
            "start_time": start_time,
            "timecode": find_timecode(video, streams, fmt),
        }
        write_result(job_dir, "video-info.json", dumps(info).encode("ascii"))
    share = 80 if video is not None else 100
    old_wave = read_result(job_dir, "waveform.bin")
    if record.get("repair") is True and old_wave is not None and valid_wave(old_wave, duration):
        pass
    elif has_audio:
        progress.set("Wellenform vorbereiten", 0)
        consume, peaks, state = waveform_consumer(job_dir, duration, share, progress)
        process(job_dir, [ffmpeg, "-v", "error", "-nostdin", "-threads", "1", "-filter_threads", "1", "-i", source,
                          "-map", "0:a:0", "-vn", "-ac", "1", "-ar", str(WAVE_RATE), "-f", "s16le", "pipe:1"],
                consumer=consume)
        if state["n"] == 0:
            raise WorkerError("Keine lesbare Audiospur")
        write_result(job_dir, "waveform.bin", wave_bytes(duration, peaks))
    if video is not None:
        progress.set("Schnittpunkte vorbereiten", 80)
        found = process(job_dir, [ffprobe, "-v", "error", "-select_streams", "V:0", "-show_packets", "-show_entries",
                                  "packet=pts_time,flags", "-of", "csv=p=0", source],
                        consumer=cutpoint_consumer(job_dir, duration, start_time))
        if found["keys"] == 0:
            raise WorkerError("Keine sicheren Schnittpunkte gefunden")
        kept = []
        for p in sorted(found["points"]):
            if not kept or p >= kept[-1] + 0.000001:
                kept.append(p)
        kept[-1] = duration
        if found["frames"] == 0:
            raise WorkerError("Keine Videobilder gefunden")
        write_result(job_dir, "cutpoints.bin", b"LKCUTS01" + struct.pack("<%dd" % len(kept), *kept))
        last_frame_time = found["last"]
        info["last_frame_time"] = last_frame_time
        write_result(job_dir, "video-info.json", dumps(info).encode("ascii"))
        last_picture = None
        for i in range(FRAME_COUNT):
            t = (i + 0.5) * duration / FRAME_COUNT
            progress.set("Vorschaubilder %d/15" % (i + 1), 81 + (i * 18) // 15)
            name = frame_name(i, duration)
            existing = read_result(job_dir, name)
            if existing is not None and valid_preview_jpeg(existing):
                continue
            if t >= last_frame_time:
                if last_picture is None:
                    last_picture = process(job_dir, frame_args(ffmpeg, source, last_frame_time, True))
                picture = last_picture
            else:
                picture = process(job_dir, frame_args(ffmpeg, source, t, False))
            if not valid_preview_jpeg(picture):
                raise WorkerError("Für diese Zeitposition konnte kein gültiges Vorschaubild gelesen werden")
            write_result(job_dir, name, picture)
    ensure_live(job_dir)
    if not same_identity(identity(source), ident):
        raise WorkerError("Quelldatei während der Analyse geändert")
    files = {}
    result = os.path.join(job_dir, "result")
    for name in os.listdir(result):
        if not allowed_name(name):
            raise WorkerError("Unbekannte Analysedatei")
        files[name] = read_result(job_dir, name) or b""
    check_editor_files(files)
    finish(job_dir, "Fertig")


# ---------------------------------------------------------------- catalogue preparation

def read_exact(f, n):
    data = f.read(n)
    return data if len(data) == n else None


def exif_block(source):
    with open(source, "rb") as f:
        head = f.read(8)
        if head[:2] == b"\xff\xd8":
            f.seek(2)
            while True:
                marker = read_exact(f, 2)
                if marker is None or marker[0] != 0xFF or marker[1] in (0xDA, 0xD9):
                    return b""
                if marker[1] == 0x01 or 0xD0 <= marker[1] <= 0xD8:
                    continue
                raw = read_exact(f, 2)
                if raw is None:
                    return b""
                length = struct.unpack(">H", raw)[0]
                if length < 2:
                    return b""
                if marker[1] == 0xE1:
                    body = f.read(length - 2)
                    if body[:6] == b"Exif\x00\x00":
                        return body[6:]
                else:
                    f.seek(length - 2, os.SEEK_CUR)
        if head == b"\x89PNG\r\n\x1a\n":
            while True:
                raw = read_exact(f, 8)
                if raw is None:
                    return b""
                length, kind = struct.unpack(">I", raw[:4])[0], raw[4:]
                if kind == b"eXIf":
                    if length > 1000000:
                        raise WorkerError("EXIF-Block zu groß")
                    return f.read(length)
                if kind == b"IEND":
                    return b""
                f.seek(length + 4, os.SEEK_CUR)
    return b""


def preview_positions(picture, cover_only, duration):
    if picture or cover_only:
        return [0.0]
    if 0 < duration <= 3:
        return [duration / 3, duration * 2 / 3, 0.0]
    return [p for p in (3.0, 6.0, 9.0, 12.0) if duration == 0 or p < duration] + [0.0]


def catalogue(job_dir):
    record = read_record(job_dir)
    ident = record.get("identity") or {}
    source = ident.get("source")
    if not same_identity(identity(source), ident):
        raise WorkerError("Quelle seit Beauftragung geändert")
    set_status(job_dir, "running", "Katalogmetadaten lesen", 10)
    remove_manifest(job_dir)
    ffprobe = tool(job_dir, "ffprobe", record.get("ffprobe") or "")
    ffmpeg = tool(job_dir, "ffmpeg", record.get("ffmpeg") or "")
    data = probe(job_dir, ffprobe, source, CATALOGUE_LIMIT)
    streams = data["streams"]
    picture = os.path.splitext(source)[1].lower() in (".jpg", ".jpeg", ".png")
    videos = [s for s in streams if s.get("codec_type") == "video"]
    primary = next((s for s in videos if not is_attached_pic(s)), None)
    cover = videos[0] if videos else None
    if primary is not None:
        data["streams"] = [primary] + [s for s in streams if s is not primary]
    os.makedirs(os.path.join(job_dir, "result"), 0o700, exist_ok=True)
    write_result(job_dir, "exif.bin", exif_block(source) if picture else b"")
    write_result(job_dir, "probe.json", dumps(data).encode("ascii"))
    write_result(job_dir, "catalogue.json", dumps({"image": picture, "noCover": not videos}).encode("ascii"))
    stream = primary or cover
    if stream is not None:
        set_status(job_dir, "running", "Katalogvorschau erzeugen", 45)
        fmt = data.get("format") if isinstance(data.get("format"), dict) else {}
        duration = number(fmt.get("duration"), 0.0)
        if not math.isfinite(duration):
            duration = 0.0
        preview = os.path.join(job_dir, "result", "preview.jpg")
        scale = "scale=w='min(640,iw)':h='min(640,ih)':force_original_aspect_ratio=decrease,format=rgb24" if picture \
            else "scale=640:640:force_original_aspect_ratio=decrease,format=rgb24"
        for position in preview_positions(picture, primary is None, duration):
            args = [ffmpeg, "-v", "error", "-nostdin", "-threads", "1", "-filter_threads", "1"]
            if picture:
                args.append("-noautorotate")
            elif primary is not None:
                args += ["-ss", "%.3f" % position]
            args += ["-i", source, "-map", "0:%s" % stream.get("index", 0), "-frames:v", "1", "-vf", scale,
                     "-threads", "1", "-f", "image2pipe", "-c:v", "mjpeg", "-pix_fmt", "yuvj420p", "pipe:1"]
            out = process(job_dir, args, limit=CATALOGUE_LIMIT)
            if not out:
                continue
            write_atomic(preview, out)
            if picture or primary is None:
                break
            gray = process(job_dir, [ffmpeg, "-v", "error", "-i", preview, "-vf", "scale=1:1", "-pix_fmt", "gray",
                                     "-f", "rawvideo", "pipe:1"], limit=BRIGHTNESS_LIMIT)
            if gray and gray[0] >= 60:
                break
        if not os.path.isfile(preview):
            raise WorkerError("Keine Katalogvorschau erzeugt")
    ensure_live(job_dir)
    if not same_identity(identity(source), ident):
        raise WorkerError("Quelle während Katalogvorbereitung geändert")
    finish(job_dir, "Für Katalogisierung vorbereitet")


# ---------------------------------------------------------------- entry

def main(argv):
    if len(argv) == 3 and argv[1] == "work":
        worker(argv[2])
        return 0
    sys.stdout.write(answer_line(sys.stdin.buffer.read()) + "\n")
    sys.stdout.flush()
    return 0


def answer_line(raw):
    """The one answer line (without its line end) to the request bytes `raw`."""
    try:
        return dumps({"ok": request(parse_request(raw))})
    except Exception as exc:
        return dumps({"error": error_text(exc)})


if __name__ == "__main__":
    sys.exit(main(sys.argv))
