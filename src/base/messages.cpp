// The shared error texts and the two readings behind them.
#include "base/messages.h"

#include <charconv>
#include <cmath>

#include "base/text.h"

namespace lumarko {

std::string rename_failed_error() { return "Datei konnte nicht umbenannt werden"; }
std::string output_folder_error() { return "Ausgabeordner konnte nicht bestimmt werden"; }
std::string image_not_imported_error() { return "Bild wurde nicht in den Katalog übernommen"; }
std::string track_duration_error() { return "Titeldauer konnte nicht gelesen werden"; }
std::string target_not_in_collection_error() { return "Zielbild nicht in der Sammlung gefunden"; }

std::optional<double> parse_f64_text(std::string_view text) {
    // from_chars refuses a leading "+", and takes "nan(…)", which is no decimal number here.
    std::string_view digits = text.starts_with('+') ? text.substr(1) : text;
    if (digits.empty() || (digits.front() == '-' && text.front() == '+')) return std::nullopt;
    if (digits.find('(') != std::string_view::npos) return std::nullopt;
    double value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, std::chars_format::general);
    if (end != digits.data() + digits.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // Still a number, too large or too small for a double: infinity or zero, with its sign.
        const bool negative = digits.front() == '-';
        std::size_t e = digits.find_first_of("eE");
        std::string_view mantissa = digits.substr(0, e);
        const bool tiny = (e != std::string_view::npos && digits.substr(e + 1).starts_with('-')) ||
                          (e == std::string_view::npos &&
                           mantissa.substr(0, mantissa.find('.')).find_first_not_of("-0") == std::string_view::npos);
        value = tiny ? 0.0 : HUGE_VAL;
        if (negative) value = -value;
    } else if (ec != std::errc{}) {
        return std::nullopt;
    }
    return value;
}

std::string dotted_extension_text(const std::filesystem::path& extension) {
    return "." + utf8_lossy(extension.native());
}

}  // namespace lumarko
