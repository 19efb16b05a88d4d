"""Kills lumarko-ipc in the middle of file operations and checks what the next start makes of it.

Each operation runs against one catalogue: a batch rename, a move of every asset to another file
system and back, a source-folder move, trash and restore, a turn in place, a slideshow package,
a collection export, an audio region export, a scaled and a sharpened copy of a picture, its
normal maps, the MP4 and M4A conversions and a video region export. The program dies either at a named point
(LUMARKO_CRASH_AT, the fixed points below) or, with --random, after a random time within the
operation's own duration. Then one start (initialize_app) settles what was left, and the check
demands: every row names a regular file where it says, every media file on disk is named by
exactly one row (none lost, none doubled, no output without row), every output is whole (a JPEG
or PNG ends with its end marker, a film or sound decodes to its end), no temporary file of the
program's forms remains, the file journal is empty, no trash note is without its file and the
private temporary folder holds nothing.
"""

import argparse
import json
import os
import random
import re
import shutil
import sqlite3
import subprocess
import sys
import threading
import time
from pathlib import Path

LEFTOVER = re.compile(r"^(\.tmp[A-Za-z0-9]{6}|\.lumarko-.*|\.audio-schnitt-.*|\.video-schnitt-.*|\.mp4-.*\.mp4|\.m4a-.*\.m4a)$")
MEDIA = (".jpg", ".png", ".flac", ".m4a", ".mp4", ".mkv")


