"""Shared helpers of the worker tests: the script, its module, media made with ffmpeg's lavfi
sources, and waiting on job records."""

import importlib.util
import json
import os
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import warnings

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.normpath(os.path.join(HERE, "..", "remote_worker.py"))
SSHD_FIXTURE = os.path.normpath(os.path.join(HERE, "..", "..", "tests", "support", "sshd-fixture"))
PYTHON = "/usr/bin/python3" if os.access("/usr/bin/python3", os.X_OK) else sys.executable

# Started workers are detached on purpose and outlive their Popen objects.
warnings.simplefilter("ignore", ResourceWarning)

_found = importlib.util.spec_from_file_location("remote_worker", SCRIPT)
rw = importlib.util.module_from_spec(_found)
_found.loader.exec_module(rw)


def run_script(req, *args):
    """One request through the script's own command line; answers the decoded line."""
    out = subprocess.run([PYTHON, SCRIPT] + list(args), input=json.dumps(req).encode(), stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, timeout=60, check=True)
    lines = out.stdout.decode().splitlines()
    assert len(lines) == 1, out
    return json.loads(lines[0])


def ask(req):
    """One request in this process (same code path as the script's request mode)."""
    try:
        return {"ok": json.loads(rw.dumps(rw.request(req)))}
    except Exception as exc:
        return {"error": rw.error_text(exc)}


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-y", "-v", "error"] + list(args), check=True, timeout=120)


def make_video(path, seconds, size="320x180", audio=True, rate=25):
    args = ["-f", "lavfi", "-i", "testsrc2=s=%s:r=%d:d=%s" % (size, rate, seconds)]
    if audio:
        args += ["-f", "lavfi", "-i", "sine=f=440:d=%s" % seconds, "-c:a", "aac"]
    ffmpeg(*(args + ["-c:v", "libx264", "-preset", "ultrafast", "-g", str(rate), "-shortest", path]))
    return path


def make_audio(path, seconds):
    ffmpeg("-f", "lavfi", "-i", "sine=f=330:d=%s" % seconds, "-ac", "1", "-ar", "8000", path)
    return path


def exif_app1(body=b"MM\x00\x2a\x00\x00\x00\x08\x00\x00"):
    """An APP1 segment holding `body` behind the EXIF header."""
    data = b"Exif\x00\x00" + body
    return b"\xff\xe1" + struct.pack(">H", len(data) + 2) + data


def xmp_app1():
    data = b"http://ns.adobe.com/xap/1.0/\x00<x:xmpmeta/>"
    return b"\xff\xe1" + struct.pack(">H", len(data) + 2) + data


def make_jpeg(path, size="1280x720", segments=b""):
    """A JPEG from lavfi with `segments` put right after its SOI marker."""
    ffmpeg("-f", "lavfi", "-i", "testsrc2=s=%s:d=1" % size, "-frames:v", "1", path)
    with open(path, "rb") as f:
        data = f.read()
    with open(path, "wb") as f:
        f.write(data[:2] + segments + data[2:])
    return path


def jpeg_size(data):
    """(width, height) from the first frame header."""
    i = 2
    while i + 9 < len(data):
        marker, length = data[i + 1], struct.unpack(">H", data[i + 2:i + 4])[0]
        if marker in (0xC0, 0xC1, 0xC2):
            height, width = struct.unpack(">HH", data[i + 5:i + 9])
            return width, height
        i += 2 + length
    raise AssertionError("kein Bildkopf")


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def record(root, key):
    with open(os.path.join(root, "job-" + key, "job.json")) as f:
        return json.load(f)


def wait_for(root, key, states, timeout=60):
    deadline = time.monotonic() + timeout
    while True:
        try:
            rec = record(root, key)
            if rec["state"] in states:
                return rec
        except (OSError, ValueError):
            pass
        if time.monotonic() > deadline:
            raise AssertionError("Auftrag %s blieb bei %s" % (key, rec))
        time.sleep(0.05)


def expected_of(path):
    ident = rw.identity(path)
    return {"size": ident["size"], "mtimeSec": ident["mtimeSec"], "sample": ident["sample"]}


class TempRoot(unittest.TestCase):
    """A test with its own temporary folder `self.tmp` and a job root `self.root` inside it."""

    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="lk-worker-")
        self.tmp = os.path.realpath(self._tmp.name)
        self.root = os.path.join(self.tmp, "root")

    def tearDown(self):
        wait_workers_gone(self.tmp)
        self._tmp.cleanup()


def worker_pids(folder):
    """Worker processes and tool children whose command line names something below `folder`."""
    pids = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or int(pid) == os.getpid():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                cmd = f.read()
        except OSError:
            continue
        if folder.encode() in cmd:
            pids.append(int(pid))
    return pids


def wait_workers_gone(folder, timeout=30):
    deadline = time.monotonic() + timeout
    while worker_pids(folder) and time.monotonic() < deadline:
        time.sleep(0.05)
