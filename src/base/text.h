// Text helpers shared by every area: ASCII and Unicode case and trimming, UTF-8 checks and
// repair, percent escapes and base64. No locale is consulted; Unicode case comes from ICU's root
// locale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumarko {

// --- ASCII case: A-Z and a-z only; every other byte, non-ASCII ones too, stays as it is ---

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ascii_lower(std::string_view s);
std::string copy_ascii_uppercase(std::string_view s);
bool ascii_iequals(std::string_view a, std::string_view b);

// --- Trimming ---

// What isspace() takes in the C locale.
inline constexpr std::string_view kAsciiSpace = " \t\n\r\f\v";

// `s` without the leading and trailing bytes that occur in `blanks`.
std::string_view trim_ascii(std::string_view s, std::string_view blanks = kAsciiSpace);
// `s` without leading and trailing Unicode White_Space; an invalid sequence ends the trimming.
std::string_view trim_unicode(std::string_view s);
// The White_Space property of Unicode.
bool is_unicode_space(char32_t c);

// --- Unicode case ---

// The default full lower-case mapping (root locale, final sigma by context): "Ä" and "ä", "ΟΔΟΣ"
// and "οδος" give one text. Invalid sequences become U+FFFD.
std::string lower_unicode(std::string_view s);

// --- UTF-8 ---

struct Utf8Check {
    bool valid = true;
    std::size_t valid_up_to = 0;
    std::optional<std::size_t> error_len;  // absent: the text ends inside a sequence
};
Utf8Check check_utf8(std::string_view s);

// How much of an invalid stretch one U+FFFD stands for.
enum class Utf8Repair {
    maximal_subpart,  // the longest start of a well-formed sequence (or one byte)
    each_byte,        // every byte that does not begin a well-formed sequence
};
std::string utf8_lossy(std::string_view s, Utf8Repair repair = Utf8Repair::maximal_subpart);

// --- Percent escapes ---

// The value of a hex digit of either case; -1 for any other byte.
constexpr int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

enum class PlusSign { kept, blank };
// %XX (either case) becomes its byte; a "%" without two hex digits after it stays as written.
std::string percent_decode(std::string_view text, PlusSign plus = PlusSign::kept);

// --- Base64 (standard alphabet) ---

std::string encode_base64(std::string_view bytes);
inline std::string encode_base64(std::span<const unsigned char> bytes) {
    return encode_base64(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

enum class Base64Rules {
    // Groups of four, "=" padding only at the end, no white space, unused bits zero.
    strict,
    // OpenSSL's block decoding: blanks and tabs before, blanks, tabs, line ends and "-" after
    // are skipped, "=" anywhere reads as zero bits; each "=" ending the text takes one byte off.
    lenient,
};

struct Base64Error {
    enum class Kind { length, character, final_bits };
    Kind kind;
    std::size_t position = 0;  // of the offending character, for `character`
};

std::expected<std::string, Base64Error> decode_base64(std::string_view text, Base64Rules rules = Base64Rules::strict);

// --- Splitting and file name characters ---

bool is_valid_utf8(std::string_view text);
// The parts between the separators, empty ones included, in reading order.
std::vector<std::string_view> collect_text_split_parts(std::string_view text, std::string_view separator);
// Quote, *, /, :, <, >, ?, \, | and control characters become "_".
std::string replace_forbidden_name_chars(std::string_view text);
// Everything but ASCII letters, digits, blank, "-" and "_" becomes "_" (one per character).
std::string replace_unsafe_name_chars(std::string_view text);
// A catalogue name or cache id made safe as a file name ("Katalog" when nothing is left).
std::string sanitize_catalog_file_name(std::string_view text);
// "\" "%" "_" each preceded by a backslash, for LIKE patterns written with ESCAPE '\'.
std::string escape_like_chars(std::string_view text);

// --- Secrets in texts ---

// Every occurrence of `secret` (and of its percent-escaped form) replaced by `mark`, so a
// service that echoes a key or token in its error never shows it; an empty secret changes nothing.
std::string hide_secret(std::string text, std::string_view secret, std::string_view mark);

}  // namespace lumarko
