// The place tree's text splitting steps and its read of a pinned place.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalogue/navigation_records.h"
#include "sql/sqlite.h"

namespace lumarko {

// The parts between the separators, empty ones included, from the last part to the first; the
// "splitn" form keeps the first n of those.
std::vector<std::string_view> collect_char_split_parts(std::string_view text, char separator);
std::vector<std::string_view> collect_char_splitn_parts(std::string_view text, char separator, std::size_t n);

// Each part trimmed of Unicode white space; parts left empty are dropped.
std::vector<std::string> collect_trimmed_parts(const std::vector<std::string_view>& parts);

// The place names the user has not hidden, pinned first, then most recently used.
SqlResult<std::vector<ManualLocation>> query_manual_locations(SqlConnection& db);
SqlResult<std::optional<std::int64_t>> query_manual_location_pinned(SqlConnection& db, std::string_view name);

}  // namespace lumarko
