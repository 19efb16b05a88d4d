#!/usr/bin/env bash
# The pure modules, the page library and the components under Vitest (ui/).
set -euo pipefail
cd "$(dirname "$0")/../../ui"
# The Node.js the page was built with (setup may have put one in .tools/node).
. ../scripts/lib/node.sh
lumarko_use_node
[ -d node_modules ] || { echo "FAIL: ui/node_modules fehlt (scripts/setup)" >&2; exit 1; }
npx vitest run
