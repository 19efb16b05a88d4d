// Text helpers: ASCII and Unicode case and trimming, UTF-8 checks and repair, percent escapes
// and base64.
#include "base/text.h"
#include "base/case_folding.h"

#include <array>
#include <cstdint>

#include <cstring>

#include <unicode/bytestream.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unicode/unistr.h>

namespace lumarko {

namespace {

// Length of the well-formed sequence at s[i]; 0 with bad_len (the maximal subpart) otherwise.
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& bad_len, bool& incomplete) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    incomplete = false;
    if (c < 0x80) return 1;
    std::size_t need;
    // lo and hi limit the second byte only. After E0 and F0 a raised lo refuses overlong forms,
    // after ED a lowered hi refuses surrogates, and after F4 it refuses values above U+10FFFF. C0,
    // C1 and F5 upwards can start nothing and count as one bad byte.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) need = 1;
    else if (c == 0xE0) { need = 2; lo = 0xA0; }
    else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) need = 2;
    else if (c == 0xED) { need = 2; hi = 0x9F; }
    else if (c == 0xF0) { need = 3; lo = 0x90; }
    else if (c >= 0xF1 && c <= 0xF3) need = 3;
    else if (c == 0xF4) { need = 3; hi = 0x8F; }
    else { bad_len = 1; return 0; }
    // On failure bad_len is the number of bytes that still fitted, so the offending byte is looked
    // at again as a start. E2 28 gives 1 and leaves the "(" intact; E2 82 at the end of the text
    // gives 2 and sets incomplete.
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size()) {
            incomplete = true;
            bad_len = k;
            return 0;
        }
        unsigned char d = b(i + k);
        unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (d < l || d > h) {
            bad_len = k;
            return 0;
        }
    }
    return need + 1;
}

