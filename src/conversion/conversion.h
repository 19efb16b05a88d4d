// Media conversions: the runner of their child processes (both pipes drained, stopped through
// the conversion's cancel flag and reaped in the background), the encoding presets and user
// templates of video re-encoding, the conversions to MP4 and M4A and the playable WAV copy of
// AIFF audio.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/background_threads.h"
#include "base/failure.h"
#include "base/json/record.h"
#include "base/request_registry.h"
#include "file_ops/file_ops.h"
#include "media_tools/media_tools.h"
#include "platform/process.h"

namespace lumarko {

class JobContext;
struct CatalogPaths;
struct DerivedAsset;

struct ConversionOutput {
    int exit_code = 0;
    std::string out;  // the first 65,536 bytes of standard output
    std::string err;  // the first 65,536 bytes of standard error
};

inline constexpr std::size_t conversion_capture_limit = 65536;

// Why a conversion's child gave no output: stopped through the flag, or not run to its end.
enum class ConversionRunFailure { cancelled, failed };

// FFmpeg's position in its output, in seconds, as its "-progress pipe:1" reports it.
using ConversionPosition = std::function<void(double seconds)>;

// Runs one FFmpeg/FFprobe child to its end; cancelled with "Konvertierung abgebrochen" when the
// flag is set before the start or while it runs (the child is then reaped by a background
// thread), failed with the runner's text when it cannot be started. With `on_position` the
// standard output is read as FFmpeg's progress report while it comes.
std::expected<ConversionOutput, Failure<ConversionRunFailure>> run_conversion_process(platform::ProcessCommand command,
                                                                                      const CancelFlag& cancel,
                                                                                      ConversionPosition on_position = {});

// Payload of "media-conversion-progress": how far the running conversion of one request is.
struct MediaConversionProgress {
    std::string request_id;
    std::int64_t asset_id = 0;
    double seconds = 0;               // written so far
    std::optional<double> duration;   // of the source; none when unknown
    std::optional<double> progress;   // 0 to 1; none without a duration
};
LK_RECORD(MediaConversionProgress, LK_M(request_id), LK_M(asset_id), LK_M(seconds), LK_M(duration), LK_M(progress))
std::string payload_json(const MediaConversionProgress& payload);

// The source's length in seconds from FFprobe (8 s at most); 0 when it cannot be read.
double probed_media_duration(const std::filesystem::path& source);

// Deletes a stopped or failed conversion's output on one of `threads`, retrying while it fails
// (here and now when no thread can be had).
void remove_file_in_background(BackgroundThreads& threads, std::filesystem::path path);
// The same for the file a stopped child writes, deleted again should the child create it anew
// while it ends, then `done`. Only for names no one else takes (a placeholder of a final name
// is not one).
void remove_stopped_output_in_background(BackgroundThreads& threads, std::filesystem::path path,
                                         std::function<void()> done = {});

// Thread bodies, exposed for their tests.
std::string read_conversion_pipe(platform::Fd pipe);
// Keeps what read_conversion_pipe keeps and hands each "out_time_us=" of the report on.
std::string read_progress_pipe(platform::Fd pipe, const ConversionPosition& on_position);
void remove_file_with_retries(const std::filesystem::path& path);

// Creates the file only when nothing has the name yet (mode 0666 less the umask); the errno
// of a failure.
std::expected<void, int> create_new_file(const std::filesystem::path& path);
// Gives `to` the modification time of `from`; failures are ignored.
void copy_modification_time(const std::filesystem::path& from, const std::filesystem::path& to);

// ---- Encoding presets and templates ----

// The built-in presets "high", "standard" and "small" as a JSON object text.
const std::string& video_export_presets();
// The option words between "{input}" and "{output}" of a template, checked against the rules.
std::expected<std::vector<std::string>, std::string> parse_video_encoding_command(std::string_view text);
// The parser's text when the template is refused.
std::optional<std::string> check_video_encoding_command(std::string_view text);
// The option words of the user template, or of the preset; the quality must name a preset.
std::expected<std::vector<std::string>, std::string> video_encoding_args(std::string_view quality,
                                                                         const std::optional<std::string>& user_template);

// ---- Conversion to MP4 ----

// Candidate n of the MP4 beside the source: "clip.mov.mp4", then "clip-<n>.mov.mp4".
std::filesystem::path mp4_output_candidate(const std::filesystem::path& source, int n);
// Re-encodes a video into the first free MP4 name beside it with the source's modification
// time; a stopped or failed run leaves no file. Answers the new file, journalled in `catalog`
// until the caller keeps it. `progress` hears of FFmpeg's position and the source's length (0
// when unknown) while it runs.
std::expected<std::unique_ptr<OutputFile>, std::string> convert_file_to_mp4(
    const std::filesystem::path& catalog, std::optional<std::int64_t> source_id, const std::filesystem::path& source,
    std::string_view quality, const std::optional<std::string>& encoding_command, const CancelFlag& cancel,
    BackgroundThreads& threads, const std::function<void(double seconds, double duration)>& progress = {});
// Converts the asset's video and catalogues the MP4 after its source. The registration is held
// until the job ends.
std::expected<DerivedAsset, std::string> run_mp4_conversion_job(JobContext& context, const CatalogPaths& paths,
                                                                std::string quality,
                                                                std::optional<std::string> encoding_command,
                                                                std::int64_t asset_id,
                                                                ConversionRegistration registration);

// ---- Conversion to M4A ----

// Writes the first audio track of an audio or video file as "<stem>.m4a" (or "<stem>_<n>.m4a")
// beside it: AAC and ALAC copied, anything else encoded to AAC, the cover as attached picture,
// the source's modification time. Answers the new file, journalled in `catalog` until the
// caller keeps it.
std::expected<std::unique_ptr<OutputFile>, std::string> convert_file_to_m4a(const std::filesystem::path& catalog,
                                                                          std::optional<std::int64_t> source_id,
                                                                          const std::filesystem::path& source,
                                                                          const CancelFlag& cancel,
                                                                          BackgroundThreads& threads);

// Converts the asset's file and catalogues the result after its source. The registration is
// held until the job ends.
std::expected<DerivedAsset, std::string> run_m4a_conversion_job(JobContext& context, const CatalogPaths& paths,
                                                                std::int64_t asset_id, ConversionRegistration registration);

// ---- Playable copies of AIFF audio ----

// None when the file plays as it is; else the path of its 16-bit 48 kHz stereo WAV copy in
// "<catalog caches>/audio-playback", made once per file version.
std::expected<std::optional<std::string>, std::string> prepare_playable_audio(const std::filesystem::path& source,
                                                                              std::int64_t asset_id,
                                                                              const std::filesystem::path& cache_root);

// The same for a catalogued asset, found by its id.
std::expected<std::optional<std::string>, std::string> run_playable_audio_job(const std::filesystem::path& catalog_file,
                                                                              const std::filesystem::path& cache_root,
                                                                              std::int64_t asset_id);

}  // namespace lumarko
