#!/usr/bin/env bash
# The program killed in the middle of its file operations (a batch rename, a move to another
# file system, a source-folder move, trash and restore, a turn in place, a slideshow package, a
# collection export, an audio region export, scaled and sharpened copies, normal maps, the MP4
# and M4A conversions, a video region export): after the next start rows and files agree and no
# temporary file is left. Here each operation dies at fixed points; by hand, at random moments:
#   LUMARKO_KILL_AT_RANDOM=1 LUMARKO_KILLS=15 LUMARKO_KILL_FILES=300 bash tests/file_ops/kills.sh
# (LUMARKO_KILL_ONLY=<part of an operation's name> runs one of them).
set -euo pipefail
IPC=${LUMARKO_IPC:?}
here=$(dirname "$0")
tmp=$(mktemp -d)
# A second file system: moves across it copy instead of renaming.
other=$(mktemp -d /dev/shm/lk-kills-XXXXXX)
trap 'rm -rf "$tmp" "$other"' EXIT
args=(--ipc "$IPC" --root "$tmp" --other "$other" --kills "${LUMARKO_KILLS:-15}" --only "${LUMARKO_KILL_ONLY:-}")
if [ "${LUMARKO_KILL_AT_RANDOM:-0}" = 1 ]; then
    args+=(--random --files "${LUMARKO_KILL_FILES:-300}")
else
    args+=(--files "${LUMARKO_KILL_FILES:-12}")
fi
python3 "$here/kills_driver.py" "${args[@]}"
