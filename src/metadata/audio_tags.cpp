// Audio tag edits: one of the ten editable tags set on many tracks, in the catalogue only.
#include "metadata/metadata.h"

#include <array>

#include <fmt/format.h>

#include "catalogue/catalogue.h"
#include "metadata/internal.h"

namespace lumarko {

namespace {

// The only names that reach the UPDATE as a column: each tag's name is its column's.
constexpr std::array<std::string_view, 10> kAudioTagColumns = {"title", "artist", "album", "album_artist", "track",
                                                                "disc",  "date",   "genre", "composer",     "comment"};

// Matches the name exactly, case included, so "Title" finds nothing. The result is the table's own
// text, not the caller's, and that is what later goes into the SQL.
std::optional<std::string_view> tag_column(std::string_view field) {
    for (auto column : kAudioTagColumns)
        if (column == field) return column;
    return std::nullopt;
}

}  // namespace

std::expected<void, std::string> set_audio_tag_field(const std::filesystem::path& catalog,
                                                     const std::vector<std::int64_t>& asset_ids, std::string_view field,
                                                     std::string_view value) {
    auto column = tag_column(field);
    if (!column) return std::unexpected(std::string(kUnknownAudioTagText));
    return metadata_detail::edit_in_transaction(catalog, [&](SqlConnection& db) -> std::expected<void, std::string> {
        // Taken once, so the tracks of one call share the same indexed_at.
        const std::int64_t now = now_unix_seconds();
        auto make_row = metadata_detail::prepare_write(
            db, "INSERT OR IGNORE INTO audio_metadata(asset_id, indexed_at, metadata_version) VALUES(?1, ?2, ?3)");
        if (!make_row) return std::unexpected(make_row.error());
        // A column name cannot be bound as a parameter, so it is formatted into the statement;
        // value, time and id stay bound.
        auto set_tag = metadata_detail::prepare_write(
            db, fmt::format("UPDATE audio_metadata SET {}=?1, indexed_at=?2 WHERE asset_id=?3", *column));
        if (!set_tag) return std::unexpected(set_tag.error());
        for (std::int64_t id : asset_ids) {
            auto extension = absent_when_missing(query_asset_extension(db, id));
            if (!extension) return std::unexpected(sql_error_text(extension.error()));
            // An id without a catalogue row and a file that is not audio are passed over without
            // an error, so a mixed selection still succeeds.
            if (!*extension || !is_audio_extension(**extension)) continue;
            // The UPDATE would change nothing for a track without a metadata row, so the row is
            // made first. Where one exists, OR IGNORE leaves its metadata_version and other tags
            // alone.
            if (auto w = metadata_detail::run_write(*make_row, sql_params(id, now, kCurrentMetadataVersion)); !w) return w;
            if (auto w = metadata_detail::run_write(*set_tag, sql_params(value, now, id)); !w) return w;
        }
        return {};
    });
}

}  // namespace lumarko
