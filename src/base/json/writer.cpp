// The writer's tokens: integers, the shortest float layout, string escaping and free values.
// Numbers never go through the C locale (a German locale would write "48,13").
#include <charconv>
#include <cmath>
#include <cstring>

#include "base/json/json.h"

namespace lumarko::jsonio {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// digits (no point) and decimal exponent from the shortest scientific form "d.ddde±x".
std::size_t layout(char* buf, const char* sci, std::size_t n, int max_kk, int min_kk) {
    // Turns the shortest scientific text into the final layout and returns its length without a
    // terminating null. The value must be finite and not zero, and buf must hold 32 bytes.
    std::size_t out = 0;
    std::size_t i = 0;
    if (sci[0] == '-') {
        buf[out++] = '-';
        i = 1;
    }
    char digits[32];
    int length = 0;
    while (i < n && sci[i] != 'e') {
        if (sci[i] != '.') digits[length++] = sci[i];
        ++i;
    }
    int exp10 = 0;
    // from_chars does not accept a plus sign, so the one in "e+20" is stepped over.
    if (i < n) std::from_chars(sci + i + 1 + (sci[i + 1] == '+' ? 1 : 0), sci + n, exp10);
    // value = digits × 10^k; 10^(kk-1) <= value < 10^kk
    const int k = exp10 - length + 1;
    // kk is the number of digits before the point. 4.813e+01 has four digits and exponent 1, so k
    // is -2 and kk is 2, which gives 48.13.
    const int kk = length + k;
    if (k >= 0 && kk <= max_kk) {
        // Whole numbers are filled up with zeros and keep a ".0", so they read back as floating
        // point: 1e+03 becomes 1000.0.
        std::memcpy(buf + out, digits, length);
        out += length;
        std::memset(buf + out, '0', k);
        out += k;
        std::memcpy(buf + out, ".0", 2);
        out += 2;
    } else if (kk > 0 && kk <= max_kk) {
        std::memcpy(buf + out, digits, kk);
        out += kk;
        buf[out++] = '.';
        std::memcpy(buf + out, digits + kk, length - kk);
        out += length - kk;
    } else if (kk > min_kk && kk <= 0) {
        // Small values get -kk zeros behind the point: 1.2e-03 has kk = -2 and becomes 0.0012.
        buf[out++] = '0';
        buf[out++] = '.';
        std::memset(buf + out, '0', -kk);
        out += -kk;
        std::memcpy(buf + out, digits, length);
        out += length;
    } else {
        // The exponent is written afresh, without a plus sign or padding: 1.5e+300 becomes
        // 1.5e300.
        buf[out++] = digits[0];
        if (length > 1) {
            buf[out++] = '.';
            std::memcpy(buf + out, digits + 1, length - 1);
            out += length - 1;
        }
        buf[out++] = 'e';
        out = std::to_chars(buf + out, buf + 32, kk - 1).ptr - buf;
    }
    return out;
}

template <class F>
std::size_t format_shortest(char* buf, F v, int max_kk, int min_kk) {
    // Negative zero also compares equal to zero, so the sign bit decides whether the minus is
    // kept.
    if (v == 0) {
        const char* z = std::signbit(v) ? "-0.0" : "0.0";
        std::size_t n = std::strlen(z);
        std::memcpy(buf, z, n);
        return n;
    }
    char sci[40];
    // The digits are the fewest that read back to the same value of type F, which is why floats
    // are not widened first: 0.1f gives 0.1, not 0.10000000149011612.
    auto r = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
    return layout(buf, sci, static_cast<std::size_t>(r.ptr - sci), max_kk, min_kk);
}

}  // namespace