// The code point of the well-formed sequence at s[i] and its length; none when invalid.
std::optional<std::pair<char32_t, std::size_t>> code_point_at(std::string_view s, std::size_t i) {
    std::size_t bad = 0;
    bool incomplete = false;
    std::size_t n = utf8_sequence(s, i, bad, incomplete);
    if (n == 0) return std::nullopt;
    auto b = static_cast<unsigned char>(s[i]);
    // The mask strips the length bits of the lead byte, and each further byte adds six bits: C3 A4
    // gives 0x03, then 0x03 << 6 | 0x24 = 0xE4, "ä".
    char32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return std::pair{cp, n};
}

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// "=" also yields -1, so callers must deal with padding before they take this for an error.
int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Joins four 6-bit values into 24 bits and writes the first one to three bytes. "TWE=" has the
// values 19, 22, 4 and 0; with bytes = 2 that gives 0x4D and 0x61, "Ma".
void append_group(std::string& out, const int v[4], int bytes) {
    std::uint32_t n = (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
                      (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
    out.push_back(static_cast<char>(n >> 16));
    if (bytes > 1) out.push_back(static_cast<char>((n >> 8) & 0xFF));
    if (bytes > 2) out.push_back(static_cast<char>(n & 0xFF));
}

// -1 for every byte outside the alphabet.
constexpr auto kBase64Values = [] {
    // The entries are signed so that -1 stays negative when widened to int, which the combined
    // sign test in decode_strict relies on.
    std::array<std::int8_t, 256> t{};
    t.fill(-1);
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<std::int8_t>(i);
    return t;
}();

// Image answers carry tens of megabytes of base64: whole groups go through a table into a
// buffer sized once; only the last group may hold padding.
std::expected<std::string, Base64Error> decode_strict(std::string_view text) {
    if (text.size() % 4 != 0) return std::unexpected(Base64Error{Base64Error::Kind::length});
    std::string out(text.size() / 4 * 3, '\0');
    char* o = out.data();
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    // The last group is left out because it may be padded; a "=" in an earlier group has the table
    // value -1 and is refused there. The empty case is separate because 0 - 4 would wrap around.
    const std::size_t whole = text.empty() ? 0 : text.size() - 4;
    for (std::size_t i = 0; i < whole; i += 4) {
        const int a = kBase64Values[p[i]], b = kBase64Values[p[i + 1]], c = kBase64Values[p[i + 2]],
                  d = kBase64Values[p[i + 3]];
        // The OR of the four values is negative exactly when one of them is, so a good group costs
        // a single test. Only a bad group is searched for its first wrong character.
        if ((a | b | c | d) < 0) {
            std::size_t k = a < 0 ? 0 : b < 0 ? 1 : c < 0 ? 2 : 3;
            return std::unexpected(Base64Error{Base64Error::Kind::character, i + k});
        }
        const std::uint32_t n = (static_cast<std::uint32_t>(a) << 18) | (static_cast<std::uint32_t>(b) << 12) |
                                (static_cast<std::uint32_t>(c) << 6) | static_cast<std::uint32_t>(d);
        o[0] = static_cast<char>(n >> 16);
        o[1] = static_cast<char>((n >> 8) & 0xFF);
        o[2] = static_cast<char>(n & 0xFF);
        o += 3;
    }
    // The buffer was sized for full groups; it is cut to what the loop wrote so that the last
    // group can be appended with its true length.
    out.resize(static_cast<std::size_t>(o - out.data()));
    if (text.empty()) return out;
    const std::size_t i = whole;
    // A "=" in third place counts as padding only when the fourth is one too. In "AB=C" pad is
    // therefore 0, and the "=" is refused below as a wrong character.
    const int pad = (text[i + 3] == '=') + (text[i + 2] == '=' && text[i + 3] == '=');
    int v[4] = {0, 0, 0, 0};
    for (int k = 0; k < 4 - pad; ++k) {
        v[k] = base64_value(text[i + k]);
        if (v[k] < 0) return std::unexpected(Base64Error{Base64Error::Kind::character, i + k});
    }
    // One byte needs 8 of the 12 bits in two characters, two bytes need 16 of 18, and the unused
    // bits must be zero. "TWE=" passes because E is 4; "TWF=" fails because F is 5 and leaves a
    // low bit set. The reported position is that of the last character before the padding.
    if ((pad == 2 && (v[1] & 0x0F)) || (pad == 1 && (v[2] & 0x03)))
        return std::unexpected(Base64Error{Base64Error::Kind::final_bits, i + 3 - pad});
    append_group(out, v, 3 - pad);
    return out;
}

std::expected<std::string, Base64Error> decode_lenient(std::string_view text) {
    std::string_view body = text;
    auto skipped_before = [](char c) { return c == ' ' || c == '\t'; };
    auto skipped_after = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '-'; };
    while (!body.empty() && skipped_before(body.front())) body.remove_prefix(1);
    while (body.size() > 3 && skipped_after(body.back())) body.remove_suffix(1);
    // The length is tested after the blanks are gone, so surrounding blanks do not count towards
    // the groups of four.
    if (body.size() % 4 != 0) return std::unexpected(Base64Error{Base64Error::Kind::length});
    std::string out;
    out.reserve(body.size() / 4 * 3);
    for (std::size_t i = 0; i < body.size(); i += 4) {
        int v[4];
        for (int k = 0; k < 4; ++k) {
            char c = body[i + k];
            // Here "=" stands for six zero bits wherever it occurs, and unused bits are not
            // examined, unlike in decode_strict. An error position counts from the start of the
            // untrimmed text.
            v[k] = c == '=' ? 0 : base64_value(c);
            if (v[k] < 0)
                return std::unexpected(Base64Error{Base64Error::Kind::character,
                                                   static_cast<std::size_t>(body.data() - text.data()) + i + k});
        }
        append_group(out, v, 3);
    }
    std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
    out.resize(out.size() - padding);
    return out;
}

}  // namespace

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

// Bytes outside a to z are kept, among them those of multi-byte UTF-8 characters, so neither
// length nor encoding changes.
std::string copy_ascii_uppercase(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    // Equal sizes are also what keeps b[i] within range in the loop.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

std::string_view trim_ascii(std::string_view s, std::string_view blanks) {
    std::size_t b = s.find_first_not_of(blanks);
    // A text of blanks alone gives an empty view at the end of s, still inside the caller's
    // buffer. Past this line a non-blank exists, so the search from the back must succeed.
    if (b == std::string_view::npos) return s.substr(s.size());
    return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

// The zero-width space U+200B and the byte order mark U+FEFF are not in this set, so trim_unicode
// leaves them in place.
bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string lower_unicode(std::string_view s) {
    // ASCII text maps letter by letter; only other text needs ICU's context rules.
    bool ascii = true;
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    if (ascii) return ascii_lower(s);
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())));
    // The root locale keeps the result independent of the user's language: "I" becomes "i" even
    // under a Turkish locale.
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

