// The metadata area's reads of the catalogue and its keyword list steps.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/records/file_move_records.h"
#include "sql/sqlite.h"

namespace lumarko {

// Any failure counts as nothing cached.
std::optional<std::string> query_cached_location_name(SqlConnection& db, std::int64_t lat_key, std::int64_t lon_key);

// Keywords compared by their Unicode lower-case form.
std::vector<std::string> apply_keyword_replacements(const std::vector<std::string>& keywords,
                                                    const std::map<std::string, std::string>& replacements);
std::vector<std::string> filter_new_keywords(const std::vector<std::string>& keywords, const std::set<std::string>& existing);

// NULL and a missing id both read as "".
std::expected<std::string, std::string> query_keywords_for_modify(SqlConnection& db, std::int64_t id);

// The keyword text of each id in order; ids without a row are left out.
SqlResult<std::vector<AssetKeywordSnapshot>> asset_keyword_snapshots(SqlConnection& db,
                                                                     const std::vector<std::int64_t>& asset_ids);
// Writes the keyword texts back in one transaction; an id without a row changes nothing.
SqlResult<void> restore_asset_keyword_snapshots(SqlConnection& db, const std::vector<AssetKeywordSnapshot>& snapshots);

}  // namespace lumarko
