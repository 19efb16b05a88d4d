// The slideshow's reads of the catalogue (its projects, their settings and members) and the
// entries of a show package.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/records/slideshow_records.h"
#include "sql/sqlite.h"

namespace lumarko {

// Slideshow projects.
SqlResult<bool> query_slideshow_project_exists(SqlConnection& db, std::int64_t collection_id);
SqlResult<SlideshowSettings> query_slideshow_settings_row(SqlConnection& db, std::int64_t collection_id);

// "Diese Show wurde noch nicht exportiert" when never exported.
std::expected<std::string, std::string> query_slideshow_export_path(SqlConnection& db, std::int64_t collection_id);

// The export's settings and its 2400 mark (absent without a project), and the next position.
SqlResult<std::optional<SlideshowSettings>> query_slideshow_export_settings(SqlConnection& db, std::int64_t collection_id);
SqlResult<std::optional<std::int64_t>> query_slideshow_export_2400(SqlConnection& db, std::int64_t collection_id);
SqlResult<std::int64_t> query_next_slideshow_position(SqlConnection& db, std::int64_t collection_id);
SqlResult<bool> query_collection_exists(SqlConnection& db, std::int64_t id);
SqlResult<bool> query_collection_contains_asset(SqlConnection& db, std::int64_t collection_id, std::int64_t asset_id);

// Only when exactly one asset has that file name (ASCII case ignored).
SqlResult<std::int64_t> query_unique_filename_asset_id(SqlConnection& db, std::string_view filename);

// Export entries (package path, source path) whose package path lies in "pic/" or "mp3/".
std::vector<SlideshowPackageEntry> collect_show_slide_entries(const std::vector<std::pair<std::string, std::string>>& entries);
std::vector<SlideshowPackageEntry> collect_show_audio_entries(const std::vector<std::pair<std::string, std::string>>& entries);

}  // namespace lumarko
