"""The editor analysis with the real FFmpeg and FFprobe, submitted over a real ssh connection,
and the fetch, publish and clean-up of its package."""

import base64
import hashlib
import json
import os
import shutil
import struct
import subprocess
import tempfile
import time
import unittest

from support import PYTHON, SCRIPT, SSHD_FIXTURE, ask, expected_of, jpeg_size, make_video, rw, wait_for


def have_sshd():
    return os.access("/usr/sbin/sshd", os.X_OK) and os.access(SSHD_FIXTURE, os.X_OK)


class EditorJobOverSshTest(unittest.TestCase):
    """One analysed 2 s clip shared by the cases below (analyses are the slow part)."""

    @classmethod
    def setUpClass(cls):
        # Without the fixture the suite fails: a skip would pass unseen in the whole run.
        if not have_sshd():
            raise RuntimeError("sshd fehlt (Paket openssh-server) oder " + SSHD_FIXTURE + " ist nicht ausführbar")
        cls.tmp = os.path.realpath(tempfile.mkdtemp(prefix="lk-worker-"))
        cls.sshd = os.path.join(cls.tmp, "sshd")
        os.mkdir(cls.sshd)
        subprocess.run([SSHD_FIXTURE, "start", cls.sshd], check=True, stdout=subprocess.DEVNULL, timeout=60)
        with open(os.path.join(cls.sshd, "port")) as f:
            cls.port = f.read().strip()
        cls.root = os.path.join(cls.tmp, "root")
        os.makedirs(os.path.join(cls.tmp, "media", "a"))
        cls.src = make_video(os.path.join(cls.tmp, "media", "a", "clip.mp4"), 2)
        submitted = cls.ssh({"root": cls.root, "action": "submit", "source": cls.src,
                             "expected": expected_of(cls.src)})
        cls.submitted = submitted["ok"]
        cls.key = cls.submitted["key"]
        cls.ready = wait_for(cls.root, cls.key, ("ready", "failed"))

    @classmethod
    def tearDownClass(cls):
        subprocess.run([SSHD_FIXTURE, "stop", cls.sshd], timeout=60)
        # The detached worker may still be tidying its folder after it reported the last state.
        for attempt in range(50):
            try:
                shutil.rmtree(cls.tmp)
                break
            except FileNotFoundError:
                break
            except OSError:
                if attempt == 49:
                    raise
                time.sleep(0.1)

    @classmethod
    def ssh(cls, req):
        out = subprocess.run([os.path.join(cls.sshd, "bin", "ssh"), "-p", cls.port, "127.0.0.1", PYTHON, SCRIPT],
                             input=json.dumps(req).encode(), stdout=subprocess.PIPE, timeout=60, check=True)
        return json.loads(out.stdout)

    def test_submit_returns_before_the_worker_which_outlives_the_connection(self):
        self.assertEqual(self.submitted["state"], "queued")
        ident = rw.identity(self.src)
        self.assertEqual(self.key, hashlib.sha256(("lk-editor-1\n" + rw.dumps(ident, sort_keys=True)).encode())
                         .hexdigest())
        self.assertEqual((self.ready["state"], self.ready["stage"], self.ready["percent"]), ("ready", "Fertig", 100),
                         self.ready.get("error"))
        again = self.ssh({"root": self.root, "action": "submit", "source": self.src, "expected": expected_of(self.src)})
        self.assertEqual(again["ok"]["key"], self.key)
        self.assertEqual(again["ok"]["state"], "ready")
        wrong = dict(expected_of(self.src), sample="1" * 64)
        self.assertEqual(self.ssh({"root": self.root, "action": "submit", "source": self.src, "expected": wrong}),
                         {"error": "Lokale Datei und Serverdatei stimmen nicht überein"})

    def test_fetch_gives_the_complete_editor_package(self):
        package = ask({"root": self.root, "action": "fetch", "key": self.key})["ok"]
        files = {n: base64.b64decode(t) for n, t in package["files"].items()}
        info = json.loads(files["video-info.json"])
        duration = info["duration"]
        self.assertAlmostEqual(duration, 2.0, delta=0.05)
        frames = sorted(int(n[6:-4]) for n in files if n.startswith("frame-"))
        self.assertEqual(frames, sorted(int((i + 0.5) * duration / 15 * 1000 + 0.5) for i in range(15)))
        self.assertEqual(sorted(n for n in files if not n.startswith("frame-")),
                         ["cutpoints.bin", "video-info.json", "waveform.bin"])
        for name, data in files.items():
            if name.startswith("frame-"):
                width, height = jpeg_size(data)
                self.assertTrue(width <= 192 and height <= 108, (name, width, height))
        cuts = files["cutpoints.bin"]
        points = struct.unpack("<%dd" % ((len(cuts) - 8) // 8), cuts[8:])
        self.assertEqual((points[0], points[-1]), (0.0, duration))
        self.assertGreaterEqual(len(points), 3)  # key frames every second
        self.assertEqual(list(info), ["duration", "fps", "width", "height", "has_audio", "hdr", "start_time",
                                      "timecode", "last_frame_time"])
        self.assertEqual((info["width"], info["height"], info["fps"], info["has_audio"]), (320, 180, 25.0, True))
        self.assertEqual(struct.unpack_from("<d", files["waveform.bin"], 8)[0], duration)
        self.assertGreater(max(struct.unpack_from("<51200f", files["waveform.bin"], 16)), 0.1)

    def test_publish_and_cleanup_of_a_moved_source(self):
        package = ask({"root": self.root, "action": "fetch", "key": self.key})["ok"]["files"]
        moved_dir = os.path.join(self.tmp, "media", "b")
        os.makedirs(moved_dir)
        copy = os.path.join(self.tmp, "media", "copy.mp4")
        shutil.copy2(self.src, copy)
        moved = os.path.join(moved_dir, "copy.mp4")
        base = {"root": self.root, "source": copy, "expected": expected_of(copy)}
        self.assertEqual(ask(dict(base, action="publish", files=dict(package, **{"notes.txt": "aGFsbG8="}))),
                         {"error": "Unbekannte Analysedatei"})
        # Over a failed job: the old folder moves aside.
        failed = ask(dict(base, action="submit", deferStart=True))["ok"]
        failed_dir = os.path.join(self.root, "job-" + failed["key"])
        rw.set_status(failed_dir, "failed", "Fehlgeschlagen", error="x")
        published = ask(dict(base, action="publish", files=package))["ok"]
        self.assertEqual((published["state"], published["stage"], published["percent"], published["key"]),
                         ("ready", "Synchronisiert", 100, failed["key"]))
        aside = [n for n in os.listdir(self.root) if n.startswith(".previous-job-%s-.publish-" % failed["key"])]
        self.assertEqual(len(aside), 1)
        self.assertEqual(ask(dict(base, action="fetch", key=published["key"]))["ok"]["files"], package)
        # Publishing over a ready job writes nothing.
        self.assertEqual(ask(dict(base, action="publish", files=package))["ok"], published)
        # The copy moves to a new folder under its old name, where a ready job already waits.
        os.rename(copy, moved)
        ready_new = ask({"root": self.root, "action": "publish", "source": moved, "expected": expected_of(moved),
                         "files": package})["ok"]
        with open(moved, "rb") as f:
            before = f.read()
        found = ask({"root": self.root, "action": "cleanup"})["ok"]
        self.assertEqual(found["deleted"], [])
        self.assertEqual([(i["key"], i["source"], i["replacement"]) for i in found["items"]],
                         [(published["key"], copy, moved)])
        self.assertGreater(found["items"][0]["bytes"], 204816)
        done = ask({"root": self.root, "action": "cleanup", "keys": [published["key"]]})["ok"]
        self.assertEqual(done["deleted"], found["items"])
        self.assertFalse(os.path.exists(os.path.join(self.root, "job-" + published["key"])))
        self.assertTrue(os.path.isdir(os.path.join(self.root, "job-" + ready_new["key"])))
        with open(moved, "rb") as f:
            self.assertEqual(f.read(), before)
        self.assertTrue(os.path.isfile(self.src))
        self.assertEqual(len([n for n in os.listdir(self.root) if n.startswith(".previous-")]), 1)

    def test_fetch_refuses_a_changed_result_and_submit_queues_the_repair(self):
        other = os.path.join(self.tmp, "media", "tampered.mp4")
        shutil.copy2(self.src, other)
        package = ask({"root": self.root, "action": "fetch", "key": self.key})["ok"]["files"]
        job = ask({"root": self.root, "action": "publish", "source": other, "expected": expected_of(other),
                   "files": package})["ok"]
        duration = json.loads(base64.b64decode(package["video-info.json"]))["duration"]
        frame = os.path.join(self.root, "job-" + job["key"], "result", rw.frame_name(3, duration))
        with open(frame, "r+b") as f:
            f.seek(30)
            f.write(b"\x00\x01")
        self.assertEqual(ask({"root": self.root, "action": "fetch", "key": job["key"]}),
                         {"error": "Analysedaten beschädigt oder zu groß"})
        again = ask({"root": self.root, "action": "submit", "source": other, "expected": expected_of(other),
                     "deferStart": True})["ok"]
        self.assertEqual((again["state"], again["stage"], again.get("repair")), ("queued", "Erneut vorgemerkt", True))


if __name__ == "__main__":
    unittest.main()