namespace {

// The canonical composition (NFC) of a well-formed run; the run itself when it already is or
// ICU cannot compose it.
std::string composed(std::string_view run) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return std::string(run);
    const icu::StringPiece piece(run.data(), static_cast<std::int32_t>(run.size()));
    if (nfc->isNormalizedUTF8(piece, status) || U_FAILURE(status)) return std::string(run);
    status = U_ZERO_ERROR;
    std::string out;
    icu::StringByteSink<std::string> sink(&out, static_cast<std::int32_t>(run.size()));
    nfc->normalizeUTF8(0, piece, sink, nullptr, status);
    return U_FAILURE(status) ? std::string(run) : out;
}

// Simple case folding of a well-formed run, code point by code point.
void append_folded(std::string& out, std::string_view run) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(run.data());
    std::int32_t n = static_cast<std::int32_t>(run.size()), i = 0;
    while (i < n) {
        if (p[i] < 0x80) {
            out += ascii_lower(static_cast<char>(p[i++]));
            continue;
        }
        UChar32 c;
        // This macro checks neither bounds nor form, so the run must be well-formed; fold_case
        // ensures that by cutting its runs at ill-formed bytes.
        U8_NEXT_UNSAFE(p, i, c);
        // Simple folding maps one code point to one, so "ß" stays "ß" and does not become "ss".
        // The byte length can still change: U+1E9E takes three bytes and folds to "ß" with two,
        // hence the fresh encoding.
        UChar32 f = u_foldCase(c, U_FOLD_CASE_DEFAULT);
        std::uint8_t buf[U8_MAX_LENGTH];
        std::int32_t len = 0;
        U8_APPEND_UNSAFE(buf, len, f);
        out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(len));
    }
}

// A well-formed run composed, folded and composed again: canonically equal texts (a name
// written on a Mac as "e" + U+0301) fold alike, and a folded letter that now composes with the
// marks after it does so in the result. A run whose every character is composed already and
// none may compose with the one before is only folded: most texts, umlauts included.
void append_folded_run(std::string& out, std::string_view run, bool composing) {
    if (run.empty()) return;
    if (!composing) {
        append_folded(out, run);
        return;
    }
    std::string folded;
    folded.reserve(run.size());
    // Composing first lets the folding see whole letters; the second pass is needed because
    // folding can produce letters that combine with a following mark.
    append_folded(folded, composed(run));
    out += composed(folded);
}

}  // namespace

std::string fold_case(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    std::int32_t n = static_cast<std::int32_t>(s.size()), i = 0, run = 0;
    bool composing = false;
    while (i < n) {
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        std::int32_t at = i;
        UChar32 c;
        // c is negative for ill-formed bytes, and i has then moved past them. For C3 84 FF 42 the
        // run "Ä" is folded to "ä", FF is copied, and a new run starts at "B", which becomes "b".
        U8_NEXT(p, i, n, c);
        if (c >= 0) {
            // Below U+0300 every character is composed and composes with nothing before it.
            if (c >= 0x300 && !composing)
                composing = u_getIntPropertyValue(c, UCHAR_NFC_QUICK_CHECK) != UNORM_YES;
            continue;
        }
        // Ill-formed bytes stay as they are, between the runs around them.
        append_folded_run(out, s.substr(static_cast<std::size_t>(run), static_cast<std::size_t>(at - run)), composing);
        out.append(s.data() + at, static_cast<std::size_t>(i - at));
        run = i;
        // The flag describes one run only; carrying it over would send the next run through both
        // compositions without need.
        composing = false;
    }
    append_folded_run(out, s.substr(static_cast<std::size_t>(run)), composing);
    return out;
}

