"""Request mode and the job store: roots, errors, submit, lookup, list, cancel and the worker lock."""

import fcntl
import json
import os
import subprocess
import time

from support import PYTHON, SCRIPT, TempRoot, ask, expected_of, read_bytes, record, run_script, rw, wait_for


class RequestModeTest(TempRoot):
    def test_check_makes_a_private_root_and_answers_the_version(self):
        answer = run_script({"root": self.root, "action": "check"})
        self.assertEqual(answer, {"ok": {"python": subprocess.check_output(
            [PYTHON, "-c", "import sys; print(sys.version.split()[0])"]).decode().strip(), "root": self.root}})
        self.assertEqual(os.stat(self.root).st_mode & 0o777, 0o700)
        self.assertEqual([n for n in os.listdir(self.root) if n.startswith(".probe-")], [])

    def test_request_errors_table(self):
        os.makedirs(self.root)
        folder = os.path.join(self.tmp, "ordner")
        os.mkdir(folder)
        cases = [
            ({"root": "analysen", "action": "check"}, "Analyseordner muss absolut sein"),
            ({"root": self.root}, "Angabe „action“ fehlt"),
            ({"root": self.root, "action": "status", "key": "../x"}, "Ungültige Auftragskennung"),
            ({"root": self.root, "action": "fetch", "key": "A" * 64}, "Ungültige Auftragskennung"),
            ({"root": self.root, "action": "tanzen"}, "Unbekannter Analysebefehl"),
            ({"root": self.root, "action": "submit", "source": folder, "expected": {}}, "Quelle ist keine Datei"),
            ({"root": self.root, "action": "submit_catalogue_batch", "namespace": "catalogue-v1",
              "items": [{"source": folder, "expected": {}}] * 33}, "Katalogpaket zu groß"),
            ({"root": self.root, "action": "status_catalogue_batch", "keys": ["0" * 64] * 33},
             "Katalogpaket zu groß"),
        ]
        for req, want in cases:
            with self.subTest(req.get("action")):
                self.assertEqual(ask(req), {"error": want})
        # The command line answers malformed input with one error line, exit status 0.
        out = subprocess.run([PYTHON, SCRIPT], input=b"{kaputt", stdout=subprocess.PIPE, timeout=30)
        self.assertEqual(out.returncode, 0)
        self.assertIn("error", json.loads(out.stdout))
        missing = ask({"root": self.root, "action": "status", "key": "0" * 64})
        self.assertEqual(missing, {"error": "Auftrag nicht gefunden"})


