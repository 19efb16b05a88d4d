/*
 * Builds SELECT statements that total assets in the database itself and reads each answer back as
 * a single row. The three statistics queries share one duration expression and one row reader, so
 * they differ only in their row source. The filtered ones splice the caller's FROM and WHERE text
 * in as it is, and its values travel separately as bound parameters.
 */
#include "query/catalogue_reads.h"

#include <fmt/format.h>

namespace lumarko {

namespace {

// Reads by position: every statistics statement must select asset count, bytes, node count and
// seconds in this order.
SqlResult<CatalogTotals> totals_row(const Row& r) {
    return CatalogTotals{LK_TRY(r.integer(0)), LK_TRY(r.integer(1)), LK_TRY(r.integer(2)), LK_TRY(r.integer(3))};
}

// "3:25" gives 3 * 60 + 25 = 205; a NULL or a text without a colon adds 0. The outer COALESCE
// turns the NULL sum of an empty selection into 0.
constexpr std::string_view kDurationSum =
    "COALESCE(SUM(CASE WHEN {0} LIKE '%:%' THEN CAST(SUBSTR({0}, 1, INSTR({0}, ':') - 1) AS INTEGER) * 60 + "
    "CAST(SUBSTR({0}, INSTR({0}, ':') + 1) AS INTEGER) ELSE 0 END), 0)";

}  // namespace

// INDEXED BY makes SQLite reject the statement when idx_assets_live is absent or unusable.
SqlResult<CatalogTotals> query_live_catalog_stats(SqlConnection& db) {
    // The audio analysis join of the filtered form is on a unique key and adds nothing to the sums.
    std::string sql = fmt::format("SELECT COUNT(*), COALESCE(SUM(a.file_size), 0), (SELECT COUNT(*) FROM nodes), {} FROM "
                                  "assets a INDEXED BY idx_assets_live LEFT JOIN audio_metadata am ON am.asset_id=a.id "
                                  "WHERE a.trash_original_path IS NULL",
                                  fmt::format(fmt::runtime(kDurationSum), "am.duration"));
    return db.query_row(sql, {}, totals_row);
}

SqlResult<CatalogTotals> query_filtered_stats(SqlConnection& db, std::string_view from_where, const SqlParams& params) {
    std::string sql = fmt::format("SELECT COUNT(*), COALESCE(SUM(a.file_size), 0), (SELECT COUNT(*) FROM nodes), {} {}",
                                  fmt::format(fmt::runtime(kDurationSum), "am.duration"), from_where);
    return db.query_row(sql, params, totals_row);
}

SqlResult<CatalogTotals> query_filtered_stats_distinct(SqlConnection& db, std::string_view from_where,
                                                       const SqlParams& params) {
    // The id keeps different assets of equal size and duration apart, while a 500-byte asset
    // joined twice counts once, with 500 bytes. Outside the subquery the aliases a and am no
    // longer exist, hence the bare column names.
    std::string sql = fmt::format("SELECT COUNT(*), COALESCE(SUM(file_size), 0), (SELECT COUNT(*) FROM nodes), {} FROM "
                                  "(SELECT DISTINCT a.id, a.file_size, am.duration {})",
                                  fmt::format(fmt::runtime(kDurationSum), "duration"), from_where);
    return db.query_row(sql, params, totals_row);
}

SqlResult<std::int64_t> query_filtered_asset_count(SqlConnection& db, std::string_view from_where,
                                                   const SqlParams& params, bool distinct) {
    // Without sums, distinct ids suffice and no subquery is needed.
    return db.query_int(fmt::format("SELECT {} {}", distinct ? "COUNT(DISTINCT a.id)" : "COUNT(*)", from_where), params);
}

}  // namespace lumarko
