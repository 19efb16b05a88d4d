"""Package checks, waveform and cut-point parsing, EXIF blocks and volume rules of the worker."""

import ast
import base64
import io
import json
import math
import os
import struct
import tempfile
import unittest
from unittest import mock

from support import SCRIPT, rw, make_jpeg, exif_app1, xmp_app1


def tiny_jpeg(width=192, height=108, tail=b"\xff\xd9"):
    sof = b"\xff\xc0" + struct.pack(">HBHH", 11, 8, height, width) + b"\x01\x01\x11\x00"
    return b"\xff\xd8" + b"\xff\xe0\x00\x04ab" + sof + b"\xff\xda\x00\x02" + b"\x00" * 8 + tail


def wave(duration, peak=0.5, count=rw.PEAKS):
    return b"LKWAVE01" + struct.pack("<d", duration) + struct.pack("<%df" % count, *([peak] * count))


def cuts(*points):
    return b"LKCUTS01" + struct.pack("<%dd" % len(points), *points)


def video_package(duration=10.0, has_audio=True):
    files = {"video-info.json": json.dumps({"duration": duration, "width": 320, "height": 180,
                                            "has_audio": has_audio}).encode(),
             "cutpoints.bin": cuts(0.0, duration / 2, duration)}
    for i in range(15):
        files[rw.frame_name(i, duration)] = tiny_jpeg()
    if has_audio:
        files["waveform.bin"] = wave(duration)
    return files


def encoded(files):
    return {n: base64.b64encode(d).decode() for n, d in files.items()}


class ScriptTest(unittest.TestCase):
    def test_script_parses_as_python_3_8(self):
        with open(SCRIPT, encoding="utf-8") as f:
            ast.parse(f.read(), filename=SCRIPT, feature_version=(3, 8))


class IdentityTest(unittest.TestCase):
    def test_sample_hash_takes_whole_small_files_and_both_ends_of_large_ones(self):
        import hashlib
        with tempfile.TemporaryDirectory() as tmp:
            for size in (0, 1000, 131072, 131073, 300000):
                data = bytes((i * 7) % 251 for i in range(size))
                path = os.path.join(tmp, "f%d" % size)
                with open(path, "wb") as f:
                    f.write(data)
                if size <= 131072:
                    want = hashlib.sha256(data).hexdigest()
                else:
                    want = hashlib.sha256(data[:65536] + data[max(65536, size - 65536):][:65536]).hexdigest()
                self.assertEqual(rw.sample_hash(path, size), want, size)

    def test_key_hashes_format_and_sorted_identity_with_ascii_escapes(self):
        ident = {"source": "/m/Käse.mov", "size": 1, "mtimeNs": 2000000000, "mtimeSec": 2, "sample": "ab"}
        text = 'lk-editor-1\n{"mtimeNs": 2000000000, "mtimeSec": 2, "sample": "ab", "size": 1, ' \
               '"source": "/m/K\\u00e4se.mov"}'
        import hashlib
        self.assertEqual(rw.job_key("lk-editor-1", ident), hashlib.sha256(text.encode()).hexdigest())
        self.assertNotEqual(rw.job_key("lk-catalogue-1", ident), rw.job_key("lk-editor-1", ident))

    def test_identity_resolves_links_and_refuses_folders(self):
        with tempfile.TemporaryDirectory() as tmp:
            tmp = os.path.realpath(tmp)
            target = os.path.join(tmp, "a.bin")
            with open(target, "wb") as f:
                f.write(b"x")
            os.symlink(target, os.path.join(tmp, "link.bin"))
            self.assertEqual(rw.identity(os.path.join(tmp, "link.bin"))["source"], target)
            with self.assertRaisesRegex(rw.WorkerError, "Quelle ist keine Datei"):
                rw.identity(tmp)


