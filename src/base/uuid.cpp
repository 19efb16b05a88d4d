// Random version-4 UUIDs, the one identity maker of the program, and random name characters.
#include "base/uuid.h"

#include <random>

#include <openssl/rand.h>

namespace lumarko {

std::string new_uuid_v4() {
    unsigned char b[16];
    if (RAND_bytes(b, sizeof b) != 1) {
        // The system's generator is always there on Linux; fall back to it directly.
        std::random_device rd;
        // Overwrites all 16 bytes, keeping the low eight bits of each draw.
        for (auto& c : b) c = static_cast<unsigned char>(rd());
    }
    // The high half of byte 6 becomes the version digit: 0xAB turns into 0x4B, so the third group
    // starts with "4".
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    // The top two bits become 10, the RFC variant: 0xFF turns into 0xBF, so the fourth group
    // starts with 8, 9, a or b.
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(hex[b[i] >> 4]);
        out.push_back(hex[b[i] & 0x0F]);
    }
    return out;
}

std::string random_name_chars(std::size_t n) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device rd;
    // Both bounds are inclusive and sizeof counts the closing NUL: 63 - 2 = 61 is the index of
    // "9".
    std::uniform_int_distribution<int> pick(0, sizeof alphabet - 2);
    std::string out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.push_back(alphabet[pick(rd)]);
    return out;
}

// Checks the shape alone: upper case passes, and the version and variant digits may be any hex
// digit.
bool is_uuid_text(std::string_view t) {
    if (t.size() != 36) return false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        char c = t[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

}  // namespace lumarko
