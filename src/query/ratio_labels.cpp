// The aspect-ratio filter's labels as ratios.
#include "query/statement_parts.h"

namespace lumarko::query_detail {

// Turns the three known labels into long-side over short-side ratios and skips others; an empty
// result makes build_asset_query match no row.
std::vector<double> parse_aspect_ratio_labels(const std::vector<std::string>& labels) {
    std::vector<double> out;
    for (const auto& l : labels) {
        if (l == "16:9") out.push_back(16.0 / 9.0);
        else if (l == "3:2") out.push_back(1.5);
        else if (l == "4:3") out.push_back(4.0 / 3.0);
    }
    return out;
}

}  // namespace lumarko::query_detail
