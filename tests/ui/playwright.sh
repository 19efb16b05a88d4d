#!/usr/bin/env bash
# The page in headless Chromium against the real core through the UI test bridge: the test files
# given (CTest passes one per entry), or all of them.
set -euo pipefail
here=$(dirname "$0")
# The Node.js the page was built with (setup may have put one in .tools/node).
. "$here/../../scripts/lib/node.sh"
lumarko_use_node
[ -d "$here/../../ui/node_modules/playwright-core" ] || { echo "FAIL: playwright-core fehlt (scripts/setup)" >&2; exit 1; }
[ -x /usr/bin/chromium ] || { echo "FAIL: /usr/bin/chromium fehlt (scripts/setup)" >&2; exit 1; }
[ -x "${LUMARKO_BUILD:?}/lumarko-ui-bridge" ] || { echo "FAIL: lumarko-ui-bridge fehlt" >&2; exit 1; }
if [ $# -gt 0 ]; then files=("$@"); else files=("$here"/*.test.mjs); fi
exec node --test --test-concurrency=1 "${files[@]}"
