// What the audio and video region exports share: the region check, the output names and the
// lookup of an exported file's catalogue row.
#include <cmath>

#include <fmt/format.h>

#include "audio_edit/audio_edit.h"
#include "catalogue/catalogue.h"

namespace lumarko {

namespace fs = std::filesystem;

std::expected<void, std::string> validate_export_regions(std::span<const AudioRegion> regions, double duration) {
    if (!std::isfinite(duration) || duration <= 0) return std::unexpected(std::string("Ungültige Audiodauer"));
    if (regions.empty()) return std::unexpected(std::string("Bitte mindestens einen Bereich auswählen"));
    std::uint64_t previous_number = 0;
    double previous_end = 0;
    for (const AudioRegion& r : regions) {
        const bool ok = r.number > previous_number && std::isfinite(r.start) && std::isfinite(r.end) &&
                        r.end <= duration + 0.05 && r.start < r.end && r.start >= previous_end;
        if (!ok)
            return std::unexpected(
                std::string("Bitte gültige, zeitlich geordnete Bereiche innerhalb der Audiodatei wählen"));
        previous_number = r.number;
        previous_end = r.end;
    }
    return {};
}

fs::path region_export_path(const fs::path& source, std::uint64_t export_number, std::uint64_t region_number,
                            bool reencode) {
    return source.parent_path() / fmt::format("{}.{:02}_B{:02}.{}", utf8_lossy(source.stem().string()), export_number,
                                              region_number, cut_output_extension(source, reencode));
}

std::expected<std::int64_t, std::string> add_export_to_catalogue(SqlConnection& db, const fs::path& file) {
    return query_asset_id_for_audio_export(db, normalize_path_slashes(utf8_lossy(file.string())));
}

}  // namespace lumarko