class World:
    def __init__(self, ipc, root, other, files):
        self.ipc = ipc
        self.root = root
        self.other = other
        self.home = root / "home"
        self.env = dict(os.environ, HOME=str(self.home), XDG_DATA_HOME=str(self.home / "data"),
                        XDG_CACHE_HOME=str(self.home / "cache"), TMPDIR=str(root / "systemp"))
        self.env.pop("LUMARKO_CRASH_AT", None)
        (root / "systemp").mkdir(parents=True)
        self.catalog = self.home / "data/de.tovi.lumarko/catalog.sqlite3"
        self.fotos = root / "Fotos"
        self.series = self.fotos / "A" / "Serie"
        self.series.mkdir(parents=True)
        (self.fotos / "B").mkdir()
        self.packages = root / "Pakete"
        self.packages.mkdir()
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=25", "-frames:v",
                        str(files), "-q:v", "5", str(self.series / "bild-%04d.jpg")], check=True)
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=12",
                        str(self.fotos / "ton.flac")], check=True)
        self.films = self.fotos / "Film"
        self.films.mkdir()
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=6",
                        "-f", "lavfi", "-i", "sine=frequency=220:duration=6", "-c:v", "mpeg4", "-g", "25", "-q:v", "4",
                        "-c:a", "flac", str(self.films / "clip.mkv")], check=True)
        self.run([{"cmd": "start_import", "args": {"path": str(self.fotos), "refresh": False}}, {"wait_idle": True},
                  {"cmd": "start_import", "args": {"path": str(self.other), "refresh": False}}, {"wait_idle": True}])
        assert len(self.images()) == files, "every picture catalogued"

    # --- the program ---

    def lines(self, steps):
        out, n = [{"id": 0, "cmd": "initialize_app", "args": {}}, {"wait_idle": True}], 0
        for s in steps:
            if "cmd" in s:
                n += 1
                s = dict(s, id=n)
            out.append(s)
        return "".join(json.dumps(s) + "\n" for s in out)

    def run(self, steps, crash_at=None, kill_after=None):
        """Runs the steps; answers whether the program was killed. With `kill_after` the program is
        killed that many seconds after its start (initialize_app) has answered."""
        env = dict(self.env)
        if crash_at:
            env["LUMARKO_CRASH_AT"] = crash_at
        p = subprocess.Popen([self.ipc], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             env=env, text=True)
        if kill_after is None:
            out, _ = p.communicate(self.lines(steps), timeout=600)
            if p.returncode == 0:
                for line in out.splitlines():
                    if line.startswith('{"id":') and '"ok":false' in line and '"id":0' not in line:
                        raise AssertionError("a command failed: " + line)
            return p.returncode != 0
        started = threading.Event()

        def drain():
            for line in p.stdout:
                if line.startswith('{"id":0,'):
                    started.set()
            started.set()

        reader = threading.Thread(target=drain)
        reader.start()
        p.stdin.write(self.lines(steps))
        p.stdin.close()
        started.wait()
        time.sleep(kill_after)
        killed = p.poll() is None
        p.kill()
        p.wait()
        reader.join()
        return killed

    def timed(self, steps):
        """Seconds from the start's answer to the end of the steps (which run for real)."""
        p = subprocess.Popen([self.ipc], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             env=self.env, text=True)
        p.stdin.write(self.lines(steps))
        p.stdin.close()
        t0 = None
        for line in p.stdout:
            if line.startswith('{"id":0,'):
                t0 = time.monotonic()
        p.wait()
        return time.monotonic() - (t0 or time.monotonic())

    def start(self):
        self.run([])

    def wait_for_stray_tools(self):
        mark = str(self.root).encode()
        for _ in range(600):
            busy = False
            for pid in filter(str.isdigit, os.listdir("/proc")):
                if int(pid) == os.getpid():
                    continue
                try:
                    with open(f"/proc/{pid}/cmdline", "rb") as f:
                        busy = busy or mark in f.read()
                except OSError:
                    pass
            if not busy:
                return
            time.sleep(0.05)

    # --- the catalogue ---

    def db(self):
        con = sqlite3.connect(self.catalog)
        con.create_collation("NATURAL_FILENAME", lambda a, b: (a > b) - (a < b))
        return con

    def rows(self):
        with self.db() as con:
            return con.execute("SELECT id, path, trash_original_path, width, height, file_size FROM assets ORDER BY id").fetchall()

    def images(self):
        return [r for r in self.rows() if r[1].endswith(".jpg")]

    def journal_entries(self):
        with self.db() as con:
            return con.execute("SELECT COUNT(*) FROM file_journal").fetchone()[0]

    def collection(self):
        with self.db() as con:
            got = con.execute("SELECT id FROM nodes WHERE name='Kills'").fetchone()
        if got:
            return got[0]
        self.run([{"cmd": "create_collection", "args": {"name": "Kills"}}])
        with self.db() as con:
            node = con.execute("SELECT id FROM nodes WHERE name='Kills'").fetchone()[0]
        ids = [r[0] for r in self.images()]
        self.run([{"cmd": "add_assets_to_collection", "args": {"nodeId": node, "assetIds": ids}}])
        return node

    # --- the check ---

    def trash_folders(self):
        # The pictures are trashed while they lie beside the home (the trash of /dev/shm is shared).
        return [self.home / "data/Trash"]

    def check(self):
        """The problems of the state on disk and in the catalogue; empty when all agree."""
        problems = []
        if self.journal_entries():
            problems.append(f"{self.journal_entries()} journal entries left")
        named = {}
        for id_, path, original, *_ in self.rows():
            if not os.path.isfile(path):
                problems.append(f"row {id_} names {path}, where no file is")
            if original is not None and os.path.lexists(original) and original != path:
                problems.append(f"trashed row {id_}: a file stands at its place {original}")
            named.setdefault(os.path.realpath(path), []).append(id_)
        for p, ids in named.items():
            if len(ids) > 1:
                problems.append(f"{p} named by rows {ids}")
        media, leftovers = [], []
        for folder in [self.fotos, self.other, self.packages, self.root / "systemp"] + self.trash_folders():
            for dirpath, dirnames, filenames in os.walk(folder):
                dirnames[:] = [d for d in dirnames if d not in ("info",)]
                for d in list(dirnames):
                    if d.startswith(".lumarko-"):
                        leftovers.append(os.path.join(dirpath, d))
                for f in filenames:
                    full = os.path.join(dirpath, f)
                    if LEFTOVER.match(f):
                        leftovers.append(full)
                    elif folder != self.packages and not f.endswith(".trashinfo") and f.endswith(MEDIA):
                        media.append(os.path.realpath(full))
        for m in media:
            if m not in named:
                problems.append(f"file without row: {m}")
            elif not whole(m):
                problems.append(f"not whole: {m}")
        # The restart ended normally: of its run folder and the killed one's nothing is left.
        private = self.root / "systemp" / f"lumarko-{os.geteuid()}"
        if private.is_dir():
            problems += [f"left in the private temporary folder: {p}" for p in sorted(private.iterdir())]
        for t in self.trash_folders():
            info = t / "info"
            if info.is_dir():
                for note in info.iterdir():
                    if not (t / "files" / note.name[: -len(".trashinfo")]).exists():
                        problems.append(f"trash note without its file: {note}")
        return problems, leftovers

    def picture_size(self, path):
        out = subprocess.run(["vipsheader", "-f", "width", path], capture_output=True, text=True).stdout.strip()
        out2 = subprocess.run(["vipsheader", "-f", "height", path], capture_output=True, text=True).stdout.strip()
        return int(out), int(out2)


