#!/usr/bin/env bash
# Every name of a catalogue header is used by two or more areas, and no other area includes the
# catalogue's internal header.
set -euo pipefail
exec python3 "$(dirname "$0")/../../scripts/catalogue_face.py" --check
