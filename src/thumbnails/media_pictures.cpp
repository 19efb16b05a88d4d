// Pictures that FFmpeg makes for media the image library cannot read: a bright-enough video
// frame, the embedded cover of an audio file.
#include <charconv>
#include <chrono>
#include <cmath>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/json/nesting.h"
#include "catalogue/catalogue.h"
#include "media_tools/media_tools.h"
#include "platform/temp_folder.h"
#include "thumbnails/fit.h"
#include "thumbnails/internal.h"

namespace lumarko {

using namespace thumbnails_detail;
namespace fs = std::filesystem;

namespace {

using steady = std::chrono::steady_clock;

// Names the 30 seconds of `budget` in render_video_frame_checked as fixed text, so the two have to
// change together.
constexpr std::string_view kFrameTimeoutText = "Video-Vorschau nach 30 Sekunden beendet";
constexpr std::string_view kNoFrameText = "ffmpeg konnte keine Video-Vorschau erzeugen";
constexpr std::string_view kCoverStoppedText = "Albumcover-Vorschau abgebrochen";
constexpr std::string_view kCoverUndecodableText = "Eingebettetes Albumcover konnte nicht decodiert werden";
// On the 0 to 255 scale of frame_brightness: an average of 59 sends the search on to the next
// position, 60 is accepted.
constexpr std::uint32_t kDarkLimit = 60;

// Errors are swallowed because this runs while another result is already on its way to the caller,
// and a failed cleanup must not replace it.
void remove_folder(const fs::path& folder) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

// Private: a frame or cover of the user's media is nobody else's to read.
std::expected<fs::path, std::string> make_temp_folder(std::string_view prefix) {
    return platform::make_private_temp_subfolder(prefix);
}

// The error_code overload turns a missing or unreadable path into false instead of an exception,
// which is what the checks after an ffmpeg run need.
bool is_regular(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// Shortest decimal text that reads back as the same double, never with an exponent.
std::string seek_text(double t) {
    // Fixed notation of the largest double takes 309 digits, so 400 characters leave room.
    // to_chars writes no terminating zero, hence the string is built up to `end`; 3.0 gives "3".
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, t, std::chars_format::fixed);
    return ec == std::errc{} ? std::string(buf, end) : std::string("0");
}

// Fixes the width and lets FFmpeg derive an even height that keeps the proportions: edge 320 turns
// 1920x1080 into 320x180, and an upright 1080x1920 into 320x568, so the height may exceed the
// edge.
std::string edge_scale(std::uint32_t edge) { return "scale=" + std::to_string(edge) + ":-2"; }

}  // namespace

namespace thumbnails_detail {

// Positions in the order they are tried, with the very start as the last resort. A duration of 10
// gives 3, 6, 9, 0; a duration of 2.4 gives about 0.8, 1.6, 0; an unknown one gives 3, 1, 0.
std::vector<double> video_seek_positions(std::optional<double> duration) {
    std::vector<double> positions;
    if (duration && *duration <= 3) {
        // The lower bound keeps the first try off the very start: for a duration of 0.02 a third
        // would be about 0.007 and becomes 0.01.
        positions = {std::max(*duration / 3, 0.01), 2 * *duration / 3};
    } else if (duration) {
        // The comparison is strict because a seek to the end finds no frame: a duration of exactly
        // 9 tries 3 and 6 only, then 0.
        for (double t : {3.0, 6.0, 9.0, 12.0})
            if (t < *duration) positions.push_back(t);
    } else {
        positions = {3, 1, 0};
    }
    if (std::find(positions.begin(), positions.end(), 0.0) == positions.end()) positions.push_back(0);
    return positions;
}

// Average luminance of the frame, measured on a copy fitted to an edge of 64 so that the sum stays
// cheap. Each step that fails gives nullopt, which the caller takes as "cannot judge" and not as
// "dark".
std::optional<std::uint32_t> frame_brightness(const fs::path& frame) {
    auto opened = open_with_library(frame);
    if (!opened) return std::nullopt;
    auto decoded = decode_to_memory(*opened);
    if (!decoded) return std::nullopt;
    auto small = fitted_upright(to_picture(*decoded), std::nullopt, 64);
    if (!small) return std::nullopt;
    try {
        vips::VImage rgb = small->copy_memory();
        const std::size_t w = static_cast<std::size_t>(rgb.width()), h = static_cast<std::size_t>(rgb.height());
        // An empty picture counts as fully bright, which also keeps the division by w * h below
        // from dividing by zero.
        if (w == 0 || h == 0) return 255;
        std::size_t size = 0;
        const auto* px = static_cast<const unsigned char*>(rgb.write_to_memory(&size));
        std::uint64_t sum = 0;
        // The weights add up to 1000, so white stays 255 while pure red gives 54 and pure green
        // 182. The step of three requires 8-bit pixels with exactly three bands; with another
        // layout the average over w * h would be wrong.
        for (std::size_t i = 0; i + 2 < size; i += 3) sum += (212u * px[i] + 715u * px[i + 1] + 73u * px[i + 2]) / 1000u;
        // write_to_memory hands over a GLib allocation that the caller has to free.
        g_free(const_cast<unsigned char*>(px));
        return static_cast<std::uint32_t>(sum / (w * h));
    } catch (const vips::VError& e) {
        (void)library_error_text(e);
        return std::nullopt;
    }
}

}  // namespace thumbnails_detail

// Drops the kind of a failure and keeps its text. On success the temporary folder still exists and
// is the caller's to remove.
std::expected<MediaPictureFile, std::string> render_video_frame(const fs::path& video, std::uint32_t edge,
                                                                const CancelFlag& cancel) {
    return text_only(render_video_frame_checked(video, edge, cancel));
}

std::expected<bool, std::string> probe_album_cover(const fs::path& audio, const CancelFlag& cancel) {
    return text_only(probe_album_cover_checked(audio, cancel));
}

std::expected<MediaPictureFile, std::string> extract_album_cover(const fs::path& audio, std::uint32_t edge,
                                                                 const CancelFlag& cancel) {
    return text_only(extract_album_cover_checked(audio, edge, cancel));
}

namespace thumbnails_detail {


// Asks ffprobe for the duration, then lets ffmpeg write one frame per seek position, each over the
// previous one in frame.jpg, until one is bright enough. A success passes the folder on to the
// caller; once it exists, the failure returns remove it first.
Previewed<MediaPictureFile> render_video_frame_checked(const fs::path& video, std::uint32_t edge,
                                                       const CancelFlag& cancel) {
    auto folder = make_temp_folder("lumarko-video-");
    if (!folder) return preview_failure(PreviewFailure::lasting, folder.error());
    const fs::path frame = *folder / "frame.jpg";
    // Taken before the probe, so ffprobe's time counts too: if it uses its full 8 seconds, 22
    // remain for all ffmpeg runs together.
    const auto start = steady::now();
    const auto budget = std::chrono::seconds(30);

    std::optional<double> duration;
    auto probe = run_ffprobe_limited(
        {"-v", "error", "-show_entries", "format=duration", "-of", "default=noprint_wrappers=1:nokey=1"}, video,
        std::chrono::seconds(8), cancel);
    // A failed probe is no failure of the preview; the duration just stays unknown and the fixed
    // positions are used.
    if (probe) {
        const std::string text = lossy_utf8_trimmed(probe->out);
        double d = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
        // The whole text has to be one number, so "N/A" or "12.5 s" is refused. from_chars also
        // reads "inf" and "nan", which isfinite keeps out of the seek positions.
        if (!text.empty() && ec == std::errc{} && end == text.data() + text.size() && std::isfinite(d) && d > 0)
            duration = d;
    }

    // The last position's failure is the answer when no position gives a frame.
    PreviewError failure{PreviewFailure::lasting, std::string(kNoFrameText)};
    for (double t : video_seek_positions(duration)) {
        auto command = ffmpeg_tool_command("ffmpeg");
        if (!command) {
            failure = {PreviewFailure::tool_missing, command.error()};
            continue;
        }
        // "-ss" stands before "-i" so that ffmpeg seeks in the input instead of decoding
        // everything up to the position. "-y" is needed because an earlier position may have left
        // its frame there.
        command->args = {"-hide_banner", "-loglevel", "error", "-nostdin", "-ss", seek_text(t), "-i",
                         tool_path_argument(video), "-frames:v", "1", "-vf", edge_scale(edge), "-q:v", "3", "-y",
                         frame.string()};
        command->stdout_mode = platform::Stdio::null;
        command->stderr_mode = platform::Stdio::null;
        // Each run gets only what is left of the shared budget, not 30 seconds of its own.
        auto run = run_tool_within(std::move(*command), cancel, budget - (steady::now() - start),
                                   std::chrono::milliseconds(50));
        if (!run.started) {
            failure = {PreviewFailure::lasting, "ffmpeg konnte nicht gestartet werden: " + run.error};
            continue;
        }
        if (run.end == platform::RunEnd::failed) {
            failure = {PreviewFailure::lasting, run.error};
            continue;
        }
        // Timeout and cancellation end the search at once, unlike the failures above, which move
        // on to the next position. A dark frame found earlier is given up with the folder.
        if (run.end == platform::RunEnd::timed_out) {
            remove_folder(*folder);
            return preview_failure(PreviewFailure::timed_out, std::string(kFrameTimeoutText));
        }
        if (run.end == platform::RunEnd::cancelled) {
            remove_folder(*folder);
            return preview_cancelled();
        }
        // A seek past the last frame can end with exit code 0 and no file, so the code alone
        // proves nothing.
        if (run.exit_code != 0 || !is_regular(frame)) {
            failure = {PreviewFailure::lasting, std::string(kNoFrameText)};
            continue;
        }
        auto brightness = frame_brightness(frame);
        // A frame whose brightness cannot be measured is accepted as it is.
        if (!brightness || *brightness >= kDarkLimit) return MediaPictureFile{*folder, frame};
    }
    // No position was bright enough, but a dark frame is better than none: the file still holds
    // the last one written.
    if (is_regular(frame)) return MediaPictureFile{*folder, frame};
    remove_folder(*folder);
    return std::unexpected(std::move(failure));
}

// True when the file has a video stream beside its audio, since FFmpeg reports an embedded cover
// as a video stream. False means readable audio without a cover; a file without audio is an error
// instead.
Previewed<bool> probe_album_cover_checked(const fs::path& audio, const CancelFlag& cancel) {
    auto probe = run_ffprobe_checked({"-v", "error", "-show_entries", "stream=codec_type", "-of", "json"}, audio,
                                     std::chrono::seconds(10), cancel);
    if (!probe) {
        // Keeps the kind of each stop apart; only `failed` leaves the switch and becomes a lasting
        // failure.
        switch (probe.error().kind) {
        case ProbeStop::timed_out: return preview_failure(PreviewFailure::timed_out, "Albumcover-Prüfung nach 10 Sekunden übersprungen");
        case ProbeStop::cancelled: return preview_failure(PreviewFailure::cancelled, std::move(probe.error().text));
        case ProbeStop::tool_missing: return preview_failure(PreviewFailure::tool_missing, std::move(probe.error().text));
        case ProbeStop::failed: break;
        }
        return preview_failure(PreviewFailure::lasting, std::move(probe.error().text));
    }
    if (probe->exit_code != 0)
        return preview_failure(PreviewFailure::lasting, "Audiodatei konnte für die Albumcover-Prüfung nicht gelesen werden");
    // Has to come before the parse, so that output nested too deeply never reaches the JSON
    // library.
    if (jsonio::json_nesting_too_deep(probe->out))
        return preview_failure(PreviewFailure::lasting, "Albumcover-Prüfung: " + std::string(jsonio::kJsonTooDeep));
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(probe->out);
    } catch (const nlohmann::json::exception& e) {
        return preview_failure(PreviewFailure::lasting, std::string("Albumcover-Prüfung: ") + e.what());
    }
    auto streams = doc.is_object() ? doc.find("streams") : doc.end();
    if (!doc.is_object() || streams == doc.end() || !streams->is_array())
        return preview_failure(PreviewFailure::lasting, "Albumcover-Prüfung: Streamdaten fehlen");
    // Skips entries that are no objects or have no text as type, so one odd stream does not spoil
    // the answer. Types "audio" and "video" together lead to true, "audio" alone to false.
    auto has_type = [&](std::string_view type) {
        for (const auto& s : *streams) {
            if (!s.is_object()) continue;
            auto c = s.find("codec_type");
            if (c != s.end() && c->is_string() && c->get_ref<const std::string&>() == type) return true;
        }
        return false;
    };
    if (!has_type("audio")) return preview_failure(PreviewFailure::lasting, "Albumcover-Prüfung: keine Audiospur gefunden");
    return has_type("video");
}

// Probes first, so a file without a cover costs no temporary folder and no ffmpeg run. After the
// folder is made, every failure has to go through `fail`, which removes it; on success it passes
// to the caller.
Previewed<MediaPictureFile> extract_album_cover_checked(const fs::path& audio, std::uint32_t edge,
                                                        const CancelFlag& cancel) {
    auto has_cover = probe_album_cover_checked(audio, cancel);
    if (!has_cover) return std::unexpected(has_cover.error());
    if (!*has_cover) return preview_failure(PreviewFailure::no_album_cover, std::string(kNoAlbumCoverText));

    auto folder = make_temp_folder("lumarko-audio-cover-");
    if (!folder) return preview_failure(PreviewFailure::lasting, folder.error());
    const fs::path cover = *folder / "cover.jpg";
    // Starts after the probe, whose 10 seconds are separate: the 15 seconds below belong to the
    // extraction alone.
    const auto start = steady::now();
    auto fail = [&](PreviewFailure kind, std::string text) -> Previewed<MediaPictureFile> {
        remove_folder(*folder);
        return preview_failure(kind, std::move(text));
    };

    auto command = ffmpeg_tool_command("ffmpeg");
    if (!command) return fail(PreviewFailure::tool_missing, command.error());
    // "-map 0:v:0" takes the first video stream, the one the probe found, and leaves the audio
    // out.
    command->args = {"-hide_banner", "-loglevel", "error", "-nostdin", "-i", tool_path_argument(audio), "-map",
                     "0:v:0", "-frames:v", "1", "-vf", edge_scale(edge), "-q:v", "3", "-y", cover.string()};
    command->stdout_mode = platform::Stdio::null;
    command->stderr_mode = platform::Stdio::null;
    auto run = run_tool_within(std::move(*command), cancel, std::chrono::seconds(15) - (steady::now() - start),
                               std::chrono::milliseconds(40));
    if (!run.started) return fail(PreviewFailure::lasting, "ffmpeg konnte das Albumcover nicht lesen: " + run.error);
    if (run.end == platform::RunEnd::failed) return fail(PreviewFailure::lasting, run.error);
    // One text for both stops.
    if (run.end == platform::RunEnd::cancelled) return fail(PreviewFailure::cancelled, std::string(kCoverStoppedText));
    if (run.end == platform::RunEnd::timed_out) return fail(PreviewFailure::timed_out, std::string(kCoverStoppedText));
    if (run.exit_code != 0 || !is_regular(cover)) return fail(PreviewFailure::lasting, std::string(kCoverUndecodableText));
    return MediaPictureFile{*folder, cover};
}

}  // namespace thumbnails_detail

}  // namespace lumarko
