// The two halves of importing one file, for the batch import: everything slow (file facts,
// metadata readers, child processes, lookups) is gathered first, outside any write
// transaction; the writes then take only database time.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/records/remote_worker_records.h"
#include "catalogue/catalogue.h"
#include "import/catalogue_reads.h"
#include "import/import.h"
#include "thumbnails/thumbnails.h"

namespace lumarko {

// The stored state of a file already in the catalogue.
using ExistingAsset = AssetImportState;

struct PreparedImport {
    std::string path;  // as the caller gave it
    PathKey key;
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
    std::optional<AudioTags> audio_tags;
    std::optional<nlohmann::json> codec_document;  // the caller's probe document or our own run
    std::optional<std::pair<std::uint32_t, std::uint32_t>> video_size;
    bool video_size_unknown = false;  // FFprobe read the file and found no size
    // What a file server prepared for the file as it is now; read instead of the file.
    std::optional<worker::Prepared> remote;
};

// Either the outcome is already known (hidden, unreadable, current) or the prepared facts.
struct PrepareResult {
    std::optional<ImportOutcome> outcome;
    PreparedImport prepared;
};

PrepareResult prepare_file_import(SqlConnection& db, const CatalogPaths& paths, const std::string& path,
                                  const nlohmann::json* probe);
// The two parts of prepare: the file's facts and row (quick, on the connection), then the
// metadata readers (slow: EXIF, FFprobe), which touch no connection and may run in parallel.
// With the catalogue paths, the file server's prepared record of the file is looked up too.
// A batch passes a row lookup of its own, prepared at its first use.
PrepareResult prepare_file_facts(SqlConnection& db, const std::string& path, const CatalogPaths* paths = nullptr,
                                 AssetImportStateRead* kept_lookup = nullptr);
void read_file_metadata(PreparedImport& prepared, const nlohmann::json* probe);
// The place name of a read position (see coarse_place_name); on the caller's connection, which
// must hold no write transaction for a request to be made.
void look_up_place_name(SqlConnection& db, PreparedImport& prepared, PlaceNameRun* run, const std::atomic<bool>* cancel);
// What a batch writer keeps for all its files: the rows already inserted for new files (id
// and uuid), the insert of a single new row, prepared at its first use, and the catalogue's
// cache folders, made once.
struct ImportBatchWriter {
    std::unordered_map<const PreparedImport*, std::pair<std::int64_t, std::string>> inserted;
    Statement insert_file;
    std::optional<CacheDirs> cache_dirs;
};

// Inserts the rows of a batch's new files several to a statement, before their other writes;
// files whose statement failed are left to write_file_import, which reports them one by one.
void insert_new_rows(SqlConnection& db, std::int64_t root_id, const std::vector<const PreparedImport*>& files,
                     ImportBatchWriter& writer);

// Writes what prepare found; no child process, file read or network request runs here.
ImportOutcome write_file_import(SqlConnection& db, const CatalogPaths& paths, std::int64_t root_id,
                                const PreparedImport& prepared, ImportBatchWriter* batch = nullptr);

// FFprobe's "TAG:key=value" line: the trimmed value when the key matches ignoring ASCII case.
std::optional<std::string> ffprobe_tag_value(std::string_view line, std::string_view tag);
// The tags and duration of FFprobe's default output (first matching line wins per tag).
AudioTags parse_ffprobe_tag_output(std::string_view output);
AudioTags probe_json_audio_tags(const nlohmann::json& doc);
// An ISO 8601 time of FFprobe as a real instant; absent when it is no usable time.
std::optional<std::int64_t> parse_creation_time(std::string_view text);
// A video's capture time from its container's creation moment, where it has one and no other.
std::expected<void, std::string> store_video_creation_time(SqlConnection& db, std::int64_t asset_id,
                                                           const AudioTags& tags);
// The JSON document of the codec probe, or none when the run failed.
std::optional<nlohmann::json> run_video_codec_probe(const std::string& path);

}  // namespace lumarko
