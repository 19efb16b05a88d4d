// The editor-data cache: one folder per identity of a source file (path, size, modification
// time) holding what the video and audio editors need at once. Every reader and writer of the
// cache goes through these operations; readers report no errors, a bad file counts as absent.
// Also the package rules both sides of a file-server exchange share: the worker's records, the
// content sample of a file and the one content check of a package.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/services.h"
#include "base/records/editor_records.h"
#include "base/records/remote_worker_records.h"
#include "base/records/server_settings_records.h"
#include "sql/sqlite.h"

namespace lumarko {

// ---- Folder mappings -----------------------------------------------------------------------------

// The mapping whose local root is the longest leading part of the path, compared component by
// component; among equally long ones the later wins. Null when no mapping matches.
const remote::Mapping* find_longest_path_mapping(const std::filesystem::path& path,
                                                const std::vector<remote::Mapping>& mappings);

// ---- The worker's records, read from an already parsed answer ----------------------------------

std::expected<worker::Job, std::string> read_job_from_value(const nlohmann::json& value);
std::expected<worker::Package, std::string> read_package_from_value(const nlohmann::json& value);

// ---- The same file on both sides ---------------------------------------------------------------

// SHA-256 of the first 64 KiB and of 64 KiB from max(64 KiB, size − 64 KiB): the worker's rule.
std::expected<std::string, std::string> sample_hash(const std::filesystem::path& file);
// Size, whole seconds of the modification time and the sample agree; any error answers no.
bool matches_server_identity(const std::filesystem::path& file, const worker::Identity& identity);

// ---- Editor packages: binary layouts (little-endian) and the content check -------------------

inline constexpr std::string_view kWaveformMagic = "LKWAVE01";
inline constexpr std::string_view kPartialWaveformMagic = "LKWIP001";
inline constexpr std::string_view kCutpointsMagic = "LKCUTS01";
inline constexpr std::size_t kWaveformPeakCount = 51200;
inline constexpr std::size_t kWaveformFileSize = 16 + 4 * kWaveformPeakCount;        // 204,816
inline constexpr std::size_t kPartialWaveformFileSize = 24 + 4 * kWaveformPeakCount;  // 204,824
inline constexpr std::size_t kCutpointsMinFileSize = 24;
inline constexpr std::size_t kCutpointsMaxFileSize = 16000024;
inline constexpr std::size_t kPreviewFrameFileLimit = 512000;
inline constexpr int kEditorFrameCount = 15;

// The 64-bit floats of consecutive 8-byte little-endian groups; a short tail is ignored.
std::vector<double> decode_f64_array(std::string_view bytes);
// The same for 32-bit floats in 4-byte groups.
std::vector<float> decode_f32_array(std::string_view bytes);
// One value at `offset`; the caller has checked the length.
double decode_f64_at(std::string_view bytes, std::size_t offset);
std::uint64_t decode_u64_at(std::string_view bytes, std::size_t offset);
// Each peak finite within 0..1 (−0 counts as 0).
bool waveform_peaks_valid(std::span<const float> peaks);
// A cut-point file: length 24..16,000,024 and a multiple of 8, and the magic.
bool cutpoints_layout_valid(std::string_view bytes);
// Finite values within 0..duration, strictly rising, from exactly 0 to exactly the duration.
bool cutpoint_values_valid(const std::vector<double>& values, double duration);

// Finite positive duration and fps, a size, a finite start and a last frame inside the video.
bool video_edit_info_valid(const VideoEditInfo& info);
// The fifteen preview frame names of a video: t_i = ((i + 0.5) × duration) ÷ 15.
std::vector<std::string> editor_frame_names(double duration);

// The one content check of a complete package (file name -> bytes); the first failing check's
// message. `is_video` is `is_video_path` of the source. Frames are judged by their JPEG headers.
std::expected<void, std::string> validate_editor_package(bool is_video, const std::map<std::string, std::string>& files);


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
// root, through the program's fetch (the file-server area lies above the editors); without one
// nothing changes.
std::expected<void, std::string> fetch_server_editor_package(const ServerPackageFetch& fetch,
                                                             const std::filesystem::path& data_dir,
                                                             const std::filesystem::path& source,
                                                             const std::filesystem::path& root);

// ---- Relocation after a folder reassignment -------------------------------------------------------

inline constexpr std::string_view kPendingRelocationsName = "pending-relocations.json";

// Carries the prepared files of every source at or below the old folder key to the entry of the
// same file below the new one and records it in "pending-relocations.json"; answers how many
// sources were carried. Old entries stay as they are.
std::expected<std::uint64_t, std::string> relocate_editor_data(const std::filesystem::path& root,
                                                               std::string_view old_folder,
                                                               std::string_view new_folder);
// The elements of "pending-relocations.json"; a missing file or one that is not a list has none.
nlohmann::json read_pending_relocations(const std::filesystem::path& root);
// One read-modify-write of the list under the process-wide lock; `change` gets the current list
// and answers the new one, or nothing to leave the file as it is. Written through a temporary
// file and a rename.
std::expected<void, std::string> update_pending_relocations(
    const std::filesystem::path& root, const std::function<std::optional<nlohmann::json>(nlohmann::json)>& change);
// The values whose text member "source" is the source of one of the root's entries.
std::vector<nlohmann::json> keep_relocations_with_editor_data(const std::vector<nlohmann::json>& values,
                                                              const std::filesystem::path& root);
std::vector<EditorDataEntry> collect_current_editor_entries(const std::vector<EditorDataEntry>& entries,
                                                            const std::function<bool(const EditorDataEntry&)>& test);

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
// The observation the settle rule makes of the path itself, links not followed: size and last
// write of a regular file of at least one byte; nothing for anything else (a link, a folder, a
// pipe or device, an empty or unreadable file).
struct FileObservation {
    std::uint64_t size = 0;
    std::chrono::nanoseconds modified{0};  // since 1970
};
std::optional<FileObservation> observe_pending_file(const std::filesystem::path& path);
// How long signature and events must both rest before a pending file counts as settled.
inline constexpr std::chrono::milliseconds kSettleTime{1600};
// Updates the record from a new observation; yes once signature and events have both rested
// for kSettleTime.
bool settle_pending_file(PendingFile& pending, const std::filesystem::path& path,
                         std::chrono::steady_clock::time_point now);

}  // namespace lumarko
