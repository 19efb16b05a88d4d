// Single-row queries on slideshow settings, move targets, source folders and catalogue folders.
#include "catalogue/catalogue.h"

#include <fmt/format.h>

namespace lumarko {

namespace {
SqlResult<bool> exists(SqlConnection& db, std::string_view sql, const SqlParams& params) {
    return db.query_row(sql, params, [](const Row& r) { return r.flag(0); });
}
}  // namespace

SqlResult<bool> query_move_target_cataloged(SqlConnection& db, std::string_view path) {
    return exists(db, "SELECT EXISTS(SELECT 1 FROM assets WHERE path=?1)", sql_params(path));
}

SqlResult<bool> query_keep_both_target_cataloged(SqlConnection& db, std::string_view path) {
    return query_move_target_cataloged(db, path);
}

}  // namespace lumarko
