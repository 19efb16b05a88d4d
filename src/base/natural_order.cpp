// The natural file-name order behind the collation NATURAL_FILENAME. It is part of the
// catalogue format (an index is stored in this order), so it must never change.
#include "base/natural_order.h"

#include <algorithm>

#include "base/text.h"

namespace lumarko {

namespace {

// Orders two file names by stem, then extension, then raw bytes; the first difference decides.
// Stems are walked in step as alternating runs of digits and other characters: digit runs compare
// as numbers, the others byte by byte with ASCII case folded. The result is 0 only when both
// texts, after any UTF-8 repair, are identical. No state is kept, so the answer depends on the two
// names alone.
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
int sign(std::ptrdiff_t v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

void split(std::string_view name, std::string_view& stem, std::string_view& ext) {
    std::size_t dot = name.rfind('.');
    // The last dot cuts: "a.tar.gz" gives "a.tar" and "gz". A leading dot does not count, so
    // ".profile" is all stem.
    if (dot == std::string_view::npos || dot == 0) {
        stem = name;
        ext = {};
    } else {
        stem = name.substr(0, dot);
        ext = name.substr(dot + 1);
    }
}

// Byte order after ASCII lower-casing; a prefix is smaller.
int compare_folded(std::string_view a, std::string_view b) {
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Unsigned, so that bytes of non-ASCII characters sort after ASCII even where char is
        // signed.
        auto x = static_cast<unsigned char>(ascii_lower(a[i])), y = static_cast<unsigned char>(ascii_lower(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    return sign(static_cast<std::ptrdiff_t>(a.size()) - static_cast<std::ptrdiff_t>(b.size()));
}

std::size_t run_end(std::string_view s, std::size_t i, bool digits) {
    while (i < s.size() && is_digit(static_cast<unsigned char>(s[i])) == digits) ++i;
    return i;
}

int compare_stems(std::string_view a, std::string_view b) {
    if (a.empty() || b.empty()) return sign(static_cast<std::ptrdiff_t>(a.size()) - static_cast<std::ptrdiff_t>(b.size()));
    std::size_t i = 0, j = 0;
    while (true) {
        if (i >= a.size() || j >= b.size()) {
            if (i >= a.size() && j >= b.size()) return 0;
            return i >= a.size() ? -1 : 1;
        }
        unsigned char ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[j]);
        bool da = is_digit(ca), db = is_digit(cb);
        if (da && db) {
            std::size_t ea = run_end(a, i, true), eb = run_end(b, j, true);
            std::string_view ra = a.substr(i, ea - i), rb = b.substr(j, eb - j);
            // Significant digits: leading zeros stripped, a run of zeros is "0".
            std::size_t za = std::min(ra.find_first_not_of('0'), ra.size() - 1);
            std::size_t zb = std::min(rb.find_first_not_of('0'), rb.size() - 1);
            std::string_view sa = ra.substr(za), sb = rb.substr(zb);
            // No number is parsed, so a run of any length fits: more significant digits mean a
            // larger value (2 before 10), and at equal length byte order is numeric order.
            if (sa.size() != sb.size()) return sa.size() < sb.size() ? -1 : 1;
            if (int c = sa.compare(sb); c != 0) return c < 0 ? -1 : 1;
            // Equal values with different zero padding are settled here, before any later text:
            // "a7z" comes before "a007b".
            if (ra.size() != rb.size()) return ra.size() < rb.size() ? -1 : 1;
            i = ea;
            j = eb;
        } else if (!da && !db) {
            std::size_t ea = run_end(a, i, false), eb = run_end(b, j, false);
            if (int c = compare_folded(a.substr(i, ea - i), b.substr(j, eb - j)); c != 0) return c;
            i = ea;
            j = eb;
        } else {
            // Only the very first characters can differ in kind, since after equal runs both sides
            // switch kind or end. A digit never equals a non-digit, so this decides.
            auto x = static_cast<unsigned char>(ascii_lower(a[i])), y = static_cast<unsigned char>(ascii_lower(b[j]));
            return x < y ? -1 : 1;
        }
    }
}

int compare_valid(std::string_view a, std::string_view b) {
    std::string_view sa, ea, sb, eb;
    split(a, sa, ea);
    split(b, sb, eb);
    if (sa.empty() && sb.empty()) {
        // only two empty names get here
    } else if (int c = compare_stems(sa, sb); c != 0) {
        return c;
    }
    if (int c = compare_folded(ea, eb); c != 0) return c;
    // Breaks ties that folding leaves: "IMG.jpg" comes before "img.jpg".
    int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

int compare_natural_filenames(std::string_view a, std::string_view b) {
    const bool va = check_utf8(a).valid, vb = check_utf8(b).valid;
    if (va && vb) return compare_valid(a, b);
    std::string la = va ? std::string(a) : utf8_lossy(a);
    std::string lb = vb ? std::string(b) : utf8_lossy(b);
    return compare_valid(la, lb);
}

}  // namespace lumarko
