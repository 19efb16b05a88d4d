// The editor-data cache: one folder per identity of a source file (path, size, modification
// time) holding what the video and audio editors need at once. Every reader and writer of the
// cache goes through these operations; readers report no errors, a bad file counts as absent.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/records/editor_records.h"
#include "catalogue/sqlite.h"
#include "remote_editor/remote_editor.h"

namespace lumarko {

// One cache entry of one source file; made only by editor_data_key or read_source_json.
struct EditorDataEntry {
    std::filesystem::path folder;  // the root joined with the 64-digit digest
    std::filesystem::path source;  // exactly as the caller named it
    std::string fingerprint;       // "editor-v1\n<path>\n<size>\n<mtime ns>"
};
using EditorDataSource = EditorDataEntry;

struct EditorFingerprint {
    std::uint64_t size = 0;
    unsigned __int128 mtime_ns = 0;
};

inline constexpr std::string_view kSourceChangedText = "Quelldatei wurde während der Vorbereitung geändert";
inline constexpr std::string_view kPathNotUtf8Text = "Dateipfad ist kein gültiger UTF-8-Text";

// Reading caps of the entry files.
inline constexpr std::size_t kVideoInfoReadCap = kVideoInfoFileLimit;
inline constexpr std::size_t kWaveformReadCap = kWaveformFileSize;
inline constexpr std::size_t kPartialWaveformReadCap = kPartialWaveformFileSize;
inline constexpr std::size_t kCutpointsReadCap = kCutpointsMaxFileSize;
inline constexpr std::size_t kPreviewFrameReadCap = kPreviewFrameFileLimit;
inline constexpr std::size_t kEntryImportReadCap = 20000000;
inline constexpr std::size_t kNoReadCap = static_cast<std::size_t>(-1);

// "editor-data" in the parent of the catalogue-cache folder (the per-user data folder).
// Nothing is created.
std::filesystem::path editor_data_dir(const std::filesystem::path& catalog_caches_dir);

// The entry of a source under a root (reads the file's metadata, following links). A path that
// is not UTF-8 is refused, so two names that differ only in invalid bytes never share an entry.
std::expected<EditorDataEntry, std::string> editor_data_key(const std::filesystem::path& root,
                                                            const std::filesystem::path& source);
// The whole file when it is a readable regular file of at most `cap` bytes; never holds more
// than cap + 1 bytes, so a file that grows while it is read counts as too large.
std::optional<std::string> read_capped_file(const std::filesystem::path& folder, std::string_view name, std::size_t cap);
bool is_source_unchanged(const EditorDataEntry& entry);
// Stores one file of the entry (temporary file, flush, rename), then its "source.json".
std::expected<void, std::string> write_editor_data_file(const EditorDataEntry& entry, std::string_view name,
                                                        std::string_view bytes);
std::optional<EditorDataEntry> read_source_json(const std::filesystem::path& folder);
std::optional<EditorFingerprint> parse_editor_fingerprint(std::string_view fingerprint);
// The readable entries of a root, in listing order; a missing root lists none.
std::vector<EditorDataSource> collect_editor_data_sources(const std::filesystem::path& root);

// ---- Waveform and cut-point files ----------------------------------------------------------------

struct PartialWaveform {
    std::uint64_t samples_done = 0;  // at 8,000 samples per second
    std::vector<float> peaks;        // 51,200
};

inline constexpr std::string_view kInvalidWaveformText = "Ungültige Wellenform";
inline constexpr std::string_view kInvalidPartialWaveformText = "Ungültiger Wellenform-Zwischenstand";

// Held by the two waveform writers for their whole check-and-write, so a finished waveform is
// never followed by a new partial state and a further state is never replaced by an earlier
// one. Readers do not take it; no other lock is taken while it is held.
std::mutex& waveform_file_lock();

std::optional<WaveformResult> read_waveform(const EditorDataEntry& entry);
// Also removes "waveform-partial.bin".
std::expected<void, std::string> write_waveform(const EditorDataEntry& entry, const WaveformResult& waveform);
std::optional<PartialWaveform> read_partial_waveform(const EditorDataEntry& entry, double duration);
// Whether a partial state lies in the entry at all (whatever its duration).
bool partial_waveform_exists(const EditorDataEntry& entry);
// Writes nothing (and succeeds) when a finished waveform or a state as far along is stored.
std::expected<void, std::string> write_partial_waveform(const EditorDataEntry& entry, double duration,
                                                        std::uint64_t samples_done, std::span<const float> peaks);
std::optional<std::vector<double>> read_cutpoints(const EditorDataEntry& entry, double duration);
std::expected<void, std::string> write_cutpoints(const EditorDataEntry& entry, std::span<const double> cut_points);

// ---- Prepared packages and availability --------------------------------------------------------

// File name -> bytes; exactly the files of a complete package of the media kind.
using EditorPackageFiles = std::map<std::string, std::string>;

std::optional<EditorPackageFiles> load_prepared_package(const std::filesystem::path& folder, bool is_video);
bool has_complete_package(const EditorDataEntry& entry);
// The requested ids (the first 1,000, in request order) whose catalogue row is a video with a
// complete package under the root. Source files are not examined.
std::expected<std::vector<std::int64_t>, std::string> find_prepared_assets(SqlConnection& db,
                                                                           const std::filesystem::path& root,
                                                                           std::span<const std::int64_t> asset_ids);
// The same on its own connection to the catalogue, with the root of the catalogue-cache folder.
std::expected<std::vector<std::int64_t>, std::string> editor_data_availability(
    const std::filesystem::path& catalog_file, const std::filesystem::path& catalog_caches_dir,
    std::span<const std::int64_t> asset_ids);
// Whether the candidate holds a current complete package of the missing entry's file (same
// name, size and second, its own source unchanged, another folder).
bool has_current_editor_data(const EditorDataEntry& missing, std::uint64_t size, std::uint64_t mtime_sec,
                             const std::filesystem::path& root, const EditorDataEntry& candidate);

// Fetches a package prepared by a file server that covers the source into its entry under the
// root. No file server can be set up yet, so no source is covered and nothing changes.
std::expected<void, std::string> fetch_server_editor_package(const std::filesystem::path& data_dir,
                                                             const std::filesystem::path& source,
                                                             const std::filesystem::path& root);

// ---- Helpers of other areas --------------------------------------------------------------------

// start + (i + 0.25) × (end − start) / 8 for i in [first, last).
std::vector<double> compute_filmstrip_times(double start, double end, std::size_t first, std::size_t last);

// One file a folder watch has seen change and not yet handled.
struct PendingFile {
    bool signature_present = false;
    std::uint64_t size = 0;
    std::chrono::nanoseconds modified{0};  // since 1970
    std::chrono::steady_clock::time_point stable_since{};
    std::chrono::steady_clock::time_point last_event{};
    std::uint64_t counter = 0;
};
// Updates the record from the path itself (a link, a folder, an empty or unreadable file is
// not usable); yes once signature and events have both rested for 1.6 s.
bool settle_pending_file(PendingFile& pending, const std::filesystem::path& path,
                         std::chrono::steady_clock::time_point now);

}  // namespace lumarko
