// Steps the collection files share: the id collector and the renumbering of an order.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/catalogue.h"
#include "sql/sqlite.h"

namespace lumarko::collections_detail {

// The export folder's name ends in one of these; the import takes such a folder for its manifest.
inline constexpr std::string_view kCollectionFolderExtension = "bildsammlung";
inline constexpr std::string_view kPlaylistFolderExtension = "Playlist";
inline constexpr std::string_view kManifestFileName = "manifest.json";

// The first column of every row as an id, in row order; a row that holds no integer fails
// the whole list.
SqlResult<std::vector<std::int64_t>> collect_ids(SqlConnection& db, std::string_view sql, const SqlParams& params);

// Runs `sql` (?1 the index, ?2 the id, ?3 `scope` when given) for every id with its 0-based
// index in the list.
SqlResult<void> write_positions(SqlConnection& db, std::string_view sql, const std::vector<std::int64_t>& ids,
                                std::optional<std::int64_t> scope = std::nullopt);

// `block` put into `rest` right before `rest[at]` (or at the end).
std::vector<std::int64_t> insert_block(std::vector<std::int64_t> rest, std::size_t at,
                                       const std::vector<std::int64_t>& block);

}  // namespace lumarko::collections_detail
