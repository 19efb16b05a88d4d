"""Malformed requests: a table of the kinds of fault and a seeded stream of about 2,000 broken
requests; every answer is one line, and every error one of the worker's fixed German texts."""

import base64
import json
import os
import random
from unittest import mock

from support import TempRoot, expected_of, rw

# The worker's own texts of its actions; the texts for malformed input come from the script.
ACTION_TEXTS = {
    "Analyseordner muss absolut sein", "Quelle ist keine Datei", "Lokale Datei und Serverdatei stimmen nicht überein",
    "Katalogpaket zu groß", "Ungültige Auftragskennung", "Kein Editoranalyseauftrag",
    "Serverdatei inzwischen geändert", "Analyse noch nicht fertig oder inkompatibel", "Ungültiger Ergebnisname",
    "Analysedaten beschädigt oder zu groß", "Unbekannter Analysebefehl", "Ungültige Anfrage",
    "Ungültiger Auftragseintrag", "Unbekannte Analysedatei", "Analysedaten zu groß", "Ungültige Videoangaben",
    "Filmstreifen unvollständig oder ungültig", "Ungültige Schnittpunkte", "Ungültige Schnittpunktwerte",
    "Wellenform fehlt oder ist ungültig", "Ungültige Wellenformwerte", "Quelldatei während Synchronisierung geändert",
}
INTERNALS = ("KeyError", "Errno", "Traceback", "Expecting", "codec", "recursion", "object", "line 1")
ACTIONS = ("check", "submit", "lookup", "publish", "list", "status", "repair", "cancel", "fetch",
           "submit_catalogue_batch", "status_catalogue_batch", "cleanup")


