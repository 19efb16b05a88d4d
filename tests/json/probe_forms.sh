#!/usr/bin/env bash
# The record forms as seen from outside through lumarko-json, also under a German locale.
set -euo pipefail
J="$LUMARKO_BUILD/lumarko-json"
fail=0
check() {  # check <mode> <type> <input> <expected output> [starts-with]
    local out
    out=$(printf '%s' "$3" | "$J" "$1" "$2" || true)
    if [ "${5:-}" = prefix ]; then [[ "$out" == "$4"* ]] && return; else [ "$out" = "$4" ] && return; fi
    echo "FAIL: $1 $2 <<< $3"; echo "  got:      $out"; echo "  expected: $4"; fail=1
}

run_all() {
    check read-value AssetFileMove '[4,"/a","/b","x"]' 'invalid length 4, expected fewer elements in array'
    check read-value AssetFileMove '[4,"/a"]' 'invalid length 2, expected struct AssetFileMove with 3 elements'
    check read-value AssetFileMove '{"asset_id":4,"old_path":"/a","new_path":"/b","x":[1]}' '{"asset_id":4,"old_path":"/a","new_path":"/b"}'
    check read-value AssetFileMove '{"asset_id":4.0,"old_path":"/a","new_path":"/b"}' 'invalid type: ' prefix
    check read-value AssetFileMove '{"asset_id":9223372036854775808,"old_path":"/a","new_path":"/b"}' 'invalid value: ' prefix
    check read-text AssetKeywordSnapshot '{"id":1,"id":2}' 'duplicate field `id` at line 1 column 12'
    check read-text AssetKeywordSnapshot '{"id":1} x' 'trailing characters at line 1 column 10'
    check read-text JsonValue "$(printf '[%.0s' {1..128})$(printf ']%.0s' {1..128})" 'recursion limit exceeded' prefix
    check read-text JsonValue "$(printf '[%.0s' {1..127})$(printf ']%.0s' {1..127})" '[[[[' prefix
    local f
    for f in '1.0 1.0' '1e15 1000000000000000.0' '1e16 1e16' '1.5e-7 1.5e-7' '0.00001 0.00001' '0.000001 1e-6' \
             '48.13 48.13' '-1234.5 -1234.5'; do
        set -- $f
        check write f64 "$1" "$2"
    done
    check write f32 0.1 0.1
    check write 'f64?' null null
    check pretty AssetFileMove '[4,"/a","/b"]' "$(printf '{\n  "asset_id": 4,\n  "old_path": "/a",\n  "new_path": "/b"\n}')"
    check pretty 'AssetFileMove[]' '[]' '[]'
    check read-text 'f64[]' ' [1, 2.5e3]  ' '[1.0,2500.0]'
    # The page's types: a record with the records it names, optional members as "| null".
    check typescript ResolvedFolderMove '' "$(printf '%s\n' 'export type AssetFileMove = {' '  asset_id: number;' '  old_path: string;' \
        '  new_path: string;' '};' '' 'export type ResolvedFolderMove = {' '  conflict: boolean;' '  source: string;' \
        '  destination: string;' '  moved: AssetFileMove | null;' '  replaced: boolean;' '};')"
}

run_all
# A German locale writes "48,13" through printf and streams; the JSON core must not.
loc=$(mktemp -d)
trap 'rm -rf "$loc"' EXIT
if localedef -i de_DE -f UTF-8 "$loc/de_DE.UTF-8" 2>/dev/null; then
    export LOCPATH="$loc" LC_ALL=de_DE.UTF-8
    [ "$(locale decimal_point)" = "," ] || { echo "FAIL: German locale not active"; fail=1; }
    run_all
else
    echo "FAIL: could not build the de_DE.UTF-8 locale"; fail=1
fi
exit $fail
