#!/usr/bin/env bash
# The libraries' link graph in CMakeLists.txt keeps to the layer rules and matches src/README.md.
set -euo pipefail
exec python3 "$(dirname "$0")/../../scripts/link_graph.py" --check
