#!/usr/bin/env bash
# ESLint over the web interface's sources (ui/eslint.config.js); any finding fails.
set -euo pipefail
cd "$(dirname "$0")/../../ui"
[ -x node_modules/.bin/eslint ] || { echo "FAIL: ui/node_modules fehlt (scripts/setup)" >&2; exit 1; }
npx eslint --max-warnings 0 src
