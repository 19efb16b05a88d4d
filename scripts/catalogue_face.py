#!/usr/bin/env python3
# The catalogue's face holds only what areas share: every name a src/catalogue/*.h header declares
# at namespace scope must be used by at least two areas (folders under src/ other than catalogue;
# app/ counts as one). The catalogue's own internal.h is no part of the face, and no area
# includes it. No argument prints each name
# with the areas that use it; `--check` fails on the names used by fewer than two.
import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
SRC = ROOT / "src"
CATALOGUE = "catalogue"
MIN_AREAS = 2
SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".cc", ".def", ".inc"}
INTERNAL = "internal.h"

COMMENT_OR_TEXT = re.compile(
    r'//[^\n]*|/\*.*?\*/|R"(?P<delim>[^(\s]*)\(.*?\)(?P=delim)"|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'',
    re.S)
IDENT = re.compile(r"[A-Za-z_]\w*")
KEYWORDS = {"inline", "constexpr", "static", "extern", "const", "typename", "template", "explicit",
            "noexcept", "operator", "decltype", "auto", "void", "bool", "int", "char", "double"}


def strip_code(text):
    """Comments and literals out (newlines kept), so that only code is searched."""
    return COMMENT_OR_TEXT.sub(lambda m: "\n" * m.group(0).count("\n") if m.group(0)[0] != '"' and
                               not m.group(0).startswith('R"') else '""', text)


def drop_balanced(text, start):
    """Index after the bracket group that opens at `start`."""
    pairs = {"(": ")", "<": ">", "{": "}", "[": "]"}
    close, depth = pairs[text[start]], 0
    for i in range(start, len(text)):
        if text[i] == text[start]:
            depth += 1
        elif text[i] == close:
            depth -= 1
            if depth == 0:
                return i + 1
    return len(text)


def declared_name(head):
    """The name a namespace-scope declaration (its text before ';', '=' or a body) introduces;
    None for forward declarations, namespaces and statements that declare no name."""
    head = head.strip()
    while head.startswith("template"):
        lt = head.find("<")
        head = head[drop_balanced(head, lt):].strip() if lt >= 0 else ""
    if not head:
        return None
    m = re.match(r"(?:enum\s+(?:class|struct)\s+|enum\s+|struct\s+|class\s+|union\s+)(\w+)", head)
    if m:
        return m.group(1)
    m = re.match(r"using\s+(\w+)\s*=", head)
    if m:
        return m.group(1)
    if head.startswith("using ") or head.startswith("namespace") or head.startswith("friend"):
        return None
    # Before an initialiser: a variable; otherwise a function, named before its first "(".
    cut = len(head)
    for sep in ("(", "=", "{"):
        at = head.find(sep)
        if at >= 0:
            cut = min(cut, at)
    names = [n for n in IDENT.findall(re.sub(r"<[^<>]*>", "", head[:cut])) if n not in KEYWORDS]
    return names[-1] if names else None


