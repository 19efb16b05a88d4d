// Reads of single rows and lookups several areas share: asset fields, ids by path, roots,
// the catalogue totals' record, collections and slideshow projects.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/path_key.h"
#include "sql/sqlite.h"
#include "base/records/slideshow_records.h"

namespace lumarko {

// ---- Reads of one row (asset fields, lookups by path, catalogue, collections, caches). ----
// SqlResult reads pass every failure on (no_row included: "Query returned no rows"); reads
// returning an optional turn the no-row outcome into absent; reads returning a text error
// carry the caller's own message for a missing row.


// The asset list row of one id, mapped by the query area's row mapper; absent when missing.
// The full catalogue row of one id (undo data); every failure is an error.

SqlResult<std::string> query_asset_path_row(SqlConnection& db, std::int64_t id);
struct AssetIdentity {
    std::string asset_uuid;  // "" while the asset has none (NULL or "")
    std::int64_t modified_at = 0;
};
// No_row passed on.
SqlResult<AssetIdentity> query_asset_identity(SqlConnection& db, std::int64_t id);
SqlResult<std::optional<std::string>> query_asset_thumb_path(SqlConnection& db, std::int64_t id);
SqlResult<std::string> query_asset_extension(SqlConnection& db, std::int64_t id);

// Asset ids by path, name or identity.
SqlResult<std::int64_t> query_asset_id_by_path(SqlConnection& db, const PathKey& path);

// Catalogue-wide facts.
struct CatalogTotals {
    std::int64_t asset_count = 0;
    std::int64_t total_bytes = 0;
    std::int64_t collection_count = 0;
    std::int64_t total_duration_seconds = 0;
};

}  // namespace lumarko
