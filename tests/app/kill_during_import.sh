#!/usr/bin/env bash
# The program killed (SIGKILL) at random moments of an import with its thumbnail phase: each time
# the catalogue opens intact, and one more import of the folder afterwards gives every asset
# exactly one thumbnail.
# LUMARKO_KILL_ROUNDS sets the number of kills (default 5).
set -euo pipefail
IPC=${LUMARKO_IPC:?}
rounds=${LUMARKO_KILL_ROUNDS:-5}
count=120
source "${LUMARKO_TEST_SUPPORT:?}/script.sh"
use_home
catalog=$XDG_DATA_HOME/de.tovi.lumarko/catalog.sqlite3
pictures=$tmp/Bilder
# The sqlite3 shell does not know the program's filename collation, which name indexes use; for
# these zero-padded names it orders like plain byte order, so the check gets that in its place.
check() {
    python3 - "$catalog" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.create_collation("NATURAL_FILENAME", lambda a, b: (a > b) - (a < b))
print("\n".join(row[0] for row in db.execute("PRAGMA integrity_check")))
PY
}

mkdir -p "$pictures"
ffmpeg -v error -f lavfi -i testsrc=size=96x64:rate=25 -frames:v $count -q:v 5 "$pictures/bild-%04d.jpg"

for round in $(seq 1 "$rounds"); do
    # Kill somewhere in the first two seconds: scan, folder phase or thumbnail phase.
    delay=$(awk -v s="$RANDOM" 'BEGIN { srand(s); printf "%.2f", rand() * 2 }')
    rm -f "$tmp/in"; mkfifo "$tmp/in"
    "$IPC" < "$tmp/in" > "$tmp/killed.out" 2>&1 &
    pid=$!
    exec 3> "$tmp/in"
    printf '%s\n' '{"id":1,"cmd":"initialize_app","args":{}}' \
        "{\"id\":2,\"cmd\":\"start_import\",\"args\":{\"path\":\"$pictures\",\"refresh\":false}}" >&3
    sleep "$delay"
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    exec 3>&-
    if [ -f "$catalog" ]; then
        [ "$(check)" = ok ] || fail "round $round: catalogue damaged after a kill at ${delay}s"
    fi
done

out=$("$IPC" <<IN
{"id":1,"cmd":"initialize_app","args":{}}
{"wait_idle":true}
{"id":2,"cmd":"start_import","args":{"path":"$pictures","refresh":false}}
{"wait_idle":true}
{"id":3,"cmd":"start_thumbnail_backfill","args":{}}
{"wait_idle":true}
IN
) || fail "the last import did not finish: $out"
[ "$(check)" = ok ] || fail "catalogue damaged after the last import"
[ "$(sqlite3 "$catalog" 'SELECT COUNT(*) FROM assets')" -eq $count ] || fail "every picture once in the catalogue: $(sqlite3 "$catalog" 'SELECT COUNT(*) FROM assets')"
[ "$(sqlite3 "$catalog" "SELECT COUNT(*) FROM assets WHERE thumb_path IS NULL OR thumb_path = ''")" -eq 0 ] \
    || fail "every asset has a thumbnail"
while IFS= read -r thumb; do
    [ -f "$thumb" ] || fail "thumbnail file missing: $thumb"
done < <(sqlite3 "$catalog" 'SELECT thumb_path FROM assets')
[ "$(sqlite3 "$catalog" 'SELECT COUNT(DISTINCT thumb_path) FROM assets')" -eq $count ] || fail "one thumbnail per asset"
made=$(find "$HOME" -path '*/thumbnails/*' -name '[!.]*.jpg' | wc -l)
[ "$made" -eq $count ] || fail "thumbnail files: $made for $count assets"
echo OK