class PackageCheckTest(unittest.TestCase):
    def check(self, files):
        try:
            rw.validate_editor_files(encoded(files))
            return None
        except rw.WorkerError as exc:
            return str(exc)

    def test_package_table(self):
        silent = video_package(has_audio=False)
        short_cut = video_package()
        short_cut["cutpoints.bin"] = cuts(0.0, 9.999999999)
        late_start = video_package()
        late_start["cutpoints.bin"] = cuts(0.001, 10.0)
        not_rising = video_package()
        not_rising["cutpoints.bin"] = cuts(0.0, 5.0, 5.0, 10.0)
        nan_cut = video_package()
        nan_cut["cutpoints.bin"] = cuts(0.0, float("nan"), 10.0)
        past_end = video_package()
        past_end["cutpoints.bin"] = cuts(0.0, 11.0, 10.0)
        bad_cut_file = video_package()
        bad_cut_file["cutpoints.bin"] = b"LKCUTS01" + b"\x00" * 9
        extra = video_package()
        extra["notes.txt"] = b"hallo"
        missing_frame = video_package()
        del missing_frame[rw.frame_name(7, 10.0)]
        big_frame = video_package()
        big_frame[rw.frame_name(0, 10.0)] = tiny_jpeg(width=193)
        wave_off = video_package()
        wave_off["waveform.bin"] = wave(10.002)
        wave_peak = video_package()
        wave_peak["waveform.bin"] = wave(10.0, peak=1.5)
        wave_nan = video_package()
        wave_nan["waveform.bin"] = wave(10.0, peak=float("nan"))
        no_size = video_package()
        no_size["video-info.json"] = json.dumps({"duration": 10.0, "width": 0, "height": 180}).encode()
        cases = [
            ("video with audio", video_package(), None),
            ("video without audio needs no waveform", silent, None),
            ("audio only is a waveform", {"waveform.bin": wave(3.0)}, None),
            ("empty package", {}, "Wellenform fehlt oder ist ungültig"),
            ("last cut point off the duration", short_cut, "Ungültige Schnittpunktwerte"),
            ("first cut point not 0", late_start, "Ungültige Schnittpunktwerte"),
            ("cut points not rising", not_rising, "Ungültige Schnittpunktwerte"),
            ("NaN among the cut points", nan_cut, "Ungültige Schnittpunktwerte"),
            ("cut point past the duration", past_end, "Ungültige Schnittpunktwerte"),
            ("cut file of wrong length", bad_cut_file, "Ungültige Schnittpunkte"),
            ("extra file", extra, "Unbekannte Analysedatei"),
            ("frame missing", missing_frame, "Filmstreifen unvollständig oder ungültig"),
            ("frame too wide", big_frame, "Filmstreifen unvollständig oder ungültig"),
            ("waveform of another duration", wave_off, "Ungültige Wellenformwerte"),
            ("peak above 1", wave_peak, "Ungültige Wellenformwerte"),
            ("peak NaN", wave_nan, "Ungültige Wellenformwerte"),
            ("video without width", no_size, "Ungültige Videoangaben"),
            ("short waveform", {"waveform.bin": wave(3.0, count=100)}, "Wellenform fehlt oder ist ungültig"),
        ]
        for name, files, want in cases:
            with self.subTest(name):
                self.assertEqual(self.check(files), want)

    def test_base64_is_strict_and_sizes_are_capped(self):
        with self.assertRaises(ValueError):
            rw.validate_editor_files({"waveform.bin": "AAAA*AAA"})
        # The decoder answers exactly as the standard strict one, refusals included.
        for text in ("QUJD", "QQ==", "", "AAAA*AAA", "AAA", "AA=A", "QQ==QQ==", "QUJD\n", "\u00e4QQ=="):
            with self.subTest(text):
                def outcome(decode):
                    try:
                        return decode(text)
                    except Exception as exc:
                        return type(exc), str(exc)
                self.assertEqual(outcome(rw.strict_base64),
                                 outcome(lambda t: base64.b64decode(t.encode("ascii"), validate=True)))
        huge = base64.b64encode(b"\x00" * (rw.MAX_FILE + 1)).decode()
        with self.assertRaisesRegex(rw.WorkerError, "Analysedaten zu groß"):
            rw.validate_editor_files({"waveform.bin": huge})

    def test_preview_jpeg_table(self):
        cases = [
            ("valid", tiny_jpeg(), True),
            ("largest size", tiny_jpeg(192, 108), True),
            ("too high", tiny_jpeg(100, 109), False),
            ("zero width", tiny_jpeg(0, 50), False),
            ("no end marker", tiny_jpeg(tail=b"\x00\x00"), False),
            ("scan before frame header", b"\xff\xd8\xff\xda\x00\x02\xff\xd9", False),
            ("segment beyond data", b"\xff\xd8\xff\xe0\x00\x40\xff\xd9", False),
            ("too short", b"\xff\xd9", False),
            ("too large", tiny_jpeg()[:-2] + b"\x00" * 512000 + b"\xff\xd9", False),
        ]
        for name, data, want in cases:
            with self.subTest(name):
                self.assertEqual(rw.valid_preview_jpeg(data), want)


