// Audio editing and analysis: what other areas may call.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/json/record.h"
#include "base/records/audio_analysis_records.h"
#include "base/records/collection_export_records.h"
#include "base/records/editor_records.h"
#include "base/request_registry.h"

namespace lumarko {

class SqlConnection;
class JobContext;
namespace platform {
class Fd;
}
class ProgressSlot;

// The audio editor's duration probe (media runner, 180 s): a finite duration above 0 seconds.
std::expected<double, std::string> probe_audio_duration(const std::string& path, const CancelFlag& cancel = nullptr);
// The party-silence and slideshow probe (30 s, the caller's cancel flag): the number FFprobe wrote.
std::expected<double, std::string> probe_track_duration(const std::string& path, const CancelFlag& cancel);

// Payload of "audio-waveform-progress": the peaks computed so far.
struct WaveformProgress {
    std::string request_id;
    std::int64_t asset_id = 0;
    double duration = 0;  // not finite: written as null
    std::vector<float> peaks;
    double progress = 0;  // 0 to 1
};
LK_RECORD(WaveformProgress, LK_M(request_id), LK_M(asset_id), LK_M(duration), LK_M(peaks), LK_M(progress))
std::string payload_json(const WaveformProgress& payload);

// Payload of "audio-region-export-progress" (the video export builds the same members as a
// plain object, so its keys come out sorted).
struct RegionExportProgress {
    std::string job_id;
    std::uint64_t completed = 0;
    std::uint64_t total = 0;
};
LK_RECORD(RegionExportProgress, LK_M(job_id), LK_M(completed), LK_M(total))

// Timing of writing one audio region; stored as a plain object in the export diagnostics.
struct ExportTiming {
    std::uint64_t probe_ms = 0;
    std::uint64_t process_ms = 0;
    std::uint64_t publish_ms = 0;
    std::string publish_method;  // "exclusive_rename" or "copy_fallback: <reason>"
};
nlohmann::json export_timing_value(const ExportTiming& timing);
std::string payload_json(const RegionExportProgress& payload);

// ---- Loudness and party-silence analyses (cached per asset while its catalogued size and time hold) ----

struct TrackLoudness {
    double integrated_lufs = 0;
    double true_peak_db = 0;
    double gain_db = 0;  // towards -14 LUFS without a true peak above -1 dBTP; +inf for silence
};
// One asset's loudness: the valid cached row, else measured by FFmpeg's loudnorm and stored.
// Opens its own connection to `catalog`.
std::expected<TrackLoudness, std::string> analyze_track_loudness(std::int64_t asset_id,
                                                                 const std::filesystem::path& catalog,
                                                                 const CancelFlag& cancel = nullptr);

struct PartySilence {
    double leading_seconds = 0;
    double trailing_seconds = 0;
};
LK_RECORD(PartySilence, LK_M(leading_seconds), LK_M(trailing_seconds))
// One asset's lead-in and lead-out silence from short windows at both ends, cached like loudness.
std::expected<PartySilence, std::string> analyze_track_silence(std::int64_t asset_id,
                                                               const std::filesystem::path& catalog,
                                                               const CancelFlag& cancel = nullptr);

// The batch jobs' bodies: the requested audio assets in catalogue order, progress in `slot`
// (whose record the start has already set running), stopped by `cancel`. A failure of the job
// itself is answered; one track's failure only counts.
std::expected<void, std::string> run_loudness_batch(JobContext& context, const std::vector<std::int64_t>& asset_ids,
                                                    const std::filesystem::path& catalog, ProgressSlot& slot,
                                                    std::atomic<bool>& cancel);
std::expected<void, std::string> run_party_silence_batch(JobContext& context,
                                                         const std::vector<std::int64_t>& asset_ids,
                                                         const std::filesystem::path& catalog, ProgressSlot& slot,
                                                         std::atomic<bool>& cancel);
// The same with a failure written into the record.
void loudness_batch_task(JobContext& context, const std::vector<std::int64_t>& asset_ids,
                         const std::filesystem::path& catalog, ProgressSlot& slot, std::atomic<bool>& cancel);
void party_silence_batch_task(JobContext& context, const std::vector<std::int64_t>& asset_ids,
                              const std::filesystem::path& catalog, ProgressSlot& slot, std::atomic<bool>& cancel);

// ---- Musical analysis rows (values come from an external tool) ----

struct ExternalAudioAnalysisImportResult {
    std::uint64_t imported = 0;
    std::uint64_t skipped = 0;
};
LK_RECORD(ExternalAudioAnalysisImportResult, LK_M(imported), LK_M(skipped))
// Merges an analysis file into `audio_analysis` in one transaction: all its entries or none.
std::expected<ExternalAudioAnalysisImportResult, std::string> import_external_audio_analysis_file(
    const std::filesystem::path& catalog, const std::filesystem::path& file);
std::expected<std::optional<AudioAnalysis>, std::string> load_audio_analysis(const std::filesystem::path& catalog,
                                                                             std::int64_t asset_id);

// ---- Markers and export numbers (table audio_edit_state, made on demand) ----

std::expected<void, std::string> ensure_audio_edit_state_table(SqlConnection& db);
// The markers of an asset of the catalogue at `catalog_file`, with that catalogue's path.
std::expected<AudioMarkerState, std::string> load_audio_marker_state(const std::filesystem::path& catalog_file,
                                                                     std::int64_t asset_id);
// Saves into the catalogue the markers were read from, only while the asset there still names
// `source_path` (byte for byte).
std::expected<void, std::string> save_markers_to_catalog(const std::string& catalog_path, std::int64_t asset_id,
                                                         const std::string& source_path,
                                                         const std::vector<AudioMarker>& markers);
std::expected<void, std::string> store_audio_markers(SqlConnection& db, std::int64_t asset_id,
                                                     std::span<const AudioMarker> markers);
// The next export number of a source (at least 1), above the stored counter and above every
// "<stem>.<n>_B<m>" name in the source's folder, taken in one immediate transaction.
std::expected<std::uint64_t, std::string> reserve_export_number(SqlConnection& db, std::int64_t asset_id,
                                                                const std::string& source_path);

// ---- The cutting core ----

// Whether a cut file takes the time it was written or keeps its source's modification time.
enum class CutFileTime { written, source };

// A span of an audio file as a new file beside it: re-encoded (format from the extension) or
// copied, written in the temporary folder and put in place without replacing anything. Without
// `target` the first free "<stem>_Schnitt_<n>.<ext>" is taken. `timing` is filled as far as
// the cut gets. With `source_folder` (the source's folder as reached below its root) a name in
// the source's folder is placed through that descriptor.
std::expected<std::filesystem::path, std::string> cut_audio_span(const std::filesystem::path& source, double start,
                                                                 double end, bool reencode,
                                                                 const std::optional<std::filesystem::path>& target,
                                                                 std::optional<double> known_duration,
                                                                 ExportTiming& timing,
                                                                 CutFileTime file_time = CutFileTime::written,
                                                                 const platform::Fd* source_folder = nullptr);
std::filesystem::path cut_candidate_path(const std::filesystem::path& folder, std::string_view stem, unsigned n,
                                         std::string_view extension);
// The extension a cut of `source` gets.
std::string cut_output_extension(const std::filesystem::path& source, bool reencode);

// ---- Region exports (shared with the video editor) ----

// The region rule itself, validate_export_regions, lies in the video editing area below.
// "<stem>.<NN>_B<NN>.<ext>" beside the source.
std::filesystem::path region_export_path(const std::filesystem::path& source, std::uint64_t export_number,
                                         std::uint64_t region_number, bool reencode);
// The id of the row an import just made for `file` (looked up by its slash form).
std::expected<std::int64_t, std::string> add_export_to_catalogue(SqlConnection& db,
                                                                 const std::filesystem::path& file);

// ---- The info panel, measured durations and scrubbing ----

// FFprobe's default-format lines of the format and first audio stream; the last line of a key wins.
AudioTechnicalInfo parse_audio_technical_info(std::string_view text);
// The text's lines (carriage returns before a line feed dropped) joined by single line feeds.
std::string join_text_lines(std::string_view text);
// None when the asset is missing or no existing audio file.
std::expected<std::optional<AudioTechnicalInfo>, std::string> load_audio_technical_info(
    const std::filesystem::path& catalog, std::int64_t asset_id);
std::expected<std::optional<std::string>, std::string> load_audio_text_track(const std::filesystem::path& catalog,
                                                                            std::int64_t asset_id);
// "M:SS" of the rounded seconds; a duration that is not positive is not stored.
std::string measured_duration_text(double seconds);
std::expected<void, std::string> store_measured_duration(const std::filesystem::path& catalog, std::int64_t asset_id,
                                                         double seconds);
// 0.1 s of 48 kHz stereo s16le from `time` on, as base64.
std::expected<AudioPreviewSamples, std::string> extract_preview_samples(const std::string& path, double time);
std::expected<AudioPreviewSamples, std::string> load_preview_samples(const std::filesystem::path& catalog,
                                                                     std::int64_t asset_id, double time);

// ---- The waveform ----

struct EditorDataEntry;
using WaveformReporter = std::function<void(double duration, const std::vector<float>& peaks, double progress)>;
// 51,200 peaks of the first audio stream over [start, end) at 8 kHz mono; an entry (whole files
// only) resumes from and saves the partial state.
std::expected<WaveformResult, std::string> extract_audio_waveform(const std::string& source, std::optional<double> start,
                                                                  std::optional<double> end,
                                                                  const WaveformReporter& report, const CancelFlag& cancel,
                                                                  const EditorDataEntry* entry,
                                                                  std::optional<double> known_duration,
                                                                  double progress_scale);
struct WaveformRequest {
    std::int64_t asset_id = 0;
    std::optional<double> start;
    std::optional<double> end;
    std::optional<std::string> request_id;
    CancelFlag cancel;
    std::filesystem::path catalog;
    std::filesystem::path catalog_caches_dir;
};
// A whole file from "waveform.bin" or the memory cache, else computed and stored; a span is computed.
std::expected<WaveformResult, std::string> load_or_build_waveform(const WaveformRequest& request, JobContext& context);

}  // namespace lumarko
