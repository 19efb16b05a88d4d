#!/usr/bin/env bash
# The page library and page root under Vitest (ui/).
set -euo pipefail
cd "$(dirname "$0")/../../ui"
[ -d node_modules ] || { echo "FAIL: ui/node_modules fehlt (scripts/setup)" >&2; exit 1; }
npx vitest run