std::string_view trim_unicode(std::string_view s) {
    std::size_t begin = 0, end = s.size();
    while (begin < end) {
        auto cp = code_point_at(s, begin);
        if (!cp || !is_unicode_space(cp->first)) break;
        begin += cp->second;
    }
    while (end > begin) {
        // White space is always well-formed, so its sequence starts at the nearest lead byte.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        // Cutting at end keeps the sequence from reading into what is already trimmed. The length
        // test catches stray continuation bytes: for "A" followed by 80, start falls back to "A",
        // whose one byte does not reach end, so trimming stops.
        auto cp = code_point_at(s.substr(0, end), start);
        if (!cp || start + cp->second != end || !is_unicode_space(cp->first)) break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

Utf8Check check_utf8(std::string_view s) {
    // Most texts are plain ASCII: skip ahead over it eight bytes at a time.
    std::size_t i = 0;
    while (i + 8 <= s.size()) {
        // memcpy reads the word without any alignment requirement. The mask holds the top bit of
        // each byte, so the test does not depend on byte order.
        std::uint64_t word;
        std::memcpy(&word, s.data() + i, 8);
        // i stays at the start of this word, which is a character boundary because only ASCII was
        // skipped; the loop below goes on from there to the end.
        if (word & 0x8080808080808080ULL) break;
        i += 8;
    }
    while (i < s.size()) {
        std::size_t bad = 0;
        bool incomplete = false;
        std::size_t n = utf8_sequence(s, i, bad, incomplete);
        if (n == 0) {
            Utf8Check r{false, i, std::nullopt};
            // A sequence cut off by the end of the text leaves error_len empty, which tells it
            // apart from bytes that no continuation could make valid.
            if (!incomplete) r.error_len = bad;
            return r;
        }
        i += n;
    }
    return {true, s.size(), std::nullopt};
}

std::string utf8_lossy(std::string_view s, Utf8Repair repair) {
    std::string out;
    out.reserve(s.size() + 8);
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t bad = 0;
        bool incomplete = false;
        std::size_t n = utf8_sequence(s, i, bad, incomplete);
        if (n) {
            out.append(s.substr(i, n));
            i += n;
        } else {
            out.append("\xEF\xBF\xBD");
            // For E2 82 28, maximal_subpart writes one U+FFFD and then "("; the other mode steps
            // one byte at a time and writes two before the "(".
            i += repair == Utf8Repair::maximal_subpart ? bad : 1;
        }
    }
    return out;
}

std::string percent_decode(std::string_view text, PlusSign plus) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // An escape needs two more characters and both must be hexadecimal; otherwise the "%" is
        // copied as it is, so "100%" and "%zz" come back unchanged. Decoded bytes are not read
        // again: "%2541" gives "%41".
        if (c == '%' && i + 2 < text.size()) {
            int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        // Only a literal "+" gets here. One written as "%2B" was already added above and stays a
        // plus under either rule.
        out.push_back(c == '+' && plus == PlusSign::blank ? ' ' : c);
    }
    return out;
}

std::string encode_base64(std::string_view bytes) {
    // Requests of many megabytes go through here: whole triples without a branch, then the tail.
    std::string out((bytes.size() + 2) / 3 * 4, '=');
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    char* dst = out.data();
    const std::size_t whole = bytes.size() / 3 * 3;
    for (std::size_t i = 0; i < whole; i += 3, dst += 4) {
        const std::uint32_t v = (std::uint32_t(in[i]) << 16) | (std::uint32_t(in[i + 1]) << 8) | in[i + 2];
        dst[0] = kBase64Alphabet[v >> 18];
        dst[1] = kBase64Alphabet[(v >> 12) & 63];
        dst[2] = kBase64Alphabet[(v >> 6) & 63];
        dst[3] = kBase64Alphabet[v & 63];
    }
    // One or two bytes are left, and the "=" the string was filled with remains where nothing is
    // written. "Ma" gives v = 0x4D6100 and thus "TWE="; a single "M" gives "TQ==".
    if (const std::size_t rest = bytes.size() - whole; rest > 0) {
        std::uint32_t v = std::uint32_t(in[whole]) << 16;
        if (rest == 2) v |= std::uint32_t(in[whole + 1]) << 8;
        dst[0] = kBase64Alphabet[v >> 18];
        dst[1] = kBase64Alphabet[(v >> 12) & 63];
        if (rest == 2) dst[2] = kBase64Alphabet[(v >> 6) & 63];
    }
    return out;
}