class StoreTest(TempRoot):
    def setUp(self):
        super().setUp()
        self.src = os.path.join(self.tmp, "clip.bin")
        with open(self.src, "wb") as f:
            f.write(os.urandom(200000))

    def submit(self, **extra):
        req = {"root": self.root, "action": "submit", "source": self.src, "expected": expected_of(self.src),
               "deferStart": True}
        req.update(extra)
        return ask(req)

    def test_submit_lookup_and_identity_checks(self):
        req = {"root": self.root, "action": "lookup", "source": self.src, "expected": expected_of(self.src)}
        self.assertEqual(ask(req), {"ok": None})
        first = self.submit()["ok"]
        self.assertEqual([first[k] for k in ("state", "stage", "percent", "format", "error", "requested")],
                         ["queued", "Wartet", 0, "lk-editor-1", None, self.src])
        self.assertEqual(first["key"], rw.job_key("lk-editor-1", rw.identity(self.src)))
        self.assertEqual(self.submit()["ok"], first)
        self.assertEqual(ask(req)["ok"], first)
        wrong = dict(expected_of(self.src), sample="0" * 64)
        self.assertEqual(self.submit(expected=wrong), {"error": "Lokale Datei und Serverdatei stimmen nicht überein"})
        # The catalogue namespace compares only size and time, in a store of its own.
        cat = self.submit(expected=wrong, namespace="catalogue-v1")["ok"]
        self.assertEqual(cat["format"], "lk-catalogue-1")
        self.assertTrue(os.path.isdir(os.path.join(self.root, "catalogue-v1", "job-" + cat["key"])))
        self.assertEqual(os.stat(os.path.join(self.root, "catalogue-v1")).st_mode & 0o777, 0o700)
        # A touched file is another job.
        os.utime(self.src, (time.time() + 5, time.time() + 5))
        self.assertNotEqual(self.submit()["ok"]["key"], first["key"])

    def test_cancel_and_resubmit(self):
        key = self.submit()["ok"]["key"]
        job = os.path.join(self.root, "job-" + key)
        self.assertEqual(ask({"root": self.root, "action": "cancel", "key": key}), {"ok": True})
        rec = record(self.root, key)
        self.assertEqual((rec["state"], rec["stage"]), ("cancelled", "Abgebrochen"))
        self.assertTrue(os.path.isfile(os.path.join(job, "cancel")))
        again = self.submit()["ok"]
        self.assertEqual((again["state"], again["stage"]), ("queued", "Erneut vorgemerkt"))
        self.assertFalse(os.path.exists(os.path.join(job, "cancel")))
        # Cancelling a ready job answers true and changes nothing.
        rec = record(self.root, key)
        rec["state"] = "ready"
        rw.write_json(os.path.join(job, "job.json"), rec)
        before = read_bytes(os.path.join(job, "job.json"))
        self.assertEqual(ask({"root": self.root, "action": "cancel", "key": key}), {"ok": True})
        self.assertEqual(read_bytes(os.path.join(job, "job.json")), before)
        self.assertFalse(os.path.exists(os.path.join(job, "cancel")))
        # Fetch of a ready job without a manifest fails, and a submit queues it for repair.
        self.assertEqual(ask({"root": self.root, "action": "fetch", "key": key}), {"error": "Analysedaten nicht gefunden"})
        again = self.submit()["ok"]
        self.assertEqual((again["state"], again["stage"], again["repair"]), ("queued", "Erneut vorgemerkt", True))

    def test_list_keeps_the_newest_hundred_and_every_open_job(self):
        os.makedirs(self.root)
        ident = rw.identity(self.src)
        for i in range(150):
            key = "%064x" % i
            state = "queued" if i < 3 else "ready"
            rec = {"key": key, "identity": dict(ident, source="/x/%d.mov" % i), "format": "lk-editor-1",
                   "state": state, "stage": "", "percent": 0, "created": 1000.0 + i, "updated": 0.0,
                   "ffmpeg": "", "ffprobe": "", "error": None}
            if i == 10:
                rec["requested"] = "/link/10.mov"
            os.mkdir(os.path.join(self.root, "job-" + key))
            rw.write_json(os.path.join(self.root, "job-" + key, "job.json"), rec)
        # An unrelated worker lock holder keeps the started worker from touching the queued jobs.
        with open(os.path.join(self.root, "worker.lock"), "a") as lock:
            fcntl.flock(lock.fileno(), fcntl.LOCK_EX)
            got = ask({"root": self.root, "action": "list", "sources": ["/x/20.mov", "/link/10.mov"]})["ok"]
        created = [r["created"] for r in got]
        self.assertEqual(len(got), 105)
        self.assertEqual(created[:100], [1149.0 - i for i in range(100)])
        self.assertEqual(created[100:], [1020.0, 1010.0, 1002.0, 1001.0, 1000.0])

    def test_second_worker_ends_at_once_and_a_dead_run_is_requeued(self):
        key = self.submit()["ok"]["key"]
        job = os.path.join(self.root, "job-" + key)
        rw.set_status(job, "running", "Startet")
        with open(os.path.join(self.root, "worker.lock"), "a") as lock:
            fcntl.flock(lock.fileno(), fcntl.LOCK_EX)
            started = time.monotonic()
            subprocess.run([PYTHON, SCRIPT, "work", self.root], timeout=30, check=True)
            self.assertLess(time.monotonic() - started, 5)
            self.assertEqual(record(self.root, key)["stage"], "Startet")
        # Without a holder, the worker recovers the orphaned job and runs it (and fails: no media).
        subprocess.run([PYTHON, SCRIPT, "work", self.root], timeout=60, check=True)
        rec = wait_for(self.root, key, ("failed",))
        self.assertEqual(rec["stage"], "Fehlgeschlagen")
        self.assertTrue(rec["error"])


class WorkerCopyTest(TempRoot):
    def test_a_foreign_or_partial_copy_is_replaced_and_a_big_log_rotated(self):
        os.makedirs(self.root)
        with open(SCRIPT, "rb") as f:
            data = f.read()
        copy = os.path.join(self.root, "worker-" + rw.sha256_hex(data)[:16] + ".py")
        with open(copy, "wb") as f:
            f.write(data[:100])
        log = os.path.join(self.root, "worker.log")
        with open(log, "wb") as f:
            f.write(b"x" * (1024 * 1024 + 1))
        rw.start_worker(self.root)
        with open(copy, "rb") as f:
            self.assertEqual(f.read(), data)
        self.assertEqual(os.path.getsize(log + ".1"), 1024 * 1024 + 1)
        self.assertLess(os.path.getsize(log) if os.path.exists(log) else 0, 1024)
