// The panorama's read of the catalogue.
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

SqlResult<std::optional<std::string>> query_panorama_sources(SqlConnection& db, std::int64_t id);

}  // namespace lumarko
