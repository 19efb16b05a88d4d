"""Job bodies with the real FFmpeg and FFprobe: cancel of a running tool, audio-only analysis and
the catalogue preparation."""

import base64
import json
import os
import signal
import subprocess
import time
import unittest

from support import (PYTHON, SCRIPT, TempRoot, ask, expected_of, exif_app1, ffmpeg, jpeg_size, make_audio,
                     make_jpeg, make_video, read_bytes, record, rw, wait_for, worker_pids)


class CancelTest(TempRoot):
    def start_slow_job(self):
        src = make_audio(os.path.join(self.tmp, "long.wav"), 60)
        # FFmpeg at playback speed, so the waveform decode really takes a minute.
        slow = os.path.join(self.tmp, "slow-ffmpeg")
        with open(slow, "w") as f:
            f.write('#!/bin/sh\n[ "$1" = -version ] && exec ffmpeg -version\nexec ffmpeg -re "$@"\n')
        os.chmod(slow, 0o755)
        key = ask({"root": self.root, "action": "submit", "source": src, "expected": expected_of(src),
                   "ffmpeg": slow})["ok"]["key"]
        deadline = time.monotonic() + 30
        while record(self.root, key)["stage"] != "Wellenform vorbereiten":
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.05)
        time.sleep(0.3)
        return src, key

    def assert_no_tool_left(self, src):
        self.assertEqual([p for p in worker_pids(src) if b"ffmpeg" in read_bytes("/proc/%d/cmdline" % p)], [])

    def test_cancel_stops_the_running_tool_at_once(self):
        src, key = self.start_slow_job()
        # A second worker for the same root ends at once and leaves the running job alone.
        started = time.monotonic()
        subprocess.run([PYTHON, SCRIPT, "work", self.root], timeout=30, check=True)
        self.assertLess(time.monotonic() - started, 5)
        self.assertEqual(record(self.root, key)["state"], "running")
        self.assertEqual(ask({"root": self.root, "action": "cancel", "key": key}), {"ok": True})
        asked = time.monotonic()
        rec = wait_for(self.root, key, ("cancelled", "failed", "ready"), timeout=10)
        took = time.monotonic() - asked
        self.assertEqual((rec["state"], rec["stage"], rec["error"]), ("cancelled", "Abgebrochen", "Auftrag abgebrochen"))
        # 0.25 s monitor interval plus the tool's exit; slack for a loaded machine.
        self.assertLess(took, 1.0)
        self.assert_no_tool_left(src)
        again = ask({"root": self.root, "action": "submit", "source": src, "expected": expected_of(src),
                     "deferStart": True})["ok"]
        self.assertEqual((again["state"], again["stage"]), ("queued", "Erneut vorgemerkt"))

    def test_termination_signal_interrupts_the_job_and_ends_the_tool(self):
        src, key = self.start_slow_job()
        script_copy = [n for n in os.listdir(self.root) if n.startswith("worker-")][0]
        workers = [p for p in worker_pids(self.root) if script_copy.encode() in read_bytes("/proc/%d/cmdline" % p)]
        self.assertEqual(len(workers), 1)
        os.kill(workers[0], signal.SIGTERM)
        rec = wait_for(self.root, key, ("cancelled", "failed", "ready"), timeout=10)
        self.assertEqual((rec["state"], rec["stage"], rec["error"]), ("cancelled", "Abgebrochen", "Auftrag unterbrochen"))
        self.assert_no_tool_left(src)


class AudioOnlyTest(TempRoot):
    def test_audio_file_gives_only_a_waveform(self):
        src = make_audio(os.path.join(self.tmp, "ton.wav"), 1)
        job = ask({"root": self.root, "action": "submit", "source": src, "expected": expected_of(src)})["ok"]
        rec = wait_for(self.root, job["key"], ("ready", "failed"))
        self.assertEqual(rec["state"], "ready", rec["error"])
        files = ask({"root": self.root, "action": "fetch", "key": job["key"]})["ok"]["files"]
        self.assertEqual(list(files), ["waveform.bin"])


