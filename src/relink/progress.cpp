// The payload of the missing-file search's progress event.
#include "relink/relink.h"

#include "base/json/json.h"

namespace lumarko {

std::string payload_json(const MissingSearchProgress& p) { return payload_text(p); }

}  // namespace lumarko
