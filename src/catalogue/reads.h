// Reads of single rows and lookups several areas share: asset fields, ids by path, roots,
// catalogue totals, collections and slideshow projects.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/path_key.h"
#include "catalogue/sqlite.h"
#include "base/records/slideshow_records.h"

namespace lumarko {

// ---- Reads of one row (asset fields, lookups by path, catalogue, collections, caches). ----
// SqlResult reads pass every failure on (no_row included: "Query returned no rows"); reads
// returning an optional turn the no-row outcome into absent; reads returning a text error
// carry the caller's own message for a missing row.

inline constexpr std::string_view kAssetListColumns =
    "a.id, a.filename, a.path, a.extension, a.width, a.height, a.file_size, a.modified_at, a.captured_at, a.rating, "
    "a.camera_make, a.camera_model, a.lens, a.iso, a.aperture, a.shutter, a.focal_length, a.gps_latitude, "
    "a.gps_longitude, a.gps_area, a.location_name, a.location_address, a.manual_location_name, a.keywords, "
    "a.manual_captured_date, a.crop_zoom, a.crop_offset_x, a.crop_offset_y, a.crop_rotation, am.artist, am.album, "
    "am.title, am.album_artist, am.track, am.disc, am.date, am.genre, am.composer, am.comment, am.duration, "
    "EXISTS(SELECT 1 FROM party_silence ps WHERE ps.asset_id=a.id AND ps.file_size=a.file_size AND "
    "ps.modified_at=a.modified_at AND ps.analyzer_version=2), "
    "EXISTS(SELECT 1 FROM audio_loudness al WHERE al.asset_id=a.id AND al.file_size=a.file_size AND "
    "al.modified_at=a.modified_at AND al.analyzer_version=1), "
    "a.trash_original_path IS NOT NULL, a.ai_prompt, a.ai_model, a.panorama_sources";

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
