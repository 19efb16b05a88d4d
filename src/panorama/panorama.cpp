// Naming a panorama, storing its sources and finding them again.
#include "panorama/catalogue_reads.h"
#include "panorama/panorama.h"

#include <algorithm>

#include "base/json/json.h"
#include "catalogue/catalogue.h"
#include "sql/sqlite.h"
#include "import/import.h"
#include "panorama/panorama_records.h"

namespace lumarko {

namespace fs = std::filesystem;

namespace {

// Natural order of the file names, then the whole paths component by component.
int compare_sources(const fs::path& a, const fs::path& b) {
    // The path decides only between equal names, such as an IMG_1.jpg in each of two folders, so
    // the choice does not depend on the order the sources arrive in.
    if (int c = compare_natural_filenames(a.filename().string(), b.filename().string()); c != 0) return c;
    return a.compare(b);
}

}  // namespace

std::expected<fs::path, std::string> panorama_output_path(const std::vector<PanoramaSourceImage>& sources) {
    if (sources.empty()) return std::unexpected(std::string("Panorama benötigt Quellbilder"));
    const PanoramaSourceImage* anchor = &sources.front();
    // Leaves the anchor on the greatest source: of IMG_9.jpg and IMG_10.jpg it is IMG_10.jpg,
    // since natural order compares the numbers by value.
    for (std::size_t i = 1; i < sources.size(); ++i)
        if (compare_sources(anchor->path, sources[i].path) <= 0) anchor = &sources[i];
    fs::path named = anchor->path;
    // Taken from the first source, not from the anchor: with a.tif first and b.jpg as the anchor,
    // the name passed on is b.tif. Without an extension it becomes .jpg.
    const fs::path ext = sources.front().path.extension();
    named.replace_extension(ext.empty() ? fs::path(".jpg") : ext);
    return next_tagged_output_path(named, "pan");
}

std::expected<void, std::string> store_panorama_sources(SqlConnection& db, std::int64_t panorama_id,
                                                        const std::vector<PanoramaSourceImage>& sources) {
    std::vector<panorama::Source> entries;
    entries.reserve(sources.size());
    for (const PanoramaSourceImage& s : sources) {
        // All identities are read before the UPDATE below, so a failed lookup leaves the stored
        // list as it was.
        auto identity = query_asset_identity(db, s.asset_id);
        if (!identity) return std::unexpected(sql_error_text(identity.error()));
        std::optional<std::string> uuid;
        // An empty identity is stored as none, and resolving then goes by the path.
        if (!identity->asset_uuid.empty()) uuid = std::move(identity->asset_uuid);
        entries.push_back({s.asset_id, std::move(uuid), s.path.filename().string(), s.path.string()});
    }
    auto text = jsonio::to_compact_json(entries);
    if (!text) return std::unexpected("JSON error: " + text.error());
    auto written = db.execute("UPDATE assets SET panorama_sources=?1 WHERE id=?2", sql_params(*text, panorama_id));
    if (!written) return std::unexpected(sql_error_text(written.error()));
    return {};
}

std::expected<std::vector<std::int64_t>, std::string> resolve_panorama_source_ids(SqlConnection& db,
                                                                                  std::int64_t panorama_id) {
    auto stored = query_panorama_sources(db, panorama_id);
    if (!stored) return std::unexpected(sql_error_text(stored.error()));
    std::vector<std::int64_t> ids;
    // A NULL column means that no sources were stored; this is an empty result, not an error.
    if (!*stored) return ids;
    auto entries = jsonio::from_json_text<std::vector<panorama::Source>>(**stored);
    if (!entries) return std::unexpected(entries.error());
    for (const panorama::Source& e : *entries) {
        // The identity decides alone when there is one, so a source is still found after its path
        // changed. If no live asset has that identity, the stored path is not tried.
        const bool by_uuid = e.asset_uuid && !e.asset_uuid->empty();
        // A source that is gone or in the trash comes back as absent and is left out, while a
        // database error ends the call.
        auto found = absent_when_missing(
            by_uuid ? db.query_int("SELECT id FROM assets WHERE asset_uuid=?1 AND trash_original_path IS NULL",
                                   sql_params(*e.asset_uuid))
                    : db.query_int("SELECT id FROM assets WHERE path=?1 AND trash_original_path IS NULL",
                                   sql_params(PathKey(e.path).text())));
        if (!found) return std::unexpected(sql_error_text(found.error()));
        // Keeps the stored order and the first occurrence: entries resolving to 7, 9, 7 give 7, 9.
        if (*found && std::find(ids.begin(), ids.end(), **found) == ids.end()) ids.push_back(**found);
    }
    return ids;
}

}  // namespace lumarko
