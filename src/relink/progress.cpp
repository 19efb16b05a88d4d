// The payload of the missing-file search's progress event.
#include "relink/relink.h"

#include "base/json/json.h"

namespace lumarko {

namespace {

std::string compact_payload(const auto& payload) {
    // These records hold no path member, so writing cannot fail; bad UTF-8 becomes U+FFFD.
    return jsonio::to_compact_json(payload).value_or("null");
}

}  // namespace

std::string payload_json(const MissingSearchProgress& p) { return compact_payload(p); }

}  // namespace lumarko