def whole(path):
    """Whether a media file is complete: a JPEG or PNG ends with its end marker, a film or sound decodes to its end."""
    if path.endswith(".jpg"):
        with open(path, "rb") as f:
            data = f.read()
        return data.startswith(b"\xff\xd8") and data.rstrip(b"\0").endswith(b"\xff\xd9")
    if path.endswith(".png"):
        with open(path, "rb") as f:
            data = f.read()
        return data.startswith(b"\x89PNG\r\n\x1a\n") and data.endswith(b"IEND\xaeB`\x82")
    if not path.endswith((".mp4", ".m4a")):
        return True
    r = subprocess.run(["ffmpeg", "-v", "error", "-xerror", "-i", path, "-f", "null", "-"], capture_output=True, text=True)
    return r.returncode == 0 and not r.stderr.strip()


# --- the operations: each gives the steps of its next run from the current state ---


def op_rename(w, round_):
    moves = []
    for id_, path, original, *_ in w.images():
        if original is not None:
            continue
        stem = re.sub(r"( r\d+)?\.jpg$", "", os.path.basename(path))
        moves.append({"asset_id": id_, "old_path": path, "new_path": os.path.join(os.path.dirname(path), f"{stem} r{round_}.jpg")})
    return [{"cmd": "move_asset_files", "args": {"moves": moves}}]


def images_folder(w):
    folders = {os.path.dirname(r[1]) for r in w.images()}
    assert len(folders) == 1, f"the pictures lie in one folder: {sorted(folders)}"
    return folders.pop()


def op_other_fs(w, round_):
    here = images_folder(w)
    target = str(w.series) if here == str(w.other) else str(w.other)
    return [{"cmd": "move_assets_to_folder", "args": {"assetIds": [r[0] for r in w.images()], "targetFolder": target}}]


def op_folder(w, round_):
    here = images_folder(w)
    parent = os.path.dirname(here)
    target = str(w.fotos / ("B" if parent.endswith("/A") else "A"))
    return [{"cmd": "move_source_folder", "args": {"path": here, "targetParent": target}}]


def op_trash(w, round_):
    live = [r[0] for r in w.images() if r[2] is None]
    if live:
        return [{"cmd": "trash_assets", "args": {"assetIds": live}}]
    return [{"cmd": "restore_trashed_assets", "args": {"assetIds": [r[0] for r in w.images()]}}]


def first_image(w):
    return min(r[0] for r in w.images())


def op_rotate(w, round_):
    return [{"cmd": "rotate_asset", "args": {"id": first_image(w), "direction": "right"}}]


def op_package(w, round_):
    # A whole package each time: a refresh of an unchanged one would be over at once.
    shutil.rmtree(w.packages / "Show", ignore_errors=True)
    return [{"dialog_answer": str(w.packages / "Show")},
            {"cmd": "export_collection_slideshow", "args": {"nodeId": w.collection(), "sync": False}}]


def op_collection(w, round_):
    # Each run makes a new export folder; the earlier ones go, so their names stay free.
    for old in w.packages.glob("*.bildsammlung"):
        shutil.rmtree(old)
    return [{"dialog_answer": str(w.packages)}, {"cmd": "export_collection", "args": {"nodeId": w.collection()}}]


def op_regions(w, round_):
    with w.db() as con:
        song = con.execute("SELECT id FROM assets WHERE path LIKE '%/ton.flac'").fetchone()[0]
    regions = [{"start": 2.0 * i, "end": 2.0 * i + 2.0, "number": i + 1} for i in range(5)]
    return [{"cmd": "export_audio_regions", "args": {"assetId": song, "regions": regions, "jobId": "k", "reencode": False}}]


def asset_id(w, suffix):
    with w.db() as con:
        return con.execute("SELECT id FROM assets WHERE path LIKE ?", ("%/" + suffix,)).fetchone()[0]


def op_scale(w, round_):
    return [{"cmd": "scale_image_asset", "args": {"assetId": first_image(w), "width": 1600, "height": 1200}}]


def op_sharpen(w, round_):
    return [{"cmd": "sharpen_image_asset", "args": {"assetId": first_image(w), "strength": "light"}}]


def op_normal_maps(w, round_):
    return [{"cmd": "generate_normal_maps", "args": {"assetIds": [first_image(w)]}}]


def op_mp4(w, round_):
    return [{"cmd": "convert_video_to_mp4", "args": {"assetId": asset_id(w, "Film/clip.mkv"), "quality": "standard"}},
            {"wait_idle": True}]


def op_m4a(w, round_):
    return [{"cmd": "convert_asset_to_m4a", "args": {"assetId": asset_id(w, "ton.flac")}}, {"wait_idle": True}]


def op_video_regions(w, round_):
    regions = [{"start": 1.0 * i, "end": 1.0 * i + 1.0, "number": i + 1} for i in range(4)]
    return [{"cmd": "export_video_regions", "args": {"assetId": asset_id(w, "Film/clip.mkv"), "regions": regions,
                                                     "jobId": "v", "reencode": True, "quality": "standard"}},
            {"wait_idle": True}]