namespace detail {

// With these limits 1e15 is written out in full and 1e16 is not; at the small end 0.00001 stays
// plain and the next power of ten becomes 1e-6.
std::size_t format_double(char* buf, double v) { return format_shortest(buf, v, 16, -5); }
// For floats the plain form ends after 1e12 and starts at 0.000001.
std::size_t format_float(char* buf, float v) { return format_shortest(buf, v, 13, -6); }

// Returns the length of the well-formed sequence at p, or 0 if there is none. n must be at least
// 1. The lead bytes C0 and C1 and the second-byte limits after E0 and F0 shut out overlong forms;
// the limit after F4 keeps the code point at or below 0x10FFFF.
std::size_t utf8_sequence(const unsigned char* p, std::size_t n) {
    unsigned char c = p[0];
    if (c < 0x80) return 1;
    auto cont = [&](std::size_t i) { return i < n && (p[i] & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (n < 2) return 0;
        if (c == 0xE0 && p[1] < 0xA0) return 0;
        if (c == 0xED && p[1] > 0x9F) return 0;  // surrogates
        return cont(1) && cont(2) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (n < 2) return 0;
        if (c == 0xF0 && p[1] < 0x90) return 0;
        if (c == 0xF4 && p[1] > 0x8F) return 0;
        return cont(1) && cont(2) && cont(3) ? 4 : 0;
    }
    return 0;
}

}  // namespace detail

void Writer::integer(std::int64_t v) {
    // The longest 64-bit integer takes 20 characters, sign included, so the conversion cannot run
    // out of room.
    char buf[24];
    out_.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

void Writer::integer(std::uint64_t v) {
    char buf[24];
    out_.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

void Writer::number(double v) {
    // JSON has no spelling for NaN or infinity, so both are written as null.
    if (!std::isfinite(v)) return null();
    char buf[32];
    out_.append(buf, detail::format_double(buf, v));
}

void Writer::number(float v) {
    if (!std::isfinite(v)) return null();
    char buf[32];
    out_.append(buf, detail::format_float(buf, v));
}

void Writer::string(std::string_view s) {
    out_.push_back('"');
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t run = 0;  // start of the bytes not yet copied
    std::size_t i = 0;
    while (i < n) {
        unsigned char c = p[i];
        if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
            ++i;
            continue;
        }
        if (c >= 0x80) {
            // A valid sequence stays in the run and is copied unchanged; an invalid byte falls
            // through to the replacement below.
            std::size_t len = detail::utf8_sequence(p + i, n - i);
            if (len) {
                i += len;
                continue;
            }
        }
        // Everything before the special byte is copied now, ahead of its escape, to keep the
        // order.
        out_.append(s.data() + run, i - run);
        switch (c) {
            case '"': out_.append("\\\""); break;
            case '\\': out_.append("\\\\"); break;
            case '\b': out_.append("\\b"); break;
            case '\f': out_.append("\\f"); break;
            case '\n': out_.append("\\n"); break;
            case '\r': out_.append("\\r"); break;
            case '\t': out_.append("\\t"); break;
            default:
                if (c < 0x20) {
                    const char esc[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
                    out_.append(esc, sizeof esc);
                } else {
                    out_.append("\xEF\xBF\xBD");  // a byte that is not UTF-8
                }
        }
        // Only one byte is passed over, so each bad byte gets its own replacement character: a
        // cut-off E2 82 gives two.
        ++i;
        run = i;
    }
    out_.append(s.data() + run, n - run);
    out_.push_back('"');
}

// Unlike string, which replaces bad bytes, this refuses the whole path. The check runs to the end
// before anything is written, and a null takes the place of a refused path so that the output
// stays well-formed.
void Writer::path(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t len = detail::utf8_sequence(p + i, bytes.size() - i);
        if (!len) {
            // The first failure is kept; later ones do not overwrite it.
            if (error_.empty()) error_ = "path contains invalid UTF-8 characters";
            return null();
        }
        i += len;
    }
    string(bytes);
}

// Calls itself for each child, so the stack grows with the depth of the tree. The value itself is
// always written, as null if need be, because an element or key may already stand before it.
void Writer::value(const nlohmann::json& v) {
    using T = nlohmann::json::value_t;
    switch (v.type()) {
        case T::null:
        case T::discarded: return null();
        case T::boolean: return boolean(v.get<bool>());
        case T::number_integer: return integer(v.get<std::int64_t>());
        case T::number_unsigned: return integer(v.get<std::uint64_t>());
        case T::number_float: return number(v.get<double>());
        case T::string: return string(v.get_ref<const std::string&>());
        case T::array:
            begin_array();
            for (const auto& e : v) {
                element();
                value(e);
            }
            return end_array();
        case T::object:
            // Object members come out in ascending byte order of their keys (std::map).
            begin_object();
            for (const auto& [k, e] : v.items()) {
                member_key(k);
                value(e);
            }
            return end_object();
        case T::binary:
            // Bytes become an array of numbers, so 01 FF is written as [1,255]. ValueSource
            // reports the same node as null.
            begin_array();
            for (auto b : v.get_binary()) {
                element();
                integer(static_cast<std::uint64_t>(b));
            }
            return end_array();
    }
}

}  // namespace lumarko::jsonio
