// The region export's read of the catalogue.
#include "video_export/catalogue_reads.h"

namespace lumarko {

// Reads one asset's stored width and height by its id; COALESCE turns a NULL in either column into
// 0, so an unmeasured asset still gives a pair.
SqlResult<std::pair<std::int64_t, std::int64_t>> query_asset_dimensions_or_zero(SqlConnection& db, std::int64_t id) {
    return db.query_row("SELECT COALESCE(width,0),COALESCE(height,0) FROM assets WHERE id=?1", sql_params(id),
                        [](const Row& r) -> SqlResult<std::pair<std::int64_t, std::int64_t>> {
                            return std::pair{LK_TRY(r.integer(0)), LK_TRY(r.integer(1))};
                        });
}

}  // namespace lumarko
