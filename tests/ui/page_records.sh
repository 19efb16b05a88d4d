#!/usr/bin/env bash
# The page's record types (ui/src/api/records.generated.ts) are what lumarko-json prints from the
# core's records today, and the page still type-checks against them.
set -euo pipefail
here="$(dirname "$0")"
"$here/../../scripts/ui-records" --check
cd "$here/../../ui"
[ -d node_modules ] || { echo "FAIL: ui/node_modules fehlt (scripts/setup)" >&2; exit 1; }
npx tsc --noEmit -p .
