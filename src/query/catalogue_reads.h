// The query's reads of catalogue statistics over a filtered asset statement.
#pragma once

#include <cstdint>
#include <string_view>

#include "catalogue/reads.h"
#include "sql/sqlite.h"

namespace lumarko {

// The filtered statistics of every live asset (no search, no scope), durations included.
SqlResult<CatalogTotals> query_live_catalog_stats(SqlConnection& db);
// `from_where` is the query builder's "FROM … WHERE …" tail of the filtered asset statement
// (aliases a and am), `params` its values.
SqlResult<CatalogTotals> query_filtered_stats(SqlConnection& db, std::string_view from_where, const SqlParams& params);
// The same with every asset counted once (collections may hold it several times).
SqlResult<CatalogTotals> query_filtered_stats_distinct(SqlConnection& db, std::string_view from_where,
                                                       const SqlParams& params);
SqlResult<std::int64_t> query_filtered_asset_count(SqlConnection& db, std::string_view from_where,
                                                   const SqlParams& params, bool distinct);

}  // namespace lumarko