class UprightVideoTest(TempRoot):
    def test_a_quarter_turned_video_is_described_and_pictured_as_it_shows(self):
        lying = make_video(os.path.join(self.tmp, "liegend.mp4"), 1, size="160x90", audio=False, rate=10)
        src = os.path.join(self.tmp, "hochkant.mp4")
        ffmpeg("-i", lying, "-c", "copy", "-metadata:s:v:0", "rotate=90", src)
        job = ask({"root": self.root, "action": "submit", "source": src, "expected": expected_of(src)})["ok"]
        rec = wait_for(self.root, job["key"], ("ready", "failed"))
        self.assertEqual(rec["state"], "ready", rec["error"])
        files = {n: base64.b64decode(t) for n, t in
                 ask({"root": self.root, "action": "fetch", "key": job["key"]})["ok"]["files"].items()}
        info = json.loads(files["video-info.json"])
        self.assertEqual((info["width"], info["height"]), (90, 160))
        width, height = jpeg_size(files[rw.frame_name(7, info["duration"])])
        self.assertEqual((width, height), (61, 108))


class CatalogueTest(TempRoot):
    def test_catalogue_batch_of_a_picture_and_a_video(self):
        body = b"MM\x00\x2a\x00\x00\x00\x08\x00\x00"
        picture = make_jpeg(os.path.join(self.tmp, "Bild.JPG"), "1280x720", exif_app1(body))
        video = make_video(os.path.join(self.tmp, "film.mp4"), 20, size="160x90", rate=10)
        items = [{"source": p, "expected": expected_of(p)} for p in (picture, video)]
        items.append({"source": os.path.join(self.tmp, "fehlt.mov"), "expected": {}})
        req = {"root": self.root, "namespace": "catalogue-v1", "action": "submit_catalogue_batch", "items": items}
        answer = ask(req)["ok"]
        self.assertEqual([a["source"] for a in answer], [i["source"] for i in items])
        self.assertEqual(answer[2]["error"], "Quelle nicht gefunden")
        keys = [a["job"]["key"] for a in answer[:2]]
        store = os.path.join(self.root, "catalogue-v1")
        for key in keys:
            rec = wait_for(store, key, ("ready", "failed"))
            self.assertEqual((rec["state"], rec["stage"]), ("ready", "Für Katalogisierung vorbereitet"), rec["error"])
        status = ask({"root": self.root, "namespace": "catalogue-v1", "action": "status_catalogue_batch",
                      "keys": keys})["ok"]
        self.assertEqual([r["key"] for r in status], keys)
        pic, vid = [{n: base64.b64decode(t) for n, t in
                     ask({"root": self.root, "namespace": "catalogue-v1", "action": "fetch", "key": k})["ok"]["files"]
                     .items()} for k in keys]
        self.assertEqual(pic["exif.bin"], body)
        self.assertEqual(json.loads(pic["catalogue.json"]), {"image": True, "noCover": False})
        self.assertEqual(jpeg_size(pic["preview.jpg"]), (640, 360))
        self.assertEqual(vid["exif.bin"], b"")
        self.assertEqual(json.loads(vid["catalogue.json"]), {"image": False, "noCover": False})
        self.assertLessEqual(max(jpeg_size(vid["preview.jpg"])), 640)
        probe = json.loads(vid["probe.json"])
        self.assertEqual(probe["streams"][0]["codec_type"], "video")
        self.assertIn("format", probe)

    def test_preview_positions(self):
        cases = [
            ((True, False, 20.0), [0.0]),
            ((False, True, 200.0), [0.0]),
            ((False, False, 2.0), [2.0 / 3, 4.0 / 3, 0.0]),
            ((False, False, 20.0), [3.0, 6.0, 9.0, 12.0, 0.0]),
            ((False, False, 7.0), [3.0, 6.0, 0.0]),
            ((False, False, 0.0), [3.0, 6.0, 9.0, 12.0, 0.0]),
        ]
        for args, want in cases:
            with self.subTest(args):
                self.assertEqual(rw.preview_positions(*args), want)


if __name__ == "__main__":
    unittest.main()
