// Asset queries: the scope, search text and sort order of the grid turned into one SQL statement
// with every value bound, and the list, count, id and statistics queries run through it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/catalogue.h"
#include "catalogue/asset_records.h"
#include "catalogue/navigation_records.h"

namespace lumarko {

// What the grid is looking at; every member may be absent.
struct AssetScope {
    std::optional<std::int64_t> collection_id;
    bool collection_all = false;
    std::optional<std::string> folder_path;  // a source folder or "__catalog_trash__"
    bool include_subfolders = true;
    std::optional<std::string> time_key;      // "2024", "2024-05" or "2024-05-17"
    std::optional<std::string> location_key;  // a key of the place tree
    std::optional<std::vector<std::int64_t>> asset_ids;
    std::optional<std::vector<std::string>> aspect_ratios;
    std::optional<std::vector<std::string>> media_types;
};

inline constexpr std::string_view kCatalogTrashKey = "__catalog_trash__";

// The trash node that closes every folder tree.
FolderNode catalog_trash_node(std::int64_t trashed_assets);

// The sort keys the interface sends; any other text selects the default (newest first).
enum class AssetSortOrder {
    manual, manual_desc, selection_order, selection_order_desc,
    captured_desc, captured_asc, modified_desc, modified_asc,
    name_asc, name_desc, folder_asc, folder_desc,
    track_title_asc, track_title_desc, extension_asc, extension_desc,
    imported_desc, imported_asc, rating_desc, rating_asc,
    format_size_asc, format_size_desc, file_size_asc, file_size_desc,
    duration_asc, duration_desc,
};
// Byte-exact; unknown keys give modified_desc.
AssetSortOrder parse_asset_sort_order(std::string_view key);

// A condition of a WHERE clause with the values of its numbered placeholders ("?N").
struct SqlCondition {
    std::string text;
    SqlParams params;
};

// One statement and its values in parameter order (parameter 1 first).
struct AssetQuery {
    std::string sql;
    SqlParams params;
};

struct AssetQueryPaging {
    std::optional<std::int64_t> limit;
    std::optional<std::int64_t> offset;
    // Set only by a caller that runs the statement in the read transaction in which it saw no
    // asset noted for the word index and no place row every key reads: a place key's page in
    // modification order is then read from the key's place rows alone.
    bool place_rows_current = false;
};

// How search words are matched: through the catalogue's word index wherever it gives exactly the
// plain statement's answer, or always by the plain statement (LIKE over every field).
enum class SearchMatching { indexed, plain };

// "SELECT <select_list> FROM assets a … WHERE … ORDER BY … LIMIT ? OFFSET ?". Only a malformed
// search text fails, with its German message.
std::expected<AssetQuery, std::string> build_asset_query(std::string_view select_list, std::string_view search,
                                                         const AssetScope& scope,
                                                         std::optional<AssetSortOrder> sort,
                                                         AssetQueryPaging paging = {},
                                                         SearchMatching matching = SearchMatching::indexed);

// "Assets in this folder" (or in the app trash for "__catalog_trash__"), byte-exact on the
// slash form of the stored path; placeholders are numbered from `first_param`.
SqlCondition build_folder_filter(std::string_view folder_path, bool include_subfolders, int first_param = 1);

// The place tree's key ("place:deutschland › berlin", "auto:…", "manual:…" or a bare path) as
// a condition over a.location_name and a.location_address; absent when the key has no parts.
// With indexed matching the word index narrows the rows first; the answer is the same.
std::optional<SqlCondition> build_location_filter(std::string_view key,
                                                  SearchMatching matching = SearchMatching::plain);

// "S", "M:SS" or "H:MM:SS" (fractions allowed) in seconds; absent when malformed.
std::optional<double> parse_duration_text(std::string_view text);

// ---- The list questions, each on a connection of its own to the catalogue file ----

// One page in `sort_order` (any text; unknown keys give the default order); limit below 1 gives
// an empty page. Page records never look at the disk: `is_missing` is false.
std::expected<std::vector<AssetListItem>, std::string> query_asset_page(const std::filesystem::path& catalog,
                                                                        std::int64_t offset, std::int64_t limit,
                                                                        std::string_view search,
                                                                        const AssetScope& scope,
                                                                        std::string_view sort_order);
std::expected<std::int64_t, std::string> query_asset_count(const std::filesystem::path& catalog,
                                                           std::string_view search, const AssetScope& scope);
// Without a sort order the ids come in the database's order; max_results limits only from 1 on.
std::expected<std::vector<std::int64_t>, std::string> query_asset_ids(const std::filesystem::path& catalog,
                                                                      std::string_view search, const AssetScope& scope,
                                                                      std::optional<std::string_view> sort_order,
                                                                      std::optional<std::int64_t> max_results);
// Count, bytes and audio seconds of the scope, and the catalogue's number of collections.
std::expected<CatalogTotals, std::string> query_asset_stats(const std::filesystem::path& catalog,
                                                            std::string_view search, const AssetScope& scope);

// ---- Navigation ----

// Every folder between a non-trashed asset and its outermost root, and every recorded folder
// inside a root, with recursive counts, in byte order; the app-trash node last. When asked,
// also hands back the ids of all non-trashed assets in ascending order.
SqlResult<std::vector<FolderNode>> collect_known_folders(SqlConnection& db,
                                                         std::vector<std::int64_t>* live_asset_ids = nullptr);
// Years, then months, then days, each newest first.
SqlResult<std::vector<TimeBucket>> collect_time_buckets(SqlConnection& db);
// The asset stored under exactly this path (no slash or case folding); absent when none.
SqlResult<std::optional<AssetListItem>> load_asset_item_by_path(SqlConnection& db, std::string_view path);

// ---- Row readers ----

// The ids of a folder's assets in its manual order (positioned ones first, then by id).
SqlResult<std::vector<std::int64_t>> query_folder_asset_ids(SqlConnection& db, std::string_view folder_path,
                                                            bool include_subfolders);

// A row of the asset list columns (`AssetListItem::kColumns`) read for a page: the path, the id and
// the file name first, so a row with several bad columns reports the path.
SqlResult<AssetListItem> map_asset_page_row(const Row& row);

}  // namespace lumarko
