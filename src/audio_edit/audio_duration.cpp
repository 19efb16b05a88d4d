// The two FFprobe duration probes of the audio side, each with its own time limit and texts.
#include <charconv>
#include <chrono>
#include <cmath>
#include <thread>

#include <fmt/format.h>

#include "base/text.h"
#include "audio_edit/audio_edit.h"
#include "sql/sqlite.h"
#include "media_tools/media_tools.h"

namespace lumarko {

namespace {

// Asks FFprobe for a file's length and turns the printed line into seconds. probe_audio_duration
// goes through run_with_watchdog and accepts only a finite value above 0. probe_track_duration
// drives run_tool itself, so it can answer a failed start, a cancel, a time-out and a bad exit
// code each in its own way, and returns the parsed number as it is. Both rely on parse_number and
// keep no state between calls.
constexpr std::string_view kNoAudioDuration = "Die Audiodauer konnte nicht ermittelt werden";
constexpr std::string_view kTrackDurationUnreadable = "Titeldauer konnte nicht gelesen werden";
constexpr std::string_view kTrackCancelled = "Audioblenden-Analyse abgebrochen";
constexpr int kTrackLimitSeconds = 30;

// Takes the whole text or nothing: 12.5 parses, while 12.5s and N/A give none. from_chars skips no
// leading blanks, so callers trim first, and it accepts inf and nan, which are left to the caller.
std::optional<double> parse_number(std::string_view s) {
    double v = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

// Output that is not valid UTF-8 counts as empty.
std::string strict_text(std::string bytes) { return check_utf8(bytes).valid ? bytes : std::string(); }

}  // namespace

std::expected<double, std::string> probe_audio_duration(const std::string& path, const CancelFlag& cancel) {
    auto cmd = ffmpeg_tool_command("ffprobe");
    if (!cmd) return std::unexpected(cmd.error());
    // nokey and noprint_wrappers reduce the output to the bare value, which parse_number needs.
    cmd->args = {"-v", "error", "-select_streams", "a:0", "-show_entries", "format=duration", "-of",
                 "default=noprint_wrappers=1:nokey=1", tool_path_argument(path)};
    auto out = run_with_watchdog<std::string>(std::move(*cmd), std::chrono::seconds(180), cancel, nullptr,
                                              collect_consumer(4096));
    if (!out) return std::unexpected(out.error());
    auto v = parse_number(trim_ascii(utf8_lossy(*out)));
    if (!v || !std::isfinite(*v) || *v <= 0) return std::unexpected(std::string(kNoAudioDuration));
    return *v;
}

std::expected<double, std::string> probe_track_duration(const std::string& path, const CancelFlag& cancel) {
    auto cmd = ffmpeg_tool_command("ffprobe");
    if (!cmd) return std::unexpected(cmd.error());
    cmd->args = {"-v", "error", "-show_entries", "format=duration", "-of", "default=noprint_wrappers=1:nokey=1",
                 tool_path_argument(path)};
    platform::RunControl control;
    control.budget = std::chrono::seconds(kTrackLimitSeconds);
    control.cancel = cancel.get();
    control.poll = std::chrono::milliseconds(100);
    control.stderr_limit = 1 << 20;
    // Shared with the reading callback, so the string lives as long as either side holds it.
    auto out = std::make_shared<std::string>();
    auto run = run_tool(std::move(*cmd), control,
                        [out](platform::Fd fd) { *out = platform::read_to_end_capped(std::move(fd), 1 << 20); });
    // The order matters: the exit code counts only once a failed start, a cancel, a time-out and a
    // failed run are ruled out.
    if (!run.started) return std::unexpected(fmt::format("{}: {}", kTrackDurationUnreadable, run.error));
    if (run.end == platform::RunEnd::cancelled) return std::unexpected(std::string(kTrackCancelled));
    if (run.end == platform::RunEnd::timed_out)
        return std::unexpected(fmt::format("Titeldauer nach {} Sekunden übersprungen", kTrackLimitSeconds));
    if (run.end == platform::RunEnd::failed) return std::unexpected(run.error);
    const int code = run.exit_code;
    std::string err = std::move(run.err);
    if (code != 0)
        return std::unexpected(fmt::format("{}: {}", kTrackDurationUnreadable, ffmpeg_error_text(err)));
    // Invalid UTF-8 becomes empty text here, fails to parse and ends in the same error as a
    // missing number.
    auto v = parse_number(trim_ascii(strict_text(std::move(*out))));
    if (!v) return std::unexpected(std::string(kTrackDurationUnreadable));
    return *v;
}

}  // namespace lumarko
