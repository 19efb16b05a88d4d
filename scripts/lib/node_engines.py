#!/usr/bin/env python3
# The Node.js versions that ui/package-lock.json allows (every package's "engines.node"), and the
# choice of a Node.js and an npm from npm registry documents. Used by scripts/lib/node.sh.
import base64
import hashlib
import json
import platform
import re
import sys

INF = (10**9, 0, 0)


def version(text):
    m = re.fullmatch(r"\s*[=v]*\s*(\d+)\.(\d+)\.(\d+)(?:[-+].*)?\s*", text)
    return tuple(int(x) for x in m.groups()) if m else None


def is_release(text):
    return re.fullmatch(r"\d+\.\d+\.\d+", text) is not None


def partial(text):
    """'1', '1.2', '1.x', '1.2.3': the given numbers, None for a wildcard or a missing part."""
    text = re.sub(r"^[=v]+", "", text)
    text = re.split(r"[-+]", text, maxsplit=1)[0]
    parts = text.split(".") if text else []
    nums = []
    for p in parts[:3]:
        if p in ("x", "X", "*", ""):
            break
        if not p.isdigit():
            raise ValueError(f"unreadable version {text!r}")
        nums.append(int(p))
    return nums


def lower(nums):
    return tuple(nums + [0] * (3 - len(nums)))


def bump(nums):
    """The first version above everything that starts with `nums`."""
    if not nums:
        return INF
    head = nums[:-1] + [nums[-1] + 1]
    return tuple(head + [0] * (3 - len(head)))


def comparator(token):
    """One comparator as a list of (op, version) bounds, all of which must hold."""
    m = re.fullmatch(r"(<=|>=|<|>|=|~>|~|\^)?(.*)", token)
    op, rest = m.group(1) or "", m.group(2)
    nums = partial(rest)
    if op in ("", "="):
        return [(">=", lower(nums)), ("<", bump(nums))] if len(nums) < 3 else [("=", lower(nums))]
    if op in ("~", "~>"):
        keep = nums[:2] if len(nums) >= 2 else nums
        return [(">=", lower(nums)), ("<", bump(keep))]
    if op == "^":
        if not nums:
            return [(">=", (0, 0, 0))]
        first = next((i for i, n in enumerate(nums) if n != 0), len(nums) - 1)
        return [(">=", lower(nums)), ("<", bump(nums[: first + 1]))]
    if op == ">=":
        return [(">=", lower(nums))]
    if op == ">":
        return [(">", lower(nums))] if len(nums) == 3 else [(">=", bump(nums))]
    if op == "<":
        return [("<", lower(nums))]
    if op == "<=":
        return [("<=", lower(nums))] if len(nums) == 3 else [("<", bump(nums))]
    raise ValueError(token)


def bounds_of(part):
    part = part.strip()
    hyphen = re.fullmatch(r"(\S+)\s+-\s+(\S+)", part)
    if hyphen:
        lo, hi = partial(hyphen.group(1)), partial(hyphen.group(2))
        return [(">=", lower(lo)), ("<=", lower(hi)) if len(hi) == 3 else ("<", bump(hi))]
    # "> = 1.2" and ">= 1.2" mean ">=1.2".
    part = re.sub(r"([<>=~^])\s+(?=[\dvxX*=<>])", r"\1", part)
    out = []
    for token in part.split():
        out += comparator(token)
    return out or [(">=", (0, 0, 0))]


def satisfies(ver, rng):
    ops = {">=": lambda a, b: a >= b, ">": lambda a, b: a > b, "<": lambda a, b: a < b,
           "<=": lambda a, b: a <= b, "=": lambda a, b: a == b}
    return any(all(ops[op](ver, b) for op, b in bounds_of(alt)) for alt in rng.split("||"))


NODE_CPU = {"x86_64": "x64", "aarch64": "arm64", "armv7l": "arm", "ppc64le": "ppc64", "s390x": "s390x"}


def installed_here(pkg):
    """False for packages npm leaves out on this machine (another system's native binding)."""
    here = {"os": sys.platform, "cpu": NODE_CPU.get(platform.machine(), platform.machine())}
    for key, value in here.items():
        wanted = pkg.get(key)
        if isinstance(wanted, list) and wanted:
            if value in [w for w in wanted if not w.startswith("!")]:
                continue
            if "!" + value in wanted or any(not w.startswith("!") for w in wanted):
                return False
    return True


def lock_ranges(lock_path):
    with open(lock_path, encoding="utf-8") as f:
        lock = json.load(f)
    seen = {}
    for where, pkg in lock.get("packages", {}).items():
        if not installed_here(pkg):
            continue
        engines = pkg.get("engines")
        rng = engines.get("node") if isinstance(engines, dict) else None
        if isinstance(rng, str):
            name = where.rsplit("node_modules/", 1)[-1] or lock.get("name", "ui")
            seen.setdefault(rng, name)
    return [(name, rng) for rng, name in seen.items()]


def unmet(ranges, ver):
    return [(name, rng) for name, rng in ranges if not satisfies(ver, rng)]


def newest(doc, accept):
    found = []
    for text, meta in doc.get("versions", {}).items():
        if is_release(text) and accept(version(text), meta):
            found.append((version(text), text, meta))
    if not found:
        return None
    found.sort()
    return found[-1]


def print_choice(choice):
    _, text, meta = choice
    dist = meta.get("dist", {})
    print(text, dist.get("tarball", ""), dist.get("integrity", ""))


def main(argv):
    cmd = argv[1] if len(argv) > 1 else ""
    if cmd == "check" and len(argv) == 4:
        # 0: allowed; 3: not allowed, and why; anything else: the check itself failed.
        ver = version(argv[3])
        if ver is None:
            print(f"unreadable version {argv[3]!r}")
            return 3
        missing = unmet(lock_ranges(argv[2]), ver)
        if missing:
            print(f"{missing[0][0]} needs {missing[0][1]}")
            return 3
        return 0
    if cmd == "pick-node" and len(argv) == 4:
        # The newest release of the preferred line the lock file allows, else the newest it allows.
        ranges, line = lock_ranges(argv[2]), int(argv[3])
        doc = json.load(sys.stdin)
        fits = lambda v, _m: not unmet(ranges, v)
        choice = newest(doc, lambda v, m: v[0] == line and fits(v, m)) or newest(doc, fits)
        if not choice:
            return 1
        print_choice(choice)
        return 0
    if cmd == "pick-npm" and len(argv) == 4:
        # The newest npm of the line that releases of this Node.js carry, else the newest that runs on it.
        node, line = version(argv[2]), int(argv[3])
        doc = json.load(sys.stdin)
        runs = lambda _v, m: satisfies(node, (m.get("engines") or {}).get("node", "*"))
        choice = newest(doc, lambda v, m: v[0] == line and runs(v, m)) or newest(doc, runs)
        if not choice:
            return 1
        print_choice(choice)
        return 0
    if cmd == "verify" and len(argv) == 4:
        algo, _, want = argv[3].partition("-")
        if algo not in ("sha512", "sha256", "sha1") or not want:
            print(f"unknown integrity {argv[3]!r}")
            return 1
        h = hashlib.new(algo)
        with open(argv[2], "rb") as f:
            for block in iter(lambda: f.read(1 << 20), b""):
                h.update(block)
        if base64.b64encode(h.digest()).decode() != want:
            print("checksum differs from the registry's")
            return 1
        return 0
    print("usage: node_engines.py check LOCK VERSION | pick-node LOCK LINE | pick-npm NODE LINE | verify FILE INTEGRITY",
          file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
