#!/usr/bin/env python3
"""Run by hand: the remote worker's analysis of a 60 s 1080p video against the same FFprobe/FFmpeg
command lines run one after another in one shell, and a "status" request against
`python3 -c pass` over the same ssh connection set-up (the loopback sshd of the tests)."""

import importlib.util
import json
import os
import shlex
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "worker", "remote_worker.py")
FIXTURE = os.path.join(HERE, "..", "tests", "support", "sshd-fixture")
PYTHON = "/usr/bin/python3"

found = importlib.util.spec_from_file_location("remote_worker", SCRIPT)
rw = importlib.util.module_from_spec(found)
found.loader.exec_module(rw)


def timed(fn):
    start = time.monotonic()
    fn()
    return time.monotonic() - start


def peer_script(src, info):
    duration, last = info["duration"], info["last_frame_time"]
    lines = ["ffmpeg -version", "ffprobe -version",
             "ffprobe -v error -show_streams -show_format -of json %s" % shlex.quote(src),
             "ffmpeg -v error -nostdin -threads 1 -filter_threads 1 -i %s -map 0:a:0 -vn -ac 1 -ar 8000 -f s16le pipe:1"
             % shlex.quote(src),
             "ffprobe -v error -select_streams V:0 -show_packets -show_entries packet=pts_time,flags -of csv=p=0 %s"
             % shlex.quote(src)]
    last_done = False
    for i in range(15):
        t = (i + 0.5) * duration / 15
        if t >= last:
            if last_done:
                continue
            last_done = True
        lines.append(" ".join(shlex.quote(a) for a in rw.frame_args("ffmpeg", src, last if t >= last else t, t >= last)))
    return "\n".join("nice -n 10 " + line + " >/dev/null" for line in lines) + "\n"


def analyse_bench(tmp):
    src = os.path.join(tmp, "big.mp4")
    subprocess.run(["ffmpeg", "-y", "-v", "error", "-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=25:d=60",
                    "-f", "lavfi", "-i", "sine=d=60", "-c:v", "libx264", "-preset", "ultrafast", "-g", "50",
                    "-c:a", "aac", "-shortest", src], check=True)
    root = os.path.join(tmp, "root")
    ident = rw.identity(src)
    job = rw.request({"root": root, "action": "submit", "source": src, "deferStart": True,
                      "expected": {k: ident[k] for k in ("size", "mtimeSec", "sample")}})
    worker = timed(lambda: subprocess.run([PYTHON, SCRIPT, "work", root], check=True, stdout=subprocess.DEVNULL))
    rec = rw.read_record(os.path.join(root, "job-" + job["key"]))
    assert rec["state"] == "ready", rec
    with open(os.path.join(root, "job-" + job["key"], "result", "video-info.json")) as f:
        info = json.load(f)
    script = peer_script(src, info)
    peer = timed(lambda: subprocess.run(["/bin/sh", "-c", script], check=True))
    print("analyse 60 s 1080p: worker %.2f s, same tool runs in one shell %.2f s, ratio %.3f (target <= 1.15)"
          % (worker, peer, worker / peer))


def status_bench(tmp, rounds=20):
    sshd = os.path.join(tmp, "sshd")
    os.mkdir(sshd)
    subprocess.run([FIXTURE, "start", sshd], check=True, stdout=subprocess.DEVNULL)
    try:
        with open(os.path.join(sshd, "port")) as f:
            port = f.read().strip()
        ssh = [os.path.join(sshd, "bin", "ssh"), "-p", port, "127.0.0.1"]
        root = os.path.join(tmp, "root")
        key = next(n[4:] for n in os.listdir(root) if n.startswith("job-"))
        req = json.dumps({"root": root, "action": "status", "key": key, "deferStart": True}).encode()

        def status():
            for _ in range(rounds):
                out = subprocess.run(ssh + [PYTHON, SCRIPT], input=req, stdout=subprocess.PIPE, check=True)
                assert b'"ok"' in out.stdout

        def bare():
            for _ in range(rounds):
                subprocess.run(ssh + [PYTHON, "-c", "pass"], stdin=subprocess.DEVNULL, check=True)

        bare()  # warm-up
        worker, peer = timed(status), timed(bare)
        print("status over ssh: %.1f ms, python3 -c pass %.1f ms, ratio %.3f (target <= 1.5)"
              % (worker * 1000 / rounds, peer * 1000 / rounds, worker / peer))
    finally:
        subprocess.run([FIXTURE, "stop", sshd])


def main():
    with tempfile.TemporaryDirectory(prefix="lk-worker-bench-") as tmp:
        analyse_bench(tmp)
        status_bench(tmp)
    return 0


if __name__ == "__main__":
    sys.exit(main())
