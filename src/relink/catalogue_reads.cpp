// The relink area's read of the catalogue.
#include "relink/catalogue_reads.h"

namespace lumarko {

namespace {

auto flag0 = [](const Row& r) { return r.flag(0); };

}  // namespace

SqlResult<bool> query_asset_path_exists(SqlConnection& db, const PathKey& path) {
    return db.query_row("SELECT EXISTS(SELECT 1 FROM assets WHERE path=?1)", sql_params(path.text()), flag0);
}

}  // namespace lumarko