class MalformedTest(TempRoot):
    def setUp(self):
        super().setUp()
        os.makedirs(self.root)
        self.allowed = ACTION_TEXTS | rw.fixed_texts()
        self.src = os.path.join(self.tmp, "clip.bin")
        with open(self.src, "wb") as f:
            f.write(b"x" * 1000)
        # Nothing here may start a detached worker, and "~" stays inside the test's folder.
        patches = [mock.patch.object(rw, "start_worker", lambda root: None),
                   mock.patch.dict(os.environ, {"HOME": self.tmp})]
        for p in patches:
            p.start()
            self.addCleanup(p.stop)

    def answer(self, raw):
        if not isinstance(raw, bytes):
            raw = json.dumps(raw).encode()
        line = rw.answer_line(raw)
        self.assertNotIn("\n", line)
        return json.loads(line)

    def assert_fixed(self, answer, what):
        self.assertIn("error", answer, what)
        text = answer["error"]
        self.assertIsInstance(text, str, what)
        self.assertIn(text, self.allowed, what)
        for word in INTERNALS:
            self.assertNotIn(word, text, what)

    def ready_job(self, manifest=None, record=None):
        """A ready editor job for the source, with the given raw manifest or record bytes."""
        ident = rw.identity(self.src)
        key = rw.job_key(rw.FORMAT, ident)
        job = os.path.join(self.root, "job-" + key)
        os.makedirs(os.path.join(job, "result"), exist_ok=True)
        rw.write_json(rw.record_path(job), {"key": key, "identity": ident, "format": rw.FORMAT, "state": "ready"})
        if manifest is not None:
            rw.write_atomic(os.path.join(job, "manifest.json"), manifest)
        if record is not None:
            rw.write_atomic(rw.record_path(job), record)
        return key

    def test_each_kind_of_fault_answers_its_text(self):
        base = {"root": self.root}
        deep = b"[" * 100000 + b"]" * 100000
        cases = [
            (b"", "Anfrage ist kein gültiges JSON"),
            (b"{kaputt", "Anfrage ist kein gültiges JSON"),
            (b'{"action": "check", "x": ' + b"1" * 5000 + b"}", "Anfrage ist kein gültiges JSON"),
            (b'{"action": "\xff\xfe"}', "Anfrage ist kein gültiger UTF-8-Text"),
            (deep, "Anfrage ist zu tief verschachtelt"),
            (b'{"a": ' + b"[" * 200 + b"]" * 200 + b"}", "Anfrage ist zu tief verschachtelt"),
            ([1, 2], "Ungültige Anfrage"),
            (base, "Angabe „action“ fehlt"),
            (dict(base, action="status"), "Angabe „key“ fehlt"),
            (dict(base, action="submit"), "Angabe „source“ fehlt"),
            (dict(base, action="submit", source=self.src), "Angabe „expected“ fehlt"),
            (dict(base, action="submit", source=7, expected={}), "Angabe „source“ muss ein Text sein"),
            (dict(base, action="submit", source="", expected={}), "Angabe „source“ fehlt"),
            (dict(base, action="submit", source=self.src, expected=expected_of(self.src), ffmpeg=[1]),
             "Angabe „ffmpeg“ muss ein Text sein"),
            (dict(base, action="submit", source=os.path.join(self.tmp, "fehlt"), expected={}), "Quelle nicht gefunden"),
            (dict(base, action="submit", source="/" + "a" * 5000, expected={}), "Quelle mit zu langem Pfad"),
            (dict(base, action="submit", source=self.src + "\0x", expected={}), "Quelle mit ungültigem Pfad"),
            (dict(base, action="submit", source="/a\ud800", expected={}), "Quelle mit ungültigem Pfad"),
            (dict(base, action="submit", source=self.src + "/x", expected={}), "Quelle nicht gefunden"),
            (dict(base, action="list", sources="x"), "Angabe „sources“ muss eine Liste sein"),
            (dict(base, action="cleanup", keys={"a": 1}), "Angabe „keys“ muss eine Liste sein"),
            (dict(base, action="submit_catalogue_batch"), "Angabe „items“ fehlt"),
            (dict(base, action="status_catalogue_batch", keys="x"), "Angabe „keys“ muss eine Liste sein"),
            (dict(base, action="status", key="0" * 64), "Auftrag nicht gefunden"),
            (dict(base, action="publish", source=self.src, expected=expected_of(self.src)), "Angabe „files“ fehlt"),
            (dict(base, action="publish", source=self.src, expected=expected_of(self.src), files=[]),
             "Angabe „files“ muss ein Objekt sein"),
            (dict(base, action="publish", source=self.src, expected=expected_of(self.src),
                  files={"waveform.bin": "nicht base64!"}), "Analysedatei ist kein gültiges Base64"),
            (dict(base, action="publish", source=self.src, expected=expected_of(self.src),
                  files={"video-info.json": base64.b64encode(b"[" * 5000).decode()}), "Ungültige Videoangaben"),
            (dict(base, action="publish", source=self.src, expected=expected_of(self.src),
                  files={"video-info.json": base64.b64encode(b'{"duration": 1e308, "width": 1, "height": 1}').decode()}),
             "Ungültige Videoangaben"),
            ({"root": self.src, "action": "check"}, "Analyseordner ist kein Ordner"),
            ({"root": "/dev/null/x", "action": "check"}, "Analyseordner ist kein Ordner"),
            ({"root": "/" + "b" * 300, "action": "check"}, "Analyseordner mit zu langem Pfad"),
            ({"root": self.root + "\0", "action": "check"}, "Analyseordner mit ungültigem Pfad"),
        ]
        for raw, want in cases:
            with self.subTest(want=want, raw=repr(raw)[:80]):
                answer = self.answer(raw)
                self.assertEqual(answer, {"error": want})
                self.assert_fixed(answer, raw)
        # Broken files of the store itself.
        key = self.ready_job(manifest=b"[" * 3000)
        self.assertEqual(self.answer(dict(base, action="fetch", key=key)), {"error": "Analysedaten beschädigt oder zu groß"})
        key = self.ready_job(record=b"\xff{")
        self.assertEqual(self.answer(dict(base, action="status", key=key)), {"error": "Ungültiger Auftragseintrag"})
        # A catalogue batch marks each broken item with its own text.
        items = [7, {"expected": {}}, {"source": self.src}, {"source": os.path.join(self.tmp, "fehlt"), "expected": {}}]
        got = self.answer(dict(base, action="submit_catalogue_batch", namespace="catalogue-v1", items=items))["ok"]
        self.assertEqual([g["error"] for g in got], ["Angabe „items“ muss eine Liste von Objekten sein",
                                                      "Angabe „source“ fehlt", "Angabe „expected“ fehlt",
                                                      "Quelle nicht gefunden"])

    def test_two_thousand_seeded_malformed_requests_answer_fixed_texts(self):
        rng = random.Random(20261217)
        folder = os.path.join(self.tmp, "ordner")
        os.mkdir(folder)
        good_key = self.ready_job(manifest=b"{}")
        valid = {"root": self.root, "action": "submit", "source": self.src, "expected": expected_of(self.src),
                 "deferStart": True, "key": good_key, "items": [{"source": self.src, "expected": {}}],
                 "keys": [good_key], "sources": [self.src], "files": {"waveform.bin": "AAAA"}}
        roots = [self.root, "", "~", "~/sub", "relativ", self.src, "/dev/null/x", "/" + "r" * 300, self.root + "\0",
                 "/proc/1/nicht", None, 5, [self.root]]
        sources = [self.src, folder, "", "relativ", os.path.join(self.tmp, "fehlt"), "/" + "s" * 4097,
                   "/x\0y", "/a\udcff", self.src + "/x", "/proc/self/mem", 0, None, {}, [self.src]]

        def junk(depth=0):
            kinds = [lambda: None, lambda: True, lambda: -1, lambda: 1e308, lambda: "x" * rng.randrange(3000),
                     lambda: "\udfff", lambda: ["[" * 10], lambda: [junk(depth + 1)], lambda: {"k": junk(depth + 1)}]
            return rng.choice(kinds if depth < 3 else kinds[:7])()

        def malformed_object():
            req = dict(valid)
            req["action"] = rng.choice(ACTIONS + ("tanzen", "", None, 3))
            req["root"] = self.root if rng.random() < 0.5 else rng.choice(roots)
            req["source"] = rng.choice(sources)
            for name in rng.sample(sorted(valid), rng.randrange(len(valid))):
                roll = rng.random()
                if roll < 0.4:
                    req.pop(name, None)
                elif roll < 0.8:
                    req[name] = junk()
            if rng.random() < 0.2:
                req["files"] = {rng.choice(["video-info.json", "waveform.bin", "frame-1.jpg", "../x"]):
                                rng.choice(["@@@", base64.b64encode(bytes(rng.randrange(256) for _ in range(40))).decode(),
                                            base64.b64encode(b"{" * 400).decode(), 7])}
            if rng.random() < 0.1:
                req["items"] = [rng.choice([junk(), {"source": rng.choice(sources), "expected": junk()}])
                                for _ in range(rng.randrange(40))]
            if rng.random() < 0.1:
                req["key"] = rng.choice(["0" * 64, "g" * 64, "../" * 20, good_key.upper(), good_key])
            return req

        def malformed_bytes():
            text = json.dumps(malformed_object()).encode()
            roll = rng.random()
            if roll < 0.25:
                return text[:rng.randrange(len(text))]
            if roll < 0.45:
                at = rng.randrange(len(text))
                return text[:at] + bytes([rng.choice([0x80, 0xc3, 0xff, 0xed])]) + text[at:]
            if roll < 0.6:
                n = rng.randrange(100, 20000)
                return b'{"action": "check", "root": ' + b"[" * n + b"]" * n + b"}"
            if roll < 0.75:
                return bytes(rng.randrange(256) for _ in range(rng.randrange(1, 64)))
            return rng.choice([b"null", b"[]", b'"text"', b"NaN", b"{}", b"{" + b'"a":' * 30 + b"}"])

        errors = 0
        for i in range(2000):
            raw = malformed_bytes() if i % 3 == 0 else json.dumps(malformed_object()).encode()
            answer = self.answer(raw)
            self.assertEqual(len(answer), 1, raw[:200])
            if "error" in answer:
                errors += 1
                self.assert_fixed(answer, raw[:200])
            elif isinstance(answer["ok"], list):
                for item in answer["ok"]:
                    if isinstance(item, dict) and set(item) == {"source", "error"}:
                        self.assert_fixed(item, raw[:200])
        # The stream is meant to be malformed: nearly all of it must fail.
        self.assertGreater(errors, 1500)