// Strict refuses blanks, misplaced "=" and non-zero unused bits; the other rule trims the ends and
// lets the latter two pass.
std::expected<std::string, Base64Error> decode_base64(std::string_view text, Base64Rules rules) {
    return rules == Base64Rules::strict ? decode_strict(text) : decode_lenient(text);
}

std::string hide_secret(std::string text, std::string_view secret, std::string_view mark) {
    auto replace_all = [&](std::string_view needle) {
        // The search resumes behind the inserted mark. A mark that contains the secret, such as
        // "[ab]" for "ab", would otherwise be found again without end.
        for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + mark.size()))
            text.replace(at, needle.size(), mark);
    };
    // An empty needle is found at every position, so there is nothing sensible to replace.
    if (secret.empty()) return text;
    replace_all(secret);
    // The secret may also stand in a URL, so its percent-escaped form is hidden as well: for "a b"
    // that is "a%20b". The escapes are built with upper-case digits, and only that spelling is
    // matched.
    std::string escaped;
    for (unsigned char c : secret) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '.' || c == '_' || c == '~';
        if (plain) {
            escaped.push_back(static_cast<char>(c));
        } else {
            escaped.push_back('%');
            escaped.push_back("0123456789ABCDEF"[c >> 4]);
            escaped.push_back("0123456789ABCDEF"[c & 15]);
        }
    }
    if (escaped != secret) replace_all(escaped);
    return text;
}

namespace {

// Replaces per code point; `keep` decides for each one.
template <class Keep>
std::string replace_chars(std::string_view text, Keep keep) {
    // Repairing first means that U8_NEXT never reports an error below. Replacement goes by code
    // point, so a refused "ä" becomes one "_", not two.
    std::string valid = utf8_lossy(text), out;
    out.reserve(valid.size());
    auto* p = reinterpret_cast<const std::uint8_t*>(valid.data());
    std::int32_t n = static_cast<std::int32_t>(valid.size()), i = 0;
    while (i < n) {
        std::int32_t start = i;
        UChar32 c;
        U8_NEXT(p, i, n, c);
        if (keep(c)) out.append(valid, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
        else out.push_back('_');
    }
    return out;
}

}  // namespace

bool is_valid_utf8(std::string_view text) { return check_utf8(text).valid; }

// The parts are views into text and must not outlive it. Empty parts are kept: "a,,b" gives "a",
// "" and "b", and an empty text gives one empty part.
std::vector<std::string_view> collect_text_split_parts(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> out;
    while (true) {
        std::size_t at = text.find(separator);
        out.push_back(text.substr(0, at));
        // An empty separator is found at 0 and would remove nothing, so the loop has to end here
        // after one part.
        if (at == std::string_view::npos || separator.empty()) break;
        text.remove_prefix(at + separator.size());
    }
    return out;
}

std::string replace_forbidden_name_chars(std::string_view text) {
    return replace_chars(text, [](UChar32 c) {
        // Control characters go, DEL and U+0080 to U+009F included; letters such as umlauts stay,
        // unlike in replace_unsafe_name_chars.
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
        switch (c) {
            case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|': return false;
            default: return true;
        }
    });
}

std::string replace_unsafe_name_chars(std::string_view text) {
    return replace_chars(text, [](UChar32 c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '-' || c == '_';
    });
}

std::string sanitize_catalog_file_name(std::string_view text) {
    // v points into s, so s has to live until the copy at the end. "Fotos: 2024!" becomes "Fotos_
    // 2024_" and then "Fotos_ 2024"; "..." becomes "___", of which nothing remains, so the
    // fallback name is used.
    std::string s = replace_unsafe_name_chars(text);
    std::string_view v = trim_ascii(s);
    std::size_t b = v.find_first_not_of("._-");
    v = b == std::string_view::npos ? std::string_view{} : v.substr(b);
    std::size_t e = v.find_last_not_of("._-");
    v = e == std::string_view::npos ? std::string_view{} : v.substr(0, e + 1);
    return v.empty() ? "Katalog" : std::string(v);
}

std::string escape_like_chars(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        // The backslash is escaped too, or one in the text would act on the character after it.
        // "50%_a" becomes "50\%\_a"; an SQLite query must name the backslash in its ESCAPE clause
        // for this to work.
        if (c == '\\' || c == '%' || c == '_') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace lumarko
