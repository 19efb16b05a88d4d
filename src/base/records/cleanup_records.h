// One entry of an analysis clean-up: a stored result, where it lies and the values it was made from.
#pragma once

#include <cstdint>
#include <string>

#include "base/json/record.h"

namespace lumarko {

struct CleanupItem {
    std::string key;
    std::string location;
    std::string source;
    std::string replacement;
    std::uint64_t bytes = 0;
    bool operator==(const CleanupItem&) const = default;
};
LK_RECORD(CleanupItem, LK_M(key), LK_M(location), LK_M(source), LK_M(replacement), LK_M(bytes))

}  // namespace lumarko
