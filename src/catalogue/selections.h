// Row selections collected leniently or filtered after reading.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sql/sqlite.h"

namespace lumarko {

struct AssetPathRow {
    std::int64_t id = 0;
    std::string path;
};

// (id, path) of the requested ids in request order, each once; ids without a row left out.
SqlResult<std::vector<AssetPathRow>> query_asset_paths(SqlConnection& db, const std::vector<std::int64_t>& requested_ids);

}  // namespace lumarko
