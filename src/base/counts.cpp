// Counts as the user reads them.
#include "base/counts.h"

namespace lumarko {

std::string count_text(std::uint64_t n) {
    const std::string digits = std::to_string(n);
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A dot goes in where the digits left are a multiple of three; i > 0 keeps it off the
        // front: "2024" gets one at i = 1, "123" none.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += '.';
        out += digits[i];
    }
    return out;
}

std::string count_of(std::uint64_t n, std::string_view one, std::string_view many) {
    std::string out = count_text(n);
    out += ' ';
    out += n == 1 ? one : many;
    return out;
}

}  // namespace lumarko
