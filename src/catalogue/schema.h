// The catalogue's schema: the migration run and its steps, the metadata keys, the versions of
// derived data, and the copy of descriptive fields into derived images.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalogue/sqlite.h"

namespace lumarko {

// Brings any catalogue file, new or old, to the current schema with its one-off repairs.
std::expected<void, std::string> open_and_migrate_catalog(const std::filesystem::path& path);

std::expected<std::optional<std::string>, std::string> get_catalog_meta(SqlConnection& db, std::string_view key);
std::expected<std::string, std::string> read_catalog_name(SqlConnection& db);
std::expected<std::string, std::string> catalog_cache_id(SqlConnection& db);

std::int64_t now_unix_seconds();

// An asset's time ("assets a") as one wall clock counted as if it were UTC: the capture time as
// the camera wrote it, else the modification time in this machine's local time. Dates, the time
// tree, the date words and the capture-time order all read this, never 'localtime' of either.
inline constexpr std::string_view kAssetWallClock = "COALESCE(a.captured_at, a.local_modified_at)";

// The failure text of an audio file without an embedded picture, as thumbnail_failures keeps it.
inline constexpr std::string_view kNoAlbumCoverText = "Kein eingebettetes Albumcover vorhanden";

// Versions of derived data; a row of an older version is made again.
inline constexpr std::int64_t kVisualHashVersion = 2;

}  // namespace lumarko
