// Records of replies the command layer builds itself (no area returns them), declared here so
// that lumarko-json can print their form for the page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json/record.h"

namespace lumarko {

// The reply of `catalog_info`.
struct CatalogInfo {
    std::string name;
    std::string path;
    std::optional<std::string> saved_path;
};
LK_RECORD(CatalogInfo, LK_M(name), LK_M(path), LK_M(saved_path))

// The totals of `asset_stats`: the catalogue statistics without their navigation member.
struct AssetStatsReply {
    std::int64_t asset_count = 0;
    std::int64_t collection_count = 0;
    std::int64_t total_bytes = 0;
    std::int64_t total_duration_seconds = 0;
};
LK_RECORD(AssetStatsReply, LK_M(asset_count), LK_M(collection_count), LK_M(total_bytes), LK_M(total_duration_seconds))

}  // namespace lumarko
