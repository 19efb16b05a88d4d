// The audio editor's state per asset: its marker list and the counter that numbers region
// exports, in the table audio_edit_state that is made on demand.
#include <limits>
#include <system_error>

#include "audio_edit/audio_edit.h"
#include "audio_edit/catalogue_reads.h"
#include "base/json/json.h"
#include "catalogue/catalogue.h"
#include "media_tools/media_tools.h"

namespace lumarko {

namespace {

namespace fs = std::filesystem;

// Keeps one row per asset with two independent values, the marker list as JSON and the last export
// number handed out. Both writers insert or update just their own column, so saving markers leaves
// the counter alone and the reverse. The table must exist before a query touches it, so the load,
// store and reserve paths create it first. Reserving a number also looks at the files beside the
// source, so exports already in the folder are not numbered over when the counter lags behind.
constexpr std::string_view kStateTableScript =
    "CREATE TABLE IF NOT EXISTS audio_edit_state (\n"
    "        asset_id INTEGER PRIMARY KEY REFERENCES assets(id) ON DELETE CASCADE,\n"
    "        markers_json TEXT NOT NULL DEFAULT '[]', export_number INTEGER NOT NULL DEFAULT 0\n"
    "    );";
// Pins the length of the script, so an edit that changes it stops the build until this number is
// changed too.
static_assert(kStateTableScript.size() == 220);

constexpr std::string_view kCatalogGone = "Katalog für Audio-Marker nicht mehr vorhanden";
constexpr std::string_view kOtherFile = "Audio-Marker gehören zu einer anderen Datei";
constexpr std::string_view kAudioMarkersNoSourceFolder = "Quellordner fehlt";
constexpr std::string_view kNumberTooLarge = "Exportnummer ist zu groß";

std::expected<std::string, std::string> stored_path(SqlConnection& db, std::int64_t asset_id) {
    auto path = query_asset_path_row(db, asset_id);
    if (!path) return std::unexpected(sql_error_text(path.error()));
    return std::move(*path);
}

// An empty text is not a number, and a sign is refused, so a second "+" after the one
// parse_export_number strips fails here.
bool all_digits(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// An optional "+", then decimal digits that fit 64 bits.
std::optional<std::uint64_t> parse_export_number(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    if (!all_digits(s)) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, since unsigned overflow would wrap silently. With v at
        // 1844674407370955161 a further 5 just fits, while a 6 gives none.
        if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

// The export number in a region export's name "<prefix><n>_B<m>[.…]", if the name is one.
std::optional<std::uint64_t> export_number_in_name(std::string_view name, std::string_view prefix) {
    // With the prefix "Song." the name "Song.07_B02.mp3" leaves "07_B02.mp3"; the region is "02"
    // and the result is 7.
    if (!name.starts_with(prefix)) return std::nullopt;
    std::string_view rest = name.substr(prefix.size());
    auto mark = rest.find("_B");
    if (mark == std::string_view::npos) return std::nullopt;
    std::string_view region = rest.substr(mark + 2);
    // Everything from the first dot on is ignored, so the extension does not matter. "02 (1)" is
    // not all digits, so such a copy does not count.
    region = region.substr(0, region.find('.'));
    if (!all_digits(region)) return std::nullopt;
    return parse_export_number(rest.substr(0, mark));
}

// The highest export number among the folder's entries, 0 when none counts.
std::expected<std::uint64_t, std::string> highest_number_in_folder(const fs::path& folder, std::string_view prefix) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::unexpected(io_error_text_media(ec));
    std::uint64_t highest = 0;
    // Entries count by name alone, whether they are files or folders. The check after the loop
    // matters because a failed increment can leave the iterator at its end, and a partial scan
    // would then pass as complete.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::unexpected(io_error_text_media(ec));
        auto n = export_number_in_name(utf8_lossy(it->path().filename().string()), prefix);
        if (n && *n > highest) highest = *n;
    }
    if (ec) return std::unexpected(io_error_text_media(ec));
    return highest;
}

}  // namespace

// An existing table is left as it is, so changing the script has no effect on catalogues that
// already have one.
std::expected<void, std::string> ensure_audio_edit_state_table(SqlConnection& db) {
    if (auto r = db.exec(kStateTableScript); !r) return std::unexpected(sql_error_text(r.error()));
    return {};
}

std::expected<AudioMarkerState, std::string> load_audio_marker_state(const fs::path& catalog_file,
                                                                     std::int64_t asset_id) {
    auto db = open_catalog_connection(catalog_file);
    if (!db) return std::unexpected(db.error());
    // The path itself is not used; the lookup only has to succeed before any table is made for
    // this asset.
    if (auto path = stored_path(*db, asset_id); !path) return std::unexpected(path.error());
    if (auto made = ensure_audio_edit_state_table(*db); !made) return std::unexpected(made.error());
    auto stored = query_audio_markers_json(*db, asset_id);
    if (!stored) return std::unexpected(sql_error_text(stored.error()));
    // An asset without a row reads as "[]", an empty marker list and not an error.
    auto markers = from_json_text<std::vector<AudioMarker>>(stored->value_or("[]"));
    if (!markers) return std::unexpected("Audio-Marker konnten nicht gelesen werden: " + markers.error());
    return AudioMarkerState{std::move(*markers), utf8_lossy(catalog_file.string())};
}

std::expected<void, std::string> save_markers_to_catalog(const std::string& catalog_path, std::int64_t asset_id,
                                                         const std::string& source_path,
                                                         const std::vector<AudioMarker>& markers) {
    std::error_code ec;
    // Checked before opening, so a vanished catalogue gets its own message. An error while
    // checking counts as vanished too.
    if (!fs::is_regular_file(catalog_path, ec)) return std::unexpected(std::string(kCatalogGone));
    auto db = open_catalog_connection(catalog_path);
    if (!db) return std::unexpected(db.error());
    auto path = stored_path(*db, asset_id);
    if (!path) return std::unexpected(path.error());
    // The asset must still have exactly the path the markers were made for; otherwise they would
    // be attached to a different file.
    if (*path != source_path) return std::unexpected(std::string(kOtherFile));
    return store_audio_markers(*db, asset_id, markers);
}

// Does not compare paths as save_markers_to_catalog does, so a direct caller must know the id is
// right. The list is replaced as a whole, and an empty one clears the markers if it passes the
// validity check.
std::expected<void, std::string> store_audio_markers(SqlConnection& db, std::int64_t asset_id,
                                                     std::span<const AudioMarker> markers) {
    if (auto made = ensure_audio_edit_state_table(db); !made) return made;
    if (!audio_markers_valid(markers)) return std::unexpected(std::string(kInvalidAudioMarkers));
    auto text = to_compact_json(std::vector<AudioMarker>(markers.begin(), markers.end()));
    if (!text) return std::unexpected(std::string(kInvalidAudioMarkers));
    auto done = db.execute(
        "INSERT INTO audio_edit_state(asset_id,markers_json) VALUES(?1,?2) "
        "ON CONFLICT(asset_id) DO UPDATE SET markers_json=excluded.markers_json",
        sql_params(asset_id, *text));
    if (!done) return std::unexpected(sql_error_text(done.error()));
    return {};
}

// The number is used up once the commit succeeds. Nothing here gives it back if the export fails
// later, so gaps are normal.
std::expected<std::uint64_t, std::string> reserve_export_number(SqlConnection& db, std::int64_t asset_id,
                                                                const std::string& source_path) {
    if (auto made = ensure_audio_edit_state_table(db); !made) return std::unexpected(made.error());
    // Takes the write lock before the counter is read, so two exports running at once cannot both
    // read the same value. The table is made before this, outside the transaction, and a rollback
    // does not remove it.
    auto tx = Transaction::begin_immediate(db);
    if (!tx) return std::unexpected(sql_error_text(tx.error()));
    // Every way out below rolls back through `tx` unless the commit went through.
    auto stored = query_audio_export_number(db, asset_id);
    if (!stored) return std::unexpected(sql_error_text(stored.error()));
    const fs::path source(source_path);
    // Must match how region_export_path starts its names, the stem and a dot, or the scan would
    // miss earlier exports.
    const std::string prefix = utf8_lossy(source.stem().string()) + ".";
    const fs::path folder = source.parent_path();
    if (folder.empty()) return std::unexpected(std::string(kAudioMarkersNoSourceFolder));
    auto found = highest_number_in_folder(folder, prefix);
    if (!found) return std::unexpected(found.error());
    // The higher of the two wins: with 3 stored and "Song.07_B02.mp3" in the folder the base is 7
    // and the export gets 8.
    const std::uint64_t base = std::max(static_cast<std::uint64_t>(stored->value_or(0)), *found);
    // SQLite keeps signed 64-bit integers: a larger counter could not be read back.
    if (base >= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::unexpected(std::string(kNumberTooLarge));
    const std::uint64_t next = base + 1;
    auto written = db.execute(
        "INSERT INTO audio_edit_state(asset_id,export_number) VALUES(?1,?2) "
        "ON CONFLICT(asset_id) DO UPDATE SET export_number=excluded.export_number",
        sql_params(asset_id, static_cast<std::int64_t>(next)));
    if (!written) return std::unexpected(sql_error_text_media(written.error()));
    if (auto c = tx->commit(); !c) return std::unexpected(sql_error_text_media(c.error()));
    return next;
}

}  // namespace lumarko
