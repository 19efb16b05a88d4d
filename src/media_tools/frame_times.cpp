// Reading the frame times of a listing for frame stepping.
#include "media_tools/media_tools.h"

#include <charconv>
#include <cmath>

#include "base/text.h"

namespace lumarko {

// Consumes the lines it reads, so repeated calls with the same view walk through the listing. With
// interval_start 10, "9.5" is skipped and "12.5,x" returns 2.5.
std::optional<double> next_frame_time(std::string_view& listing, double interval_start) {
    while (!listing.empty()) {
        std::size_t nl = listing.find('\n');
        std::string_view line = listing.substr(0, nl);
        listing.remove_prefix(nl == std::string_view::npos ? listing.size() : nl + 1);
        std::string_view field = trim_ascii(line.substr(0, line.find(',')));
        if (!field.empty() && field.front() == '+') field.remove_prefix(1);
        double v = 0;
        auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), v);
        // The whole field must be a number; anything else skips the line.
        if (field.empty() || ec != std::errc{} || end != field.data() + field.size()) continue;
        double d = v - interval_start;
        // from_chars also accepts "inf" and "nan", hence the finite test.
        if (std::isfinite(d) && d >= 0) return d;
    }
    return std::nullopt;
}

}  // namespace lumarko
