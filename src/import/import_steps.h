// The two halves of importing one file, for the batch import: everything slow (file facts,
// metadata readers, child processes, lookups) is gathered first, outside any write
// transaction; the writes then take only database time.
#pragma once

#include <optional>
#include <string>

#include "import/import.h"

namespace lumarko {

struct ExistingAsset {
    std::int64_t id = 0;
    std::string uuid;  // empty when the row has none
    std::int64_t file_size = 0;
    std::int64_t modified_at = 0;
    std::optional<std::string> thumb_path;
    std::int64_t thumbnail_version = 0;
    std::optional<std::int64_t> metadata_indexed_at;
    std::int64_t metadata_version = 0;
    std::int64_t video_dimensions_version = 0;
};

struct PreparedImport {
    std::string path;  // as the caller gave it
    std::string key;
    std::string filename;
    std::string extension;
    std::int64_t file_size = 0;
    std::int64_t modified_at = 0;
    bool is_audio = false;
    bool is_video = false;
    bool needs_thumbnail = false;
    bool needs_metadata = false;
    bool needs_video_size = false;
    std::optional<ExistingAsset> existing;
    // Read before any write.
    std::optional<ImageMetadata> image_metadata;
    std::optional<std::string> location_name;
};

// Either the outcome is already known (hidden, unreadable, current) or the prepared facts.
struct PrepareResult {
    std::optional<ImportOutcome> outcome;
    PreparedImport prepared;
};

PrepareResult prepare_file_import(SqlConnection& db, const CatalogPaths& paths, const std::string& path,
                                  const nlohmann::json* probe);
// Writes what prepare found; no child process, file read or network request runs here.
ImportOutcome write_file_import(SqlConnection& db, const CatalogPaths& paths, std::int64_t root_id,
                                const PreparedImport& prepared);

}  // namespace lumarko
