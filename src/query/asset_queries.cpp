// The asset page, count, id list and totals of a scope: one built statement each, on a
// connection of its own, read strictly (the first bad row fails the whole answer).
#include "query/query.h"

#include <algorithm>

#include <fmt/format.h>

#include "catalogue/catalogue.h"
#include "word_index/word_index.h"
#include "query/statement_parts.h"
#include "query/catalogue_reads.h"

namespace lumarko {

namespace {

constexpr std::string_view kCountSelect = "COUNT(*)";

// A search or a place key first brings the word index and the place rows up to date, a bounded
// share at a time so that no search waits long after a large import, and only when the
// catalogue is free at once. The answer does not depend on it (rows not yet indexed are tested
// plainly), so a busy or read-only catalogue is simply searched as it is.
constexpr std::int64_t kWordRowsPerSearch = 5000;
std::expected<CatalogConnection, std::string> open(const std::filesystem::path& catalog, std::string_view search = {},
                                                   const AssetScope& scope = {}) {
    auto db = open_catalog_connection(catalog);
    if (db && (!trim_unicode(search).empty() || scope.location_key))
        (void)refresh_asset_words(*db, 20, kWordRowsPerSearch);
    return db;
}

// How a page of `rows_needed` rows in a sorted order matches its words. Through the index the
// page costs every matching row and a sort; the plain statement walks the sort's index, costs
// about rows_needed times the share of rows that match and stops there. So the plain statement
// answers when every indexed word is held by many rows, counted cheaply up to a bound.
SearchMatching page_matching(SqlConnection& db, std::string_view search, std::int64_t rows_needed) {
    query_detail::BoundValues scratch;
    std::vector<query_detail::WordIndexProbe> probes;
    if (!query_detail::build_search_conditions(search, scratch, SearchMatching::indexed, &probes) || probes.empty())
        return SearchMatching::indexed;
    std::int64_t many = std::clamp<std::int64_t>(rows_needed * 10, 2000, 50000);
    for (const auto& probe : probes) {
        auto n = db.query_rows(fmt::format("SELECT COUNT(*) FROM (SELECT 1 FROM asset_words WHERE {} MATCH ?1 LIMIT ?2)",
                                           probe.column),
                               {probe.phrase, many}, [](const Row& r) { return r.integer(0); });
        if (!n || n->empty() || n->front() < many) return SearchMatching::indexed;
    }
    return SearchMatching::plain;
}

// The "FROM … WHERE …" tail of a statement built around COUNT(*), for the catalogue's
// aggregate reads.
std::expected<AssetQuery, std::string> build_tail(std::string_view search, const AssetScope& scope) {
    auto q = build_asset_query(kCountSelect, search, scope, std::nullopt);
    if (!q) return q;
    q->sql.erase(0, std::string_view("SELECT ").size() + kCountSelect.size() + 1);
    return q;
}

// The tail built for no search and an empty scope: every live asset of the catalogue. Any
// search or scope member that narrows the view changes it.
bool reads_whole_live_catalogue(const AssetQuery& tail) {
    static const auto whole = build_tail("", AssetScope{});
    return whole && tail.params.empty() && tail.sql == whole->sql;
}

// Every live id in modification order, read from the modification index alone with the few
// trashed ids left out: the index holds each id in that order, so nothing is sorted and no table
// row is read. The same list as the built statement's, which scans the table and sorts it.
SqlResult<std::vector<std::int64_t>> query_live_ids_by_modification(SqlConnection& db, bool newest_first,
                                                                    std::optional<std::int64_t> limit) {
    std::string sql = fmt::format("SELECT a.id FROM assets a WHERE a.id NOT IN "
                                  "(SELECT t.id FROM assets t WHERE t.trash_original_path IS NOT NULL) "
                                  "ORDER BY a.modified_at {0}, a.id {0}",
                                  newest_first ? "DESC" : "ASC");
    SqlParams params;
    if (limit) {
        sql += " LIMIT ?1";
        params.emplace_back(*limit);
    }
    return db.query_rows(sql, params, [](const Row& r) { return r.integer(0); });
}

}  // namespace

SqlResult<AssetListItem> map_asset_page_row(const Row& row) {
    LK_TRY(row.text(2));
    LK_TRY(row.integer(0));
    LK_TRY(row.text(1));
    return AssetListItem::from_row(row);
}

std::expected<std::vector<AssetListItem>, std::string> query_asset_page(const std::filesystem::path& catalog,
                                                                        std::int64_t offset, std::int64_t limit,
                                                                        std::string_view search,
                                                                        const AssetScope& scope,
                                                                        std::string_view sort_order) {
    auto db = open(catalog, search, scope);
    if (!db) return std::unexpected(std::move(db).error());
    std::string select = scope.collection_all ? "DISTINCT " + std::string(AssetListItem::kColumns) : std::string(AssetListItem::kColumns);
    auto matching = limit > 0 ? page_matching(*db, search, std::max<std::int64_t>(offset, 0) + limit)
                              : SearchMatching::indexed;
    AssetQueryPaging paging{.limit = limit > 0 ? limit : 0, .offset = offset};
    // A place key's page reads its place rows alone when nothing waits to be written to them; the
    // check and the page share one read transaction, so no write comes between.
    bool snapshot = scope.location_key && limit > 0;
    if (snapshot) {
        if (auto b = db->exec("BEGIN"); !b) return std::unexpected(sql_error_text(b.error()));
        auto waiting = db->query_int(
            "SELECT EXISTS (SELECT 1 FROM asset_words_pending) OR EXISTS (SELECT 1 FROM asset_places WHERE place=?1)",
            sql_params(std::string(kAnyPlaceKey)));
        if (!waiting) return std::unexpected(sql_error_text(waiting.error()));
        paging.place_rows_current = *waiting == 0;
    }
    auto q = build_asset_query(select, search, scope, parse_asset_sort_order(sort_order), paging, matching);
    if (!q) return std::unexpected(std::move(q).error());
    auto rows = db->query_rows(q->sql, q->params, map_asset_page_row);
    if (!rows) return std::unexpected(sql_error_text(rows.error()));
    if (snapshot)
        if (auto c = db->exec("COMMIT"); !c) return std::unexpected(sql_error_text(c.error()));
    return std::move(*rows);
}

std::expected<std::int64_t, std::string> query_asset_count(const std::filesystem::path& catalog,
                                                           std::string_view search, const AssetScope& scope) {
    auto db = open(catalog, search, scope);
    if (!db) return std::unexpected(std::move(db).error());
    auto tail = build_tail(search, scope);
    if (!tail) return std::unexpected(std::move(tail).error());
    auto n = query_filtered_asset_count(*db, tail->sql, tail->params, scope.collection_all);
    if (!n) return std::unexpected(sql_error_text(n.error()));
    return *n;
}

std::expected<std::vector<std::int64_t>, std::string> query_asset_ids(const std::filesystem::path& catalog,
                                                                      std::string_view search, const AssetScope& scope,
                                                                      std::optional<std::string_view> sort_order,
                                                                      std::optional<std::int64_t> max_results) {
    auto db = open(catalog, search, scope);
    if (!db) return std::unexpected(std::move(db).error());
    std::optional<AssetSortOrder> sort;
    if (sort_order) sort = parse_asset_sort_order(*sort_order);
    AssetQueryPaging paging;
    if (max_results && *max_results > 0) paging.limit = *max_results;
    if (sort && (*sort == AssetSortOrder::modified_desc || *sort == AssetSortOrder::modified_asc)) {
        auto tail = build_tail(search, scope);
        if (tail && reads_whole_live_catalogue(*tail)) {
            auto ids = query_live_ids_by_modification(*db, *sort == AssetSortOrder::modified_desc, paging.limit);
            if (!ids) return std::unexpected(sql_error_text(ids.error()));
            return std::move(*ids);
        }
    }
    auto matching = sort && paging.limit ? page_matching(*db, search, *paging.limit) : SearchMatching::indexed;
    auto q = build_asset_query(scope.collection_all ? "DISTINCT a.id" : "a.id", search, scope, sort, paging, matching);
    if (!q) return std::unexpected(std::move(q).error());
    auto rows = db->query_rows(q->sql, q->params, [](const Row& r) { return r.integer(0); });
    if (!rows) return std::unexpected(sql_error_text(rows.error()));
    return std::move(*rows);
}

std::expected<CatalogTotals, std::string> query_asset_stats(const std::filesystem::path& catalog,
                                                            std::string_view search, const AssetScope& scope) {
    auto db = open(catalog, search, scope);
    if (!db) return std::unexpected(std::move(db).error());
    auto tail = build_tail(search, scope);
    if (!tail) return std::unexpected(std::move(tail).error());
    // The start and every refresh ask for these; the narrow index of live rows answers them.
    if (reads_whole_live_catalogue(*tail)) {
        auto totals = query_live_catalog_stats(*db);
        if (!totals) return std::unexpected(sql_error_text(totals.error()));
        return *totals;
    }
    // With every collection joined an asset comes once per link: count the distinct rows.
    auto totals = scope.collection_all ? query_filtered_stats_distinct(*db, tail->sql, tail->params)
                                       : query_filtered_stats(*db, tail->sql, tail->params);
    if (!totals) return std::unexpected(sql_error_text(totals.error()));
    return *totals;
}

SqlResult<std::vector<std::int64_t>> query_folder_asset_ids(SqlConnection& db, std::string_view folder_path,
                                                            bool include_subfolders) {
    SqlCondition folder = build_folder_filter(folder_path, include_subfolders);
    std::string key_param = fmt::format("?{}", folder.params.size() + 1);
    folder.params.emplace_back(PathKey(folder_path).text());
    return db.query_rows(fmt::format("SELECT a.id FROM assets a WHERE {} ORDER BY COALESCE((SELECT position FROM "
                                     "folder_asset_order fo WHERE fo.folder_path={} AND fo.asset_id=a.id), "
                                     "9223372036854775807), a.id",
                                     folder.text, key_param),
                         folder.params, [](const Row& r) { return r.integer(0); });
}

}  // namespace lumarko
