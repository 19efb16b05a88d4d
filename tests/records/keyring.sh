#!/usr/bin/env bash
# The companion token's stored form against a real Secret Service: a private D-Bus session
# with gnome-keyring, a temporary HOME and runtime folder.
set -euo pipefail
for suite in test_records test_sonolink; do
  [ -x "${LUMARKO_BUILD:?}/tests/$suite" ] || { echo "FAIL: $suite is not built in $LUMARKO_BUILD" >&2; exit 1; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -m 0700 "$tmp/run"
export HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/run" XDG_DATA_HOME="$tmp/home/.local/share" LUMARKO_KEYRING=1
mkdir -p "$XDG_DATA_HOME"
unset DISPLAY
dbus-run-session -- bash -ec '
  source "${LUMARKO_TEST_SUPPORT:?}/keyring.sh"; start_keyring
  "$LUMARKO_BUILD/tests/test_records" --gtest_filter="SonolinkToken.*"
  "$LUMARKO_BUILD/tests/test_sonolink" --gtest_filter="SonolinkTokenKeyring.*"
'
