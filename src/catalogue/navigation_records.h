// Records of the side panels: collection and folder trees, excluded folders, capture-time and
// place trees, manual place names and place lookups.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "catalogue/catalogue.h"
#include "base/json/record.h"

namespace lumarko {

// One collection (a row of `nodes`) with the non-trashed assets directly in it.
struct CollectionNode {
    std::int64_t id = 0;
    std::optional<std::int64_t> parent_id;
    std::string name;
    std::int64_t position = 0;
    std::int64_t asset_count = 0;
    bool operator==(const CollectionNode&) const = default;
};
LK_RECORD(CollectionNode, LK_M(id), LK_M(parent_id), LK_M(name), LK_M(position), LK_M(asset_count))

// The folder tree's entries are built by the catalogue's list steps.
using FolderNode = FolderEntry;
LK_RECORD(FolderEntry, LK_M(path), LK_M(parent_path), LK_M(name), LK_M(depth), LK_M(asset_count), LK_M(is_missing),
          LK_M(is_trash))

struct CatalogNavigation {
    std::vector<CollectionNode> nodes;
    std::vector<FolderNode> folders;  // the trash node last
    std::int64_t collection_asset_count = 0;
};
LK_RECORD(CatalogNavigation, LK_M(nodes), LK_M(folders), LK_M(collection_asset_count))

// One node of the capture-time tree: a year, a month or a day.
struct TimeBucket {
    std::string key;  // "2024", "2024-03", "2024-03-07"
    std::optional<std::string> parent_key;
    std::string label;  // "2024", "March 2024", "07.03.2024"
    std::string level;  // "year", "month", "day"
    std::int64_t asset_count = 0;
    bool operator==(const TimeBucket&) const = default;
};
LK_RECORD(TimeBucket, LK_M(key), LK_M(parent_key), LK_M(label), LK_M(level), LK_M(asset_count))

// One node of the place tree; `key` is "place:" and the node's place path.
struct LocationBucket {
    std::string key;
    std::optional<std::string> parent_key;
    std::string label;
    std::int64_t asset_count = 0;
    bool operator==(const LocationBucket&) const = default;
};
LK_RECORD(LocationBucket, LK_M(key), LK_M(parent_key), LK_M(label), LK_M(asset_count))

// One answer of a place lookup: its address parts from largest to smallest, joined by " › ".
struct ResolvedPlace {
    std::string path;
    std::string label;
    bool operator==(const ResolvedPlace&) const = default;
};
LK_RECORD(ResolvedPlace, LK_M(path), LK_M(label))

struct ManualLocation {
    std::string name;
    bool pinned = false;
    bool operator==(const ManualLocation&) const = default;
};
LK_RECORD(ManualLocation, LK_M(name), LK_M(pinned))

// Every collection, ordered by position and then by name without regard to case; without counts
// each asset_count stays 0.
SqlResult<std::vector<CollectionNode>> query_collection_nodes(SqlConnection& db, bool with_counts = true);
// The wanted name (trimmed of Unicode white space; "Sammlung" when empty), or the first free of
// "<name> (1)" … "<name> (9999)" among the parent's children, ASCII case ignored. Reserves nothing.
std::expected<std::string, std::string> unique_collection_name(SqlConnection& db, std::optional<std::int64_t> parent_id,
                                                               std::string_view wanted);

}  // namespace lumarko
