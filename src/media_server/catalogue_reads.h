// The media server's read of the catalogue.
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

// "Datei nicht im Katalog gefunden" for a missing id.
std::expected<std::string, std::string> query_asset_path_for_video(SqlConnection& db, std::int64_t id);

}  // namespace lumarko
