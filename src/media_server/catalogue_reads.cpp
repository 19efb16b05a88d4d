// The media server's read of the catalogue.
#include "media_server/catalogue_reads.h"

#include "catalogue/reads.h"

namespace lumarko {

std::expected<std::string, std::string> query_asset_path_for_video(SqlConnection& db, std::int64_t id) {
    return missing_row_as(query_asset_path_row(db, id), "Datei nicht im Katalog gefunden");
}

}  // namespace lumarko