def header_names(path):
    """(name, line, text) of what the header declares at namespace scope, `text` being the whole
    declaration; an inner namespace counts as one name, macros are names too."""
    raw = path.read_text()
    found = []
    for m in re.finditer(r"^\s*#\s*define\s+(\w+)([^\n]*)", raw, re.M):
        found.append((m.group(1), raw.count("\n", 0, m.start()) + 1, m.group(2)))
    text = re.sub(r"^\s*#[^\n]*", "", strip_code(raw), flags=re.M)
    # Record macros (LK_RECORD(...)) end without a semicolon: take them out whole.
    for m in reversed(list(re.finditer(r"\bLK_\w+\s*\(", text))):
        end = drop_balanced(text, m.end() - 1)
        text = text[:m.start()] + "\n" * text.count("\n", m.start(), end) + ";" + text[end:]
    line_of = lambda at: text.count("\n", 0, at) + 1
    head_start, i = 0, 0
    while i < len(text):
        c = text[i]
        if c == "(":
            i = drop_balanced(text, i)  # parameter lists may hold braces and semicolons
            continue
        if c == "}":  # the end of a namespace
            head_start = i = i + 1
            continue
        if c not in "{;":
            i += 1
            continue
        head = text[head_start:i]
        begin = head_start + len(head) - len(head.lstrip())
        ns = re.search(r"\bnamespace\s+([\w:]*)\s*$", head)
        if c == "{" and ns and ns.group(1) in ("lumarko", ""):
            head_start = i = i + 1
            continue
        end = i + 1
        if c == "{":
            end = drop_balanced(text, i)
            after = re.match(r"\s*(\w+\s*)?;", text[end:])  # "};" or "} name;" closes the statement
            if after and not ns:
                end += after.end()
        item = text[begin:end]
        if ns:
            name = ns.group(1).split("::")[-1]
        elif c == ";" and re.fullmatch(r"\s*(struct|class|union|enum)\s+\w+\s*", head):
            name = None  # a forward declaration of another layer's type
        else:
            name = declared_name(head)
        if name:
            found.append((name, line_of(begin), item))
        head_start = i = end
    return found


def area_tokens():
    areas = {}
    for folder in sorted(p for p in SRC.iterdir() if p.is_dir() and p.name != CATALOGUE):
        tokens = set()
        for file in folder.rglob("*"):
            if file.suffix in SOURCE_SUFFIXES and file.is_file():
                tokens.update(IDENT.findall(strip_code(file.read_text(errors="replace"))))
        areas[folder.name] = tokens
    return areas


def survey():
    """Each name with the areas that use it. A name that only other names of the face use (the
    result record of a shared read, a member type of a shared class) is shared with them."""
    areas = area_tokens()
    rows, texts = [], {}
    for header in sorted((SRC / CATALOGUE).glob("*.h")):
        if header.name == INTERNAL:
            continue
        for name, line, item in header_names(header):
            if name in texts:
                texts[name] += item
                continue
            texts[name] = item
            rows.append([header.relative_to(ROOT), line, name, [a for a, tokens in areas.items() if name in tokens]])
    item_tokens = {name: set(IDENT.findall(item)) for name, item in texts.items()}
    changed = True
    while changed:
        changed = False
        shared = {row[2]: row[3] for row in rows if len(row[3]) >= MIN_AREAS}
        for row in rows:
            if len(row[3]) >= MIN_AREAS:
                continue
            for other, users in shared.items():
                if other != row[2] and row[2] in item_tokens[other]:
                    row[3] = sorted(set(row[3]) | set(users))
                    changed = True
                    break
    return rows


def internal_includes():
    """Files of other areas that include the catalogue's internal header."""
    pattern = re.compile(r'#\s*include\s*"catalogue/' + re.escape(INTERNAL) + '"')
    return [f.relative_to(ROOT) for folder in SRC.iterdir() if folder.is_dir() and folder.name != CATALOGUE
            for f in sorted(folder.rglob("*")) if f.suffix in SOURCE_SUFFIXES and pattern.search(f.read_text())]


def main(argv):
    global ROOT, SRC
    if "--root" in argv:  # another checkout, for the script's own test
        ROOT = Path(argv[argv.index("--root") + 1]).resolve()
        SRC = ROOT / "src"
    rows = survey()
    if "--check" not in argv:
        for header, line, name, users in rows:
            print(f"{header}:{line}: {name}: {len(users)} {' '.join(users)}")
        return 0
    lonely = [row for row in rows if len(row[3]) < MIN_AREAS]
    for header, line, name, users in lonely:
        used = f"used only by {users[0]}" if users else "used by no area"
        print(f"{header}:{line}: {name} is {used}; it belongs beside its user, not in the catalogue's face")
    leaks = internal_includes()
    for file in leaks:
        print(f"{file}: includes catalogue/{INTERNAL}, which only the catalogue's own files may")
    if lonely or leaks:
        return 1
    print(f"catalogue face: {len(rows)} names, each shared by {MIN_AREAS} or more areas")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
