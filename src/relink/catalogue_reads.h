// The relink area's read of the catalogue.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/path_key.h"
#include "sql/sqlite.h"

namespace lumarko {

// Existence checks and trash flags.
SqlResult<bool> query_asset_path_exists(SqlConnection& db, const PathKey& path);

}  // namespace lumarko
