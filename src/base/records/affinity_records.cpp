// The document status in the output of Affinity's status script.
#include "base/records/affinity_records.h"

#include "base/json/json.h"

namespace lumarko {

std::expected<DocumentStatus, std::string> parse_document_status(std::string_view output) {
    auto at = output.find(kAffinityStatusMarker);
    if (at == std::string_view::npos) return std::unexpected(std::string(kAffinityNoStatus));
    auto text = output.substr(at + kAffinityStatusMarker.size());
    if (auto end = text.find('\n'); end != std::string_view::npos) text = text.substr(0, end);
    return from_json_text<DocumentStatus>(text);
}

}  // namespace lumarko
