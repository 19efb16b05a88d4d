// Missing and relocated files: the progress of the search for missing files.
#pragma once

#include <cstdint>
#include <string>

#include "base/json/record.h"

namespace lumarko {

// Payload of "missing-search-progress".
struct MissingSearchProgress {
    std::uint64_t processed = 0;
    std::uint64_t total = 0;
    std::uint64_t missing = 0;
    std::uint64_t unavailable = 0;  // on a volume that is not attached, counted a whole group at once
};
LK_RECORD(MissingSearchProgress, LK_M(processed), LK_M(total), LK_M(missing), LK_M(unavailable))
std::string payload_json(const MissingSearchProgress& payload);

}  // namespace lumarko
