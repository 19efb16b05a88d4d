// The panorama's read of the catalogue.
#include "panorama/catalogue_reads.h"

namespace lumarko {

namespace {

auto opt_text0 = [](const Row& r) { return r.opt_text(0); };

}  // namespace

SqlResult<std::optional<std::string>> query_panorama_sources(SqlConnection& db, std::int64_t id) {
    return db.query_row("SELECT panorama_sources FROM assets WHERE id=?1", sql_params(id), opt_text0);
}

}  // namespace lumarko
