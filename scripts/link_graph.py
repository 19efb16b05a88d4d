#!/usr/bin/env python3
# The link graph of the core's libraries as CMakeLists.txt declares it (its lumarko_library
# lines): `--check` holds it to the layer rules and to the picture in src/README.md, no argument
# prints that picture (each library by its depth above the catalogue, with what it links).
import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
FOUNDATION = {"base", "sql", "word_index", "platform", "catalogue"}
APPLICATION = "app"
# Only the video editing areas build on video_edit: the audio editor (waveform and region rule
# of the video editor too), the editor preparation, the region export and the application.
VIDEO_EDITING = {"audio_edit", "editor_prep", "video_export", APPLICATION}
# Areas that must stay below the file-server stack.
BELOW_FILE_SERVERS = {"thumbnails", "import"}
MAX_DEPTH = 7


def read_graph(cmake_file):
    text = re.sub(r"#[^\n]*", "", cmake_file.read_text())
    graph = {}
    for name, args in re.findall(r"\blumarko_library\(\s*(\w+)([^)]*)\)", text):
        words = args.split()
        links = words[words.index("LINKS") + 1:] if "LINKS" in words else []
        graph[name] = [w[len("lumarko_"):] for w in links if w.startswith("lumarko_")]
    return graph


def depths(graph):
    """Longest link chain from the catalogue; the foundation counts 0."""
    found, visiting = {}, set()

    def depth(name):
        if name in found:
            return found[name]
        if name in visiting:
            raise SystemExit(f"link cycle through {name}")
        visiting.add(name)
        below = [depth(n) for n in graph.get(name, []) if n in graph]
        visiting.discard(name)
        found[name] = 0 if name in FOUNDATION else 1 + max(below, default=0)
        return found[name]

    for name in graph:
        depth(name)
    return found


def reaches(graph, name):
    seen, todo = set(), list(graph.get(name, []))
    while todo:
        n = todo.pop()
        if n not in seen:
            seen.add(n)
            todo.extend(graph.get(n, []))
    return seen


def faults(graph):
    out = []
    for name, links in graph.items():
        for n in links:
            if n not in graph:
                out.append(f"{name} links lumarko_{n}, which is no lumarko_library")
        if "video_edit" in links and name not in VIDEO_EDITING:
            out.append(f"{name} links video_edit but edits no video (link media_tools)")
    for name in sorted(BELOW_FILE_SERVERS):
        remote = sorted(n for n in reaches(graph, name) if n.startswith("remote_"))
        if remote:
            out.append(f"{name} reaches {', '.join(remote)}")
    for name, d in depths(graph).items():
        if name != APPLICATION and d > MAX_DEPTH:
            out.append(f"{name} lies {d} links above the catalogue (at most {MAX_DEPTH})")
    return out


def picture(graph):
    d = depths(graph)
    lines, last = [], None
    for name in sorted((n for n in graph if n not in FOUNDATION), key=lambda n: (-d[n], n)):
        links = "every area" if name == APPLICATION else " ".join(graph[name])
        lines.append(f"{d[name] if d[name] != last else '':>2}  {name:<20}-> {links}")
        last = d[name]
    return "\n".join(lines) + "\n"


def main():
    graph = read_graph(ROOT / "CMakeLists.txt")
    if not graph:
        raise SystemExit("no lumarko_library lines found")
    if sys.argv[1:] == ["--check"]:
        problems = faults(graph)
        if picture(graph) not in (ROOT / "src/README.md").read_text():
            problems.append("src/README.md does not show the link graph (scripts/link_graph.py prints it)")
        for p in problems:
            print("FAIL:", p, file=sys.stderr)
        return 1 if problems else 0
    sys.stdout.write(picture(graph))
    return 0


if __name__ == "__main__":
    sys.exit(main())
