#!/usr/bin/env bash
# The catalogue face check on a small tree: a name one area uses fails (a template too), names two
# areas use (or only shared declarations name) pass, and an include of the internal header fails.
set -euo pipefail
check="$(dirname "$0")/../../scripts/catalogue_face.py"
source "${LUMARKO_TEST_SUPPORT:?}/script.sh"
tree=$tmp
mkdir -p "$tree/src/catalogue" "$tree/src/one" "$tree/src/two"
cat > "$tree/src/catalogue/reads.h" <<'H'
#pragma once
namespace lumarko {
struct Row { int id = 0; };  // only in shared_read's declaration
// lonely_read( in a comment is no use
Row shared_read(int id, const char* sql = "lonely_read(");
int lonely_read(int id);
template <class T>
inline T lonely_step(T t) { return t; }
namespace detail { int helper(); }
}  // namespace lumarko
H
echo 'int internal_step();' > "$tree/src/catalogue/internal.h"
echo 'void f() { shared_read(1); lonely_read(2); lonely_step(3); detail::helper(); }' > "$tree/src/one/a.cpp"
echo 'void g() { shared_read(1); detail::helper(); }' > "$tree/src/two/b.cpp"

if out=$(python3 "$check" --check --root "$tree"); then fail "a name of one area passed"; fi
grep -q "reads.h:6: lonely_read is used only by one" <<<"$out" || fail "lonely_read not named: $out"
grep -q "reads.h:7: lonely_step is used only by one" <<<"$out" || fail "the template lonely_step not named: $out"
[ "$(grep -c 'belongs beside' <<<"$out")" = 2 ] || fail "more than lonely_read and lonely_step failed: $out"

echo 'void h() { lonely_read(3); lonely_step(4); }' > "$tree/src/two/c.cpp"
python3 "$check" --check --root "$tree" >/dev/null || fail "names of two areas failed"

echo '#include "catalogue/internal.h"' >> "$tree/src/two/c.cpp"
if out=$(python3 "$check" --check --root "$tree"); then fail "an include of the internal header passed"; fi
grep -q "src/two/c.cpp: includes catalogue/internal.h" <<<"$out" || fail "the include was not named: $out"
echo ok
