// The document status in the output of Affinity's status script.
#include "affinity/affinity_records.h"

#include "base/json/json.h"

namespace lumarko {

std::expected<DocumentStatus, std::string> parse_document_status(std::string_view output) {
    // Only a line that begins with the marker counts; an echo of the script elsewhere does not.
    while (!output.empty()) {
        auto end = output.find('\n');
        std::string_view line = output.substr(0, end);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        if (line.starts_with(kAffinityStatusMarker)) return from_json_text<DocumentStatus>(line.substr(kAffinityStatusMarker.size()));
        if (end == std::string_view::npos) break;
        output.remove_prefix(end + 1);
    }
    return std::unexpected(std::string(kAffinityNoStatus));
}

}  // namespace lumarko
