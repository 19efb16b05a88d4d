// The two FFprobe duration probes of the audio side, each with its own time limit and texts.
#include <charconv>
#include <chrono>
#include <cmath>
#include <thread>

#include <fmt/format.h>

#include "base/text.h"
#include "audio_edit/audio_edit.h"
#include "catalogue/sqlite.h"
#include "video_edit/video_edit.h"

namespace lumarko {

namespace {

constexpr std::string_view kNoAudioDuration = "Die Audiodauer konnte nicht ermittelt werden";
constexpr std::string_view kTrackDurationUnreadable = "Titeldauer konnte nicht gelesen werden";
constexpr std::string_view kTrackCancelled = "Audioblenden-Analyse abgebrochen";
constexpr int kTrackLimitSeconds = 30;

std::optional<double> parse_number(std::string_view s) {
    double v = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

// Output that is not valid UTF-8 counts as empty.
std::string strict_text(std::string bytes) { return check_utf8(bytes).valid ? bytes : std::string(); }

}  // namespace

std::expected<double, std::string> probe_audio_duration(const std::string& path) {
    auto cmd = ffmpeg_tool_command("ffprobe");
    if (!cmd) return std::unexpected(cmd.error());
    cmd->args = {"-v", "error", "-select_streams", "a:0", "-show_entries", "format=duration", "-of",
                 "default=noprint_wrappers=1:nokey=1", tool_path_argument(path)};
    auto out = run_with_watchdog<std::string>(std::move(*cmd), std::chrono::seconds(180), nullptr, nullptr,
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
    auto spawned = platform::Child::spawn(*cmd);
    if (!spawned) return std::unexpected(fmt::format("{}: {}", kTrackDurationUnreadable, spawned.error()));
    platform::Child& child = *spawned;
    // Both pipes are drained while the child runs.
    std::string out, err;
    std::thread out_reader([&out, fd = child.take_stdout()]() mutable { out = platform::read_to_end_capped(std::move(fd), 1 << 20); });
    std::thread err_reader([&err, fd = child.take_stderr()]() mutable { err = platform::read_to_end_capped(std::move(fd), 1 << 20); });
    auto finish = [&]() {
        out_reader.join();
        err_reader.join();
    };
    auto stop = [&](std::string text) -> std::expected<double, std::string> {
        child.kill();
        (void)child.wait();
        finish();
        return std::unexpected(std::move(text));
    };
    const auto start = std::chrono::steady_clock::now();
    int code = 0;
    for (;;) {
        if (cancel && cancel->load()) return stop(std::string(kTrackCancelled));
        if (std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count() >
            kTrackLimitSeconds - 1)
            return stop(fmt::format("Titeldauer nach {} Sekunden übersprungen", kTrackLimitSeconds));
        auto status = child.try_wait();
        if (!status) return stop(status.error());
        if (*status) {
            code = **status;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    finish();
    if (code != 0)
        return std::unexpected(fmt::format("{}: {}", kTrackDurationUnreadable, trim_ascii(strict_text(std::move(err)))));
    auto v = parse_number(trim_ascii(strict_text(std::move(out))));
    if (!v) return std::unexpected(std::string(kTrackDurationUnreadable));
    return *v;
}

}  // namespace lumarko
