// What the audio and video region exports share: the output names and the lookup of an
// exported file's catalogue row.
#include <cmath>

#include <fmt/format.h>

#include "audio_edit/audio_edit.h"
#include "audio_edit/catalogue_reads.h"
#include "catalogue/catalogue.h"

namespace lumarko {

namespace fs = std::filesystem;

fs::path region_export_path(const fs::path& source, std::uint64_t export_number, std::uint64_t region_number,
                            bool reencode) {
    return source.parent_path() / fmt::format("{}.{:02}_B{:02}.{}", utf8_lossy(source.stem().string()), export_number,
                                              region_number, cut_output_extension(source, reencode));
}

std::expected<std::int64_t, std::string> add_export_to_catalogue(SqlConnection& db, const fs::path& file) {
    return query_asset_id_for_audio_export(db, PathKey::of(file));
}

}  // namespace lumarko
