#!/usr/bin/env bash
# The symbols the look test lets the page use (ui/src/look.test.ts) are in DejaVu Sans here.
set -euo pipefail
cd "$(dirname "$0")/../.."
font=$(fc-match -f '%{file}' 'DejaVu Sans')
[[ $font == *DejaVuSans.ttf ]] || { echo "FAIL: DejaVu Sans fehlt (scripts/setup)" >&2; exit 1; }
python3 - "$font" ui/src/look.test.ts <<'PY'
import re, subprocess, sys
font, test = sys.argv[1], sys.argv[2]
charset = subprocess.run(["fc-query", "--format=%{charset}", font], check=True, capture_output=True, text=True).stdout
ranges = [tuple(int(x, 16) for x in (p.split("-") * 2)[:2]) for p in charset.split()]
symbols = re.search(r'const fontSymbols = "([^"]*)"', open(test, encoding="utf-8").read()).group(1)
latin1 = [chr(c) for c in range(0xA0, 0x100)]
missing = [f"U+{ord(ch):04X}" for ch in symbols + "".join(latin1) if not any(a <= ord(ch) <= b for a, b in ranges)]
if missing:
    sys.exit("FAIL: nicht in DejaVu Sans: " + " ".join(missing))
print(f"{len(symbols)} symbols and Latin-1 in {font}")
PY