class StreamParsingTest(unittest.TestCase):
    def test_waveform_buckets_match_the_per_sample_rule(self):
        duration = 1.37
        scale = duration * 8000
        samples = [((i * 7919) % 65536) - 32768 for i in range(int(scale) + 5)]
        samples[100] = -32768
        raw = struct.pack("<%dh" % len(samples), *samples)
        progress = mock.Mock()
        consume, peaks, state = rw.waveform_consumer("/nonexistent", duration, 100, progress)
        # Odd piece boundaries: a sample split over two reads must still count once.
        consume(ReadInPieces(raw, 4097))
        want = [0.0] * rw.PEAKS
        for n, s in enumerate(samples):
            b = min(rw.PEAKS - 1, int(math.floor(n / scale * rw.PEAKS)))
            want[b] = max(want[b], abs(s) / 32768.0)
        self.assertEqual(state["n"], len(samples))
        self.assertEqual(peaks, want)
        self.assertEqual(max(peaks), 1.0)

    def test_cut_points_collapse_and_skip_other_lines(self):
        lines = b"0.000000,K__\n0.0000005,K__\nfoo,K\n0.5,__\n1.0,K_\n2.5,K\n"
        found = rw.cutpoint_consumer("/nonexistent", 2.0, 0.0)(io.BytesIO(lines))
        self.assertEqual(found["keys"], 3)
        self.assertEqual(found["last"], 1.0)
        self.assertEqual(sorted(found["points"]), [0.0, 0.0, 0.0000005, 1.0, 2.0])


    def test_shown_size_swaps_for_a_quarter_turn_as_the_core_does(self):
        cases = [
            ({"side_data_list": [{"side_data_type": "Display Matrix", "rotation": -90}]}, (1080, 1920)),
            ({"side_data_list": [{"rotation": "90"}]}, (1080, 1920)),
            ({"side_data_list": [{"rotation": 89.6}]}, (1080, 1920)),
            ({"tags": {"ROTATE": "270"}}, (1080, 1920)),
            ({"side_data_list": [{"rotation": 180}], "tags": {"rotate": "-180"}}, (1920, 1080)),
            ({"side_data_list": [{"rotation": 89.4}]}, (1920, 1080)),
            # Texts only as the core's number reader takes them; the first "rotate" in name order.
            ({"side_data_list": [{"rotation": " 90"}, {"rotation": "+90"}, {"rotation": True}]}, (1920, 1080)),
            ({"tags": {"ROTATE": "0", "rotate": "90"}}, (1920, 1080)),
            ({"side_data_list": [{"rotation": "nan"}], "tags": {"rotate": "quer"}}, (1920, 1080)),
        ]
        for extra, size in cases:
            self.assertEqual(rw.shown_size(dict({"width": 1920, "height": 1080}, **extra)), size, extra)


class ReadInPieces:
    def __init__(self, data, piece):
        self.data, self.piece, self.pos = data, piece, 0

    def read(self, n):
        out = self.data[self.pos:self.pos + min(n, self.piece)]
        self.pos += len(out)
        return out


class ExifTest(unittest.TestCase):
    def test_exif_block_of_jpeg_and_png(self):
        body = b"II*\x00\x08\x00\x00\x00\x00\x00"
        with tempfile.TemporaryDirectory() as tmp:
            jpeg = make_jpeg(os.path.join(tmp, "a.jpg"), "64x36", xmp_app1() + exif_app1(body))
            self.assertEqual(rw.exif_block(jpeg), body)
            plain = make_jpeg(os.path.join(tmp, "b.jpg"), "64x36")
            self.assertEqual(rw.exif_block(plain), b"")
            sig = b"\x89PNG\r\n\x1a\n"

            def chunk(kind, data, length=None):
                return struct.pack(">I", len(data) if length is None else length) + kind + data + b"\0\0\0\0"

            cases = [
                ("png without exif", sig + chunk(b"IHDR", b"\0" * 13) + chunk(b"IEND", b""), b""),
                ("png with exif", sig + chunk(b"IHDR", b"\0" * 13) + chunk(b"eXIf", body) + chunk(b"IEND", b""), body),
                ("text file", b"hello world", b""),
            ]
            for name, data, want in cases:
                with self.subTest(name):
                    path = os.path.join(tmp, "x.png")
                    with open(path, "wb") as f:
                        f.write(data)
                    self.assertEqual(rw.exif_block(path), want)
            with open(path, "wb") as f:
                f.write(sig + chunk(b"eXIf", b"", length=1000001))
            with self.assertRaisesRegex(rw.WorkerError, "EXIF-Block zu groß"):
                rw.exif_block(path)


class VolumeTest(unittest.TestCase):
    def test_source_volume_online_table(self):
        home = os.path.expanduser("~")
        mounts = {"/Volumes/Archiv", "/media/anna/Stick", "/run/media/anna/Platte", "/mnt/nas"}
        cases = [
            (home + "/Filme/a.mov", True),
            ("/tmp/x/a.mov", True),
            ("/private/tmp/a.mov", True),
            ("/srv/media/a.mov", False),
            ("/Volumes/Archiv/a.mov", True),
            ("/Volumes/Weg/a.mov", False),
            ("/Volumes/Archiv", False),
            ("/media/anna/Stick/a.mov", True),
            ("/media/anna/Weg/a.mov", False),
            ("/run/media/anna/Platte/x/a.mov", True),
            ("/mnt/nas/a.mov", True),
            ("/mnt/leer/a.mov", False),
        ]
        with mock.patch.object(rw.os.path, "ismount", side_effect=lambda p: p in mounts):
            for path, want in cases:
                with self.subTest(path):
                    self.assertEqual(rw.source_volume_online(path), want)


if __name__ == "__main__":
    unittest.main()
