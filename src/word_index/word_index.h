// The word index of the search: which expressions it covers, its tables and triggers (made by the
// catalogue's migration), and bringing it up to date. The query area decides where it may answer
// instead of the plain statement.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "sql/sqlite.h"

namespace lumarko {

// The expressions an ordinary search word is looked for in, in their order (over "assets a"
// with "audio_metadata am" and "audio_analysis aa" joined on the asset id). The word index
// holds all but the four dates, each folded by fold_case() and on a line of its own. The capture
// dates are the wall clock as written, the modification dates local ones.
inline constexpr std::array<std::string_view, 47> kFreeTextColumns{
    "a.keywords", "a.location_address", "a.location_name", "a.manual_location_name", "a.gps_area",
    "a.camera_make", "a.camera_model", "a.lens", "a.iso", "a.aperture", "a.shutter", "a.focal_length",
    "a.manual_captured_date", "a.ai_prompt", "CAST(a.file_size AS TEXT)", "CAST(a.rating AS TEXT)",
    "CAST(a.width AS TEXT)", "CAST(a.height AS TEXT)", "date(a.captured_at, 'unixepoch')",
    "strftime('%d.%m.%Y', a.captured_at, 'unixepoch')", "date(a.modified_at, 'unixepoch', 'localtime')",
    "strftime('%d.%m.%Y', a.modified_at, 'unixepoch', 'localtime')", "CAST(a.gps_latitude AS TEXT)",
    "CAST(a.gps_longitude AS TEXT)", "CAST(a.crop_zoom AS TEXT)", "CAST(a.crop_offset_x AS TEXT)",
    "CAST(a.crop_offset_y AS TEXT)", "CAST(a.crop_rotation AS TEXT)", "am.artist", "am.album", "am.title",
    "am.album_artist", "am.track", "am.disc", "am.date", "am.genre", "am.composer", "am.comment", "am.duration",
    "a.video_codec", "a.video_container", "aa.genre_labels", "aa.mood_labels",
    "(COALESCE(aa.musical_key, '') || ' ' || COALESCE(aa.musical_scale, ''))", "CAST(aa.bpm AS TEXT)",
    "CAST(aa.key_strength AS TEXT)", "CAST(aa.danceability AS TEXT)",
};
inline bool is_date_column(std::string_view column) {
    return column.starts_with("date(") || column.starts_with("strftime(");
}

// The place rows of an asset: every stretch of its trimmed place address and name that runs
// from the start or a separator (" › " or ", ") to a separator or the end, ASCII letters in
// lower case. A place key selects a row only where its last part is one of these stretches,
// so the rows of the last part are a superset of the key's rows. A text the stretches cannot
// stand for (ill-formed, or with more than kMaxPlaceSeparators separators) gets kAnyPlaceKey,
// which every key reads. Written with the word rows and current exactly for the assets not
// noted as pending.
inline constexpr std::string_view kAnyPlaceKey = "";
inline constexpr std::string_view kPlaceKeySeparator = " \u203A ";
inline constexpr std::size_t kMaxPlaceSeparators = 24;
std::vector<std::string> asset_place_keys(std::string_view address, std::string_view name);

// The migration step that makes the index, its notes table and triggers, and fills it. The
// connection must know fold_case() (every catalogue connection does).
std::expected<void, std::string> ensure_word_index(SqlConnection& db);

// Notes every asset, so that the next ensure_word_index() or refresh writes its rows anew (after
// a change of how words are folded); nothing when the index is not made yet.
std::expected<void, std::string> note_all_asset_words(SqlConnection& db);

// Brings the word index up to date for the assets written since it last was (the triggers only
// note them, so that any program may write the catalogue): all of them, or at most `max_rows`.
// Takes the write lock, waiting at most `wait_ms` for it; false when it was busy and nothing was
// done.
std::expected<bool, std::string> refresh_asset_words(SqlConnection& db, int wait_ms, std::int64_t max_rows = 0);

}  // namespace lumarko
