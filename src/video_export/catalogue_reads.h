// The region export's read of the catalogue.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sql/sqlite.h"

namespace lumarko {

SqlResult<std::pair<std::int64_t, std::int64_t>> query_asset_dimensions_or_zero(SqlConnection& db, std::int64_t id);

}  // namespace lumarko
