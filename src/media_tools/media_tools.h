// Media tools: FFmpeg/FFprobe discovery and the "media-tools.json" setting, the media tool
// runner with its time budget and no-data watchdog, short probes, run control and the small
// media helpers other areas share.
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

#include "base/media_caches.h"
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

inline constexpr std::string_view kConversionCancelledText = "Konvertierung abgebrochen";
// kConversionCancelledText once the flag is set.
std::optional<std::string> check_conversion_cancelled(const CancelFlag& flag);

// ---- The editor preparation's part in media runs ----

// What the editor preparation (an area above) asks of the media runs its own thread starts: they
// run at idle priority, stop with its cancel, are held stopped while it yields, and their child
// is recorded so the program's exit can kill it. Runs on any other thread know nothing of it.
class PreparationRuns {
public:
    virtual std::optional<pid_t> register_child(platform::Child& child) = 0;
    virtual void unregister_child(std::optional<pid_t> id) = 0;
    // Holds the child stopped while the preparation yields; answers how long it was held.
    virtual std::chrono::nanoseconds hold_while_paused(platform::Child& child) = 0;
    virtual bool cancelled() = 0;

protected:
    ~PreparationRuns() = default;
};

// The calling thread's media runs take part in `runs` while the scope lasts.
class PreparationRunScope {
public:
    explicit PreparationRunScope(PreparationRuns& runs);
    ~PreparationRunScope();
    PreparationRunScope(const PreparationRunScope&) = delete;
    PreparationRunScope& operator=(const PreparationRunScope&) = delete;

private:
    PreparationRuns* earlier_;
};
// The preparation the calling thread's runs take part in, or null.
PreparationRuns* preparation_runs_of_this_thread();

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
    // When set, how the run ended (also after a failure), for callers that treat one end apart.
    platform::RunEnd* end_report = nullptr;
    // When set, asked in place of the budget while the run goes on (a budget known only later).
    std::function<std::chrono::nanoseconds()> budget_now;
    std::function<bool()> also_cancelled;  // a second source of cancels (may be empty)
};

// The nice level of the editors' analysis (waveform, filmstrip, cut points): on a busy machine
// the playback the user starts beside it goes first.
inline constexpr int kEditorAnalysisNice = 10;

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
// Video sizes as the picture shows: a quarter turn of the stream (display matrix or "rotate"
// tag, as phones record upright videos) swaps the stored width and height.
std::optional<std::pair<std::uint32_t, std::uint32_t>> probe_video_dimensions(const std::filesystem::path& file);
// The same, telling apart a file FFprobe read to its end without finding a size (absent) from a
// run that could not start or was stopped, which says nothing about the file (the failure).
std::expected<std::optional<std::pair<std::uint32_t, std::uint32_t>>, ProbeFailure> read_video_dimensions(
    const std::filesystem::path& file);
// "width,height" and then the stream's rotations, as probe_video_dimensions asks FFprobe for them.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_dimensions_output(std::string_view out);
std::optional<std::pair<std::uint32_t, std::uint32_t>> probe_json_dimensions(const nlohmann::json& doc);
// Whether an FFprobe stream object turns its picture by a quarter.
bool stream_quarter_turned(const nlohmann::json& stream);
std::optional<double> probe_json_duration(const nlohmann::json& doc);

struct ProbeTags {
    std::optional<std::string> artist, album, title, album_artist, track, disc, date, genre, composer, comment;
    std::string duration_text;
    std::optional<std::string> creation_time;
};
ProbeTags probe_json_tags(const nlohmann::json& doc);
std::string video_container_name(std::string_view format_name, std::string_view extension);
bool format_name_has_mpegts(std::string_view format_name);
bool has_non_aac_audio(const nlohmann::json& streams);
bool is_qt_h264_aac(const nlohmann::json& doc);

// ---- Media error texts and small helpers ----

std::string ffmpeg_start_error(std::string_view start_error);
// What FFmpeg's or FFprobe's standard error comes to for a user: one German cause; the whole
// text goes to the log.
std::string ffmpeg_error_text(std::string_view stderr_bytes);
// A text only for a failed conversion; the error output is decoded lossily and trimmed.
std::optional<std::string> mp4_conversion_error(bool succeeded, std::string_view error_output);

std::string io_error_text_media(const std::error_code& ec);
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
// Whether libvips reads the file through its libheif loader (HEIC, HEIF and AVIF stills).
bool read_by_heif_loader(const std::filesystem::path& path);
// The EXIF block of a file that libheif reads (HEIC, HEIF, AVIF), as libvips' loader finds it in
// the file's header, from its TIFF header on: empty when the file carries none, none when the
// file is no HEIF that libvips reads.
std::optional<std::string> heif_exif_block(const std::filesystem::path& path);
// From a bare EXIF block that starts with the TIFF header ("Exif\0\0" in front is not read).
std::optional<ExifOrientationField> exif_block_orientation_field(std::string_view block);
// The orientation that pictures are shown by: BYTE, SHORT or LONG values, unchecked; none when
// the file cannot be read or holds no such value, or when a HEIF file turns itself by its own
// rotation and mirror properties.
std::optional<std::uint32_t> read_exif_orientation(const std::filesystem::path& path);

struct LastFrameTimeEntry {
    std::filesystem::path path;
    std::uint64_t file_size = 0;
    std::optional<std::filesystem::file_time_type> modified;
    double last_frame_time = 0;
};
// Adds an entry to the caches' last frame times (one per path, at most eight, oldest first);
// used by the keyframe scan.
void remember_last_frame_time(MediaCaches& caches, LastFrameTimeEntry entry);
std::optional<double> cached_last_frame_time(MediaCaches& caches, const std::filesystem::path& path,
                                             std::uint64_t file_size,
                                             std::optional<std::filesystem::file_time_type> modified);

struct CutPointsEntry {
    std::filesystem::path path;
    std::uint64_t file_size = 0;
    std::optional<std::filesystem::file_time_type> modified;
    std::vector<double> cut_points;
};
// Adds an entry to the caches' cut points (one per path, at most eight, oldest first).
void remember_cut_points(MediaCaches& caches, CutPointsEntry entry);
// Drops every entry of the path, whatever its size and time.
void forget_cut_points(MediaCaches& caches, const std::filesystem::path& path);
std::optional<std::vector<double>> cached_cut_points(MediaCaches& caches, const std::filesystem::path& path,
                                                     std::uint64_t file_size,
                                                     std::optional<std::filesystem::file_time_type> modified);

// Text of bytes as UTF-8 with invalid sequences replaced by U+FFFD, white space trimmed.
std::string lossy_utf8_trimmed(std::string_view bytes);
// An absolute form of a path handed to FFmpeg/FFprobe, so "-x" or "concat:…" is never read as
// an option or a protocol.
std::string tool_path_argument(const std::filesystem::path& path);
// A time for an FFmpeg/FFprobe argument with a fixed number of decimals and always a "."
// (seek times use six, region times and read intervals nine), whatever the locale.
std::string seconds_argument(double seconds, int decimals);

// FFmpeg's arguments for a stream-copied region, the local cut's and the file server's alike:
// from the key frame at the region's start to the last frame before its end, both found by the
// frames' own time stamps. The output path follows them.
std::vector<std::string> stream_copy_cut_args(const std::string& source, const AudioRegion& region, double start_time);

// Consumes lines of a frame-time listing up to the next usable one and answers its time
// relative to the interval start; none at the end of the text.
std::optional<double> next_frame_time(std::string_view& listing, double interval_start);

}  // namespace lumarko
