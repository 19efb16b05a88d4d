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

#include "sql/sqlite.h"

namespace lumarko {

// Brings any catalogue file, new or old, to the current schema with its one-off repairs.
std::expected<void, std::string> open_and_migrate_catalog(const std::filesystem::path& path);

std::expected<std::optional<std::string>, std::string> get_catalog_meta(SqlConnection& db, std::string_view key);
std::expected<std::string, std::string> read_catalog_name(SqlConnection& db);
std::expected<std::string, std::string> catalog_cache_id(SqlConnection& db);

std::int64_t now_unix_seconds();


}  // namespace lumarko