def check_rotation(w):
    id_ = first_image(w)
    row = [r for r in w.rows() if r[0] == id_][0]
    size = w.picture_size(row[1])
    problems = []
    if (row[3], row[4]) != size:
        problems.append(f"turned picture {size} but row {(row[3], row[4])}")
    if os.path.getsize(row[1]) != row[5]:
        problems.append(f"file size {os.path.getsize(row[1])} but row {row[5]}")
    return problems


# The fixed points of each operation, each a place where a crash leaves something half done.
OPERATIONS = [
    ("Umbenennen (move_asset_files)", op_rename, ["file-moves.file:3", "file-moves.rows"], None),
    ("Verschieben auf ein anderes Dateisystem", op_other_fs,
     ["copy.filled:2", "copy.placed:3", "file-moves.file:2", "file-moves.rows"], None),
    ("Quellordner verschieben", op_folder, ["folder-move.renamed", "folder-move.rows"], None),
    ("Papierkorb und Wiederherstellen", op_trash, ["trash.noted:2", "trash.moved:3", "restore.moved:2", "restore.committed:2"],
     None),
    ("Drehen", op_rotate, ["rotate.written", "rotate.committed"], check_rotation),
    ("Diashow-Paket", op_package, ["document.written:4"], None),
    ("Sammlungsexport", op_collection, ["document.written:1"], None),
    ("Audio-Bereichsexport", op_regions, ["output.written:2"], None),
    ("Skalieren", op_scale, ["output.whole", "output.placed"], None),
    ("Schärfen", op_sharpen, ["output.whole", "output.placed"], None),
    ("Normal Maps", op_normal_maps, ["output.whole:2", "output.placed:1", "output.written:3"], None),
    ("MP4-Konvertierung", op_mp4, ["output.whole", "output.placed"], None),
    ("M4A-Konvertierung", op_m4a, ["output.whole", "output.placed"], None),
    ("Video-Bereichsexport", op_video_regions, ["output.whole:2", "output.placed:3"], None),
]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ipc", required=True)
    ap.add_argument("--root", required=True)
    ap.add_argument("--other", required=True)
    ap.add_argument("--files", type=int, default=12)
    ap.add_argument("--random", action="store_true")
    ap.add_argument("--kills", type=int, default=15)
    ap.add_argument("--only", default="")
    a = ap.parse_args()
    w = World(a.ipc, Path(a.root), Path(a.other), a.files)
    failed = False
    for name, op, points, extra in OPERATIONS:
        if a.only and a.only not in name:
            continue
        kills = mid = agree = 0
        leftovers_total = 0
        round_ = 0
        if a.random:
            # A first run measures how long the operation takes after the start; the kills then
            # fall anywhere inside that time.
            round_ += 1
            window = w.timed(op(w, round_))
            plan = [("random", random.uniform(0, window)) for _ in range(a.kills)]
        else:
            plan = [(p, None) for p in points]
        for point, after in plan:
            round_ += 1
            # A fixed point of the restore needs pictures in the trash, one of the trash live ones.
            trashed = [r[0] for r in w.images() if r[2] is not None]
            live = [r[0] for r in w.images() if r[2] is None]
            if point.startswith("restore.") and live:
                w.run([{"cmd": "trash_assets", "args": {"assetIds": live}}])
            if point.startswith("trash.") and trashed:
                w.run([{"cmd": "restore_trashed_assets", "args": {"assetIds": trashed}}])
            killed = w.run(op(w, round_), crash_at=None if after is not None else point, kill_after=after)
            if after is None and not killed:
                print(f"FAIL {name}: the program did not pass {point}")
                failed = True
                continue
            kills += 1 if killed else 0
            # A tool the program started outlives it (FFmpeg of a cut); it ends before the next start.
            w.wait_for_stray_tools()
            if w.journal_entries():
                mid += 1
            w.start()
            problems, leftovers = w.check()
            if extra:
                problems += extra(w)
            leftovers_total += len(leftovers)
            if problems or leftovers:
                failed = True
                print(f"FAIL {name} after a kill at {point if after is None else f'{after:.3f}s'}:")
                for p in problems[:10] + [f"left over: {l}" for l in leftovers[:10]]:
                    print("   ", p)
            else:
                agree += 1
        print(f"{name}: {kills} kills, {mid} of them inside the batch, rows and files agree {agree} of {len(plan)}, "
              f"{leftovers_total} leftovers")
        # A clean run between operations, so each starts from a whole state.
        if name.startswith("Verschieben") and images_folder(w) != str(w.series):
            w.run(op_other_fs(w, 0))
        if name.startswith("Papierkorb") and any(r[2] is not None for r in w.images()):
            w.run([{"cmd": "restore_trashed_assets", "args": {"assetIds": [r[0] for r in w.images() if r[2] is not None]}}])
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
