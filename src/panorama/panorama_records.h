// The panorama source record: which assets an AI panorama was made from (column
// `panorama_sources`, a compact JSON array).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json/record.h"

namespace lumarko::panorama {

struct Source {
    std::int64_t asset_id = 0;
    std::optional<std::string> asset_uuid;
    std::string filename;
    std::string path;
    bool operator==(const Source&) const = default;
};
LK_RECORD(Source, LK_M(asset_id), LK_M(asset_uuid), LK_M(filename), LK_M(path))

}  // namespace lumarko::panorama
