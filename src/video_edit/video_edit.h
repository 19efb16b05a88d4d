// Video editing and media tools: FFmpeg/FFprobe discovery and the "media-tools.json" setting,
// the media tool runner with its time budget and no-data watchdog, short probes, run control
// and the small media helpers other areas share.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/records/audio_analysis_records.h"
#include "base/records/editor_records.h"
#include "base/request_registry.h"
#include "platform/process.h"

namespace lumarko {

class Shell;
class SqlConnection;
struct SqlError;
namespace worker {
struct Prepared;
}

// ---- FFmpeg discovery and the media-tools setting ----

// The process command of "ffmpeg" or "ffprobe" (configured folder first, else PATH), or the
// tool's unavailable text.
std::expected<platform::ProcessCommand, std::string> ffmpeg_tool_command(std::string_view tool);
std::string tool_unavailable_text(std::string_view tool);
std::optional<std::filesystem::path> configured_tool_path(std::string_view executable);
bool folder_has_ffmpeg_tools(const std::filesystem::path& folder);
// Runs `program -version` with all streams on /dev/null; nothing when it ends with code 0.
std::optional<std::string> probe_tool_version(const std::filesystem::path& program,
                                              std::chrono::milliseconds limit);
// Resolves the folder that holds both tools, checks them, writes the settings file and sets the
// FFmpeg folder; the resolved folder or an error text.
std::expected<std::filesystem::path, std::string> save_ffmpeg_folder(const std::filesystem::path& picked,
                                                                     const std::filesystem::path& settings_file);
// Start-up: reads the settings file into the FFmpeg folder (empty on any failure). Never fails.
void load_media_tools_config(const std::filesystem::path& settings_file);
std::optional<std::string> missing_component_text(std::string_view tool);
std::vector<std::string> list_missing_media_components();
// The start's tool check runs ahead of the page's first question, since the two version probes
// take a noticeable part of a start: `expect_…` marks it (before its thread starts), `run_…` does
// it. The first `missing_media_components_answer` takes its result while the FFmpeg folder has not
// been set since; every other answer checks afresh.
void expect_media_components_check_ahead();
void run_media_components_check_ahead();
std::vector<std::string> missing_media_components_answer();
std::optional<std::string> check_ffmpeg_runs();
// The folder dialog and the selection; nullopt when the dialog was closed without a choice.
std::expected<std::optional<std::string>, std::string> choose_ffmpeg_folder(Shell& shell);
// "media-tools.json" in the per-user data folder.
std::expected<std::filesystem::path, std::string> media_tools_settings_path();

// ---- Run control ----

std::chrono::nanoseconds media_run_time_budget(double duration_seconds);

std::optional<std::string> check_conversion_cancelled(const CancelFlag& flag);

// ---- The editor preparation's hooks into media runs ----

// The editor preparation (editor data area) installs these; until it does, media runs behave as
// on any other thread.
struct PreparationHooks {
    bool (*is_preparation_thread)() = nullptr;
    std::optional<pid_t> (*register_preparation_child)(platform::Child&) = nullptr;
    std::chrono::nanoseconds (*suspend_child_while_paused)(platform::Child&) = nullptr;
    bool (*is_preparation_cancelled)() = nullptr;
    void (*unregister_preparation_child)(std::optional<pid_t>) = nullptr;
};
void set_preparation_hooks(const PreparationHooks& hooks);
PreparationHooks current_preparation_hooks();

// ---- The media tool runner ----

// The last moment a run showed progress; the consumer stamps it as data arrives.
class DataWatchdog {
public:
    DataWatchdog() : stamp_(std::chrono::steady_clock::now()) {}
    void stamp() { std::lock_guard g(m_); stamp_ = std::chrono::steady_clock::now(); }
    std::chrono::steady_clock::time_point last() const { std::lock_guard g(m_); return stamp_; }

private:
    mutable std::mutex m_;  // guards stamp_
    std::chrono::steady_clock::time_point stamp_;
};

// How a run that ended by itself finished, for callers that judge the exit code themselves.
struct RunExit {
    int code = 0;
    std::string err;  // the first 32 KiB of standard error
};

struct WatchdogSettings {
    std::chrono::nanoseconds idle_limit = std::chrono::seconds(180);
    std::chrono::milliseconds poll = std::chrono::milliseconds(25);
    // When set, a non-zero exit is no failure: the code and standard error are reported here.
    RunExit* exit_report = nullptr;
    // When set, asked in place of the budget while the run goes on (a budget known only later).
    std::function<std::chrono::nanoseconds()> budget_now;
    std::function<bool()> also_cancelled;  // a second source of cancels (may be empty)
};

// Runs one media tool child to its end through the platform runner; on the editor
// preparation's thread the child runs at idle priority, is held while the preparation pauses and
// ends with its cancel.
platform::RunResult run_tool(platform::ProcessCommand command, platform::RunControl control,
                             platform::OutputReader reader = {});

using RawConsumer = std::function<std::expected<void, std::string>(platform::Fd)>;

std::expected<void, std::string> run_with_watchdog_raw(platform::ProcessCommand command,
                                                       std::chrono::nanoseconds budget, CancelFlag cancel,
                                                       std::shared_ptr<DataWatchdog> watchdog,
                                                       RawConsumer consumer, WatchdogSettings settings = {});

// Runs one FFmpeg/FFprobe child to its end; the consumer reads its standard output on a thread
// of its own. Blocks the calling thread for the whole run.
template <class T>
std::expected<T, std::string> run_with_watchdog(
    platform::ProcessCommand command, std::chrono::nanoseconds budget, CancelFlag cancel,
    std::shared_ptr<DataWatchdog> watchdog,
    std::function<std::expected<T, std::string>(platform::Fd)> consumer, WatchdogSettings settings = {}) {
    auto slot = std::make_shared<std::optional<T>>();
    auto r = run_with_watchdog_raw(
        std::move(command), budget, std::move(cancel), std::move(watchdog),
        [slot, consumer = std::move(consumer)](platform::Fd fd) -> std::expected<void, std::string> {
            auto v = consumer(std::move(fd));
            if (!v) return std::unexpected(std::move(v).error());
            *slot = std::move(*v);
            return {};
        },
        settings);
    if (!r) return std::unexpected(std::move(r).error());
    return std::move(**slot);
}

// Consumers: keep at most `limit` bytes then close the pipe; or read and discard everything.
std::function<std::expected<std::string, std::string>(platform::Fd)> collect_consumer(std::size_t limit);
std::function<std::expected<std::size_t, std::string>(platform::Fd)> drain_consumer();

struct KeyframeListing {
    std::vector<double> times;
    std::optional<double> last_time;
};
std::function<std::expected<KeyframeListing, std::string>(platform::Fd)> keyframe_listing_consumer(
    std::shared_ptr<DataWatchdog> watchdog, double window_start, double window_length);

// ---- Media probes ----

struct ProbeOutput {
    int exit_code = 0;
    std::string out;
    std::string err;
};

std::expected<ProbeOutput, std::string> run_ffprobe_limited(const std::vector<std::string>& args,
                                                            const std::filesystem::path& file,
                                                            std::chrono::milliseconds limit,
                                                            const CancelFlag& cancel);
// Why a limited probe gave no output, beside its text.
enum class ProbeStop : std::uint8_t { failed, tool_missing, cancelled, timed_out };
struct ProbeFailure {
    ProbeStop kind = ProbeStop::failed;
    std::string text;
};
// run_ffprobe_limited with the reason of a failure.
std::expected<ProbeOutput, ProbeFailure> run_ffprobe_checked(const std::vector<std::string>& args,
                                                             const std::filesystem::path& file,
                                                             std::chrono::milliseconds limit,
                                                             const CancelFlag& cancel);
std::optional<std::pair<std::uint32_t, std::uint32_t>> probe_video_dimensions(const std::filesystem::path& file);
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_dimensions_output(std::string_view out);
std::optional<std::pair<std::uint32_t, std::uint32_t>> probe_json_dimensions(const nlohmann::json& doc);
std::optional<double> probe_json_duration(const nlohmann::json& doc);

struct ProbeTags {
    std::optional<std::string> artist, album, title, album_artist, track, disc, date, genre, composer, comment;
    std::string duration_text;
};
ProbeTags probe_json_tags(const nlohmann::json& doc);
std::string video_container_name(std::string_view format_name, std::string_view extension);
bool format_name_has_mpegts(std::string_view format_name);
bool has_non_aac_audio(const nlohmann::json& streams);
bool is_qt_h264_aac(const nlohmann::json& doc);
std::optional<std::filesystem::path> find_png_in_folder(const std::filesystem::path& folder);

// ---- Media error texts and small helpers ----

// True when the stream object's "codec_name" is exactly the string "h264".
bool is_h264_stream(const nlohmann::json& stream);
std::string ffmpeg_start_error(std::string_view start_error);
// A text only for a failed conversion; the error output is decoded lossily and trimmed.
std::optional<std::string> mp4_conversion_error(bool succeeded, std::string_view error_output);

inline constexpr std::string_view poisoned_lock_text = "poisoned lock: another task failed inside";
std::string io_error_text_media(const std::error_code& ec);
std::string persist_error_text_media(const std::error_code& ec);
std::string sql_error_text_media(const SqlError& error);
std::string make_no_real_frame_error();
std::string make_frame_preview_error();
// A decimal number in the whole text (a leading "+" allowed), whatever the locale.
std::optional<double> parse_decimal_text(std::string_view text);
std::optional<double> parse_rate_fraction(std::string_view numerator, std::string_view denominator);
std::optional<std::string> find_timecode_tag(const nlohmann::json& tags);
bool is_jpeg_or_png_extension(std::string_view extension);
std::expected<std::string, std::string> decode_package_file(const nlohmann::json& files, const std::string& name,
                                                            std::size_t limit);
std::string lowercase_extension(const std::filesystem::path& path);
// Standard base64 with canonical padding and no stray bits, with the texts callers answer.
std::expected<std::string, std::string> decode_base64_strict(std::string_view text);
// Standard base64 (canonical padding, no line breaks) decoded as UTF-8 text.
std::expected<std::string, std::string> decode_base64_text(std::string_view text);

// What the size of a file server's prepared catalogue entry is read from.
struct PreparedDimensionsInput {
    const nlohmann::json& probe;           // FFprobe's document with its "streams"
    std::string_view exif;                 // base64 of the EXIF block, possibly empty
    std::optional<std::string_view> jpeg;  // base64 of the preview JPEG
    bool image = false;
};
std::optional<std::pair<std::uint32_t, std::uint32_t>> catalogue_result_dimensions(const PreparedDimensionsInput& entry);
std::optional<std::pair<std::uint32_t, std::uint32_t>> catalogue_result_dimensions(const worker::Prepared& entry);

// The EXIF Orientation (tag 274 of IFD0) as stored, for every area that turns pictures: its
// TIFF type and first value as Exiv2 reads it, so each caller keeps its own rule about types.
// None when the source cannot be read or holds no such value.
struct ExifOrientationField {
    std::uint32_t type = 0;  // TIFF type number
    std::int64_t value = 0;
};
inline constexpr std::uint32_t kExifByte = 1, kExifShort = 3, kExifLong = 4;
// From an image file of any format Exiv2 reads.
std::optional<ExifOrientationField> read_exif_orientation_field(const std::filesystem::path& image);
// From a bare EXIF block that starts with the TIFF header ("Exif\0\0" in front is not read).
std::optional<ExifOrientationField> exif_block_orientation_field(std::string_view block);
// The orientation that pictures are shown by: BYTE, SHORT or LONG values, unchecked; none when
// the file cannot be read or holds no such value.
std::optional<std::uint32_t> read_exif_orientation(const std::filesystem::path& path);

struct LastFrameTimeEntry {
    std::filesystem::path path;
    std::uint64_t file_size = 0;
    std::optional<std::filesystem::file_time_type> modified;
    double last_frame_time = 0;
};
// Adds an entry (one per path, at most eight, oldest first); used by the keyframe scan.
void remember_last_frame_time(LastFrameTimeEntry entry);
std::optional<double> cached_last_frame_time(const std::filesystem::path& path, std::uint64_t file_size,
                                             std::optional<std::filesystem::file_time_type> modified);

// Text of bytes as UTF-8 with invalid sequences replaced by U+FFFD, white space trimmed.
std::string lossy_utf8_trimmed(std::string_view bytes);
// An absolute form of a path handed to FFmpeg/FFprobe, so "-x" or "concat:…" is never read as
// an option or a protocol.
std::string tool_path_argument(const std::filesystem::path& path);
// A time for an FFmpeg/FFprobe argument with a fixed number of decimals and always a "."
// (seek times use six, region times and read intervals nine), whatever the locale.
std::string seconds_argument(double seconds, int decimals);

// Consumes lines of a frame-time listing up to the next usable one and answers its time
// relative to the interval start; none at the end of the text.
std::optional<double> next_frame_time(std::string_view& listing, double interval_start);

// ---- Saving a video frame ----

// The decoded picture when it is a JPEG for "jpg" or a PNG for "png" of at most 32 MiB.
std::expected<std::string, std::string> check_snapshot_image(std::string_view image_base64,
                                                             std::string_view snapshot_format);
// Writes the bytes beside the video as "<stem>.<frame, six digits>[-n].<extension>", never over a file.
std::expected<std::filesystem::path, std::string> write_snapshot_file(const std::filesystem::path& video,
                                                                      std::string_view bytes,
                                                                      std::string_view extension,
                                                                      std::uint64_t frame_number);

// ---- Frame previews and the filmstrip ----

// The JPEG that FFmpeg writes for the frame at `time` scaled into 192 x 108 (reverse: the last
// frame decoded from 10 s before `time` to the end); empty when FFmpeg found no frame.
std::expected<std::string, std::string> extract_video_frame(const std::filesystem::path& path, double time,
                                                            bool reverse, const CancelFlag& cancel);
// The time of the last real frame: the record's, the cache's, else from a key-frame scan.
std::expected<double, std::string> last_real_frame_time(const std::filesystem::path& path, const VideoEditInfo& info,
                                                        const CancelFlag& cancel);
// "data:image/jpeg;base64,…" of the frame at `time`, from the frame file of the entry under
// `editor_root`, the memory cache or an extraction (which stores both).
std::expected<std::string, std::string> load_video_frame_data_url(const std::filesystem::path& path, double time,
                                                                  const std::optional<std::filesystem::path>& editor_root,
                                                                  const CancelFlag& cancel);
// The previews of the times (the eight default ones of start..end when none are given).
std::expected<std::vector<std::string>, std::string> video_filmstrip_for_asset(
    const std::filesystem::path& catalog_file, const std::filesystem::path& data_dir,
    const std::filesystem::path& editor_root, std::int64_t asset_id, double start, double end,
    const std::optional<std::vector<double>>& times);

// ---- Video facts, key frames and the cut plan ----

// ---- Frame stepping ----

// The neighbouring frame time (direction 1 or -1) from a listing of frames around `time`, else
// `time` limited to the duration.
std::expected<double, std::string> step_video_frame(const std::filesystem::path& path, double time, int direction);
// Frame times of an FFprobe frame listing relative to the start time, ascending.
std::vector<double> parse_frame_step_listing(std::string_view out, double start_time);
std::expected<double, std::string> video_step_time_for_asset(const std::filesystem::path& catalog_file,
                                                             std::int64_t asset_id, double time, int direction);

// One FFprobe run over the file (20 s limit); the cache is not touched.
std::expected<VideoEditInfo, std::string> probe_video_edit_info(const std::filesystem::path& path,
                                                                const CancelFlag& cancel);
// The facts in FFprobe's JSON answer to that run.
std::expected<VideoEditInfo, std::string> parse_video_probe_output(std::string_view out);
// "video-info.json" of the file's editor-data entry under `editor_root`, else a probe that is stored there.
std::expected<VideoEditInfo, std::string> load_or_probe_video_info(const std::filesystem::path& path,
                                                                   const std::filesystem::path& editor_root);
// The command's work: the facts of the asset's video, from the cache, a file server or a probe.
std::expected<VideoEditInfo, std::string> video_edit_info_for_asset(const std::filesystem::path& catalog_file,
                                                                    const std::filesystem::path& data_dir,
                                                                    const std::filesystem::path& editor_root,
                                                                    std::int64_t asset_id);

// The cut points of the first video stream: 0, every key frame before the duration, the
// duration; times from the start time. Answers from the process-wide cache of eight videos.
std::expected<std::vector<double>, std::string> scan_keyframes(const std::filesystem::path& path, double duration,
                                                               double start_time, const CancelFlag& cancel);
// The sorted cut-point list of collected key-frame times (0 and the duration added).
std::vector<double> finish_cut_points(std::vector<double> keyframes, double duration);
// "cutpoints.bin" of the file's editor-data entry, else a scan that is stored there.
std::expected<std::vector<double>, std::string> load_or_build_cutpoints(const std::filesystem::path& path,
                                                                        const VideoEditInfo& info,
                                                                        const std::filesystem::path& editor_root,
                                                                        const CancelFlag& cancel);
std::expected<std::vector<double>, std::string> video_keyframes_for_asset(const std::filesystem::path& catalog_file,
                                                                          const std::filesystem::path& editor_root,
                                                                          std::int64_t asset_id,
                                                                          const CancelFlag& cancel);

// Start, end and number rules of regions to cut or export, against the media's duration.
std::expected<void, std::string> validate_export_regions(std::span<const AudioRegion> regions, double duration);
// The regions moved onto cut points (or only limited to the end when re-encoding).
std::expected<std::vector<AudioRegion>, std::string> snap_regions_to_keyframes(std::span<const AudioRegion> regions,
                                                                               bool reencode,
                                                                               std::span<const double> cut_points,
                                                                               const VideoEditInfo& info);
std::expected<std::vector<AudioRegion>, std::string> build_cut_plan(const std::filesystem::path& path,
                                                                    std::span<const AudioRegion> regions,
                                                                    const VideoEditInfo& info, bool reencode);
std::expected<std::vector<AudioRegion>, std::string> video_cut_plan_for_asset(
    const std::filesystem::path& catalog_file, const std::filesystem::path& editor_root, std::int64_t asset_id,
    std::span<const AudioRegion> regions, bool reencode);

// The frame rate from "video-info.json", else from a short FFprobe run.
std::expected<double, std::string> read_video_frame_rate(const std::filesystem::path& catalog_file,
                                                         const std::filesystem::path& editor_root,
                                                         std::int64_t asset_id);
// FFprobe's "avg_frame_rate" answer as a rate; none unless finite and above 0.
std::optional<double> parse_frame_rate_answer(std::string_view out);

// The stored duration, container and codec of an asset whose codec probe found either.
std::expected<std::optional<VideoTechnicalInfo>, std::string> load_cached_video_technical_info(SqlConnection& db,
                                                                                               std::int64_t asset_id);

struct CutPointsEntry {
    std::filesystem::path path;
    std::uint64_t file_size = 0;
    std::optional<std::filesystem::file_time_type> modified;
    std::vector<double> cut_points;
};
// Adds an entry (one per path, at most eight, oldest first).
void remember_cut_points(CutPointsEntry entry);
// Drops every entry of the path, whatever its size and time.
void forget_cut_points(const std::filesystem::path& path);
std::optional<std::vector<double>> cached_cut_points(const std::filesystem::path& path, std::uint64_t file_size,
                                                     std::optional<std::filesystem::file_time_type> modified);

}  // namespace lumarko
