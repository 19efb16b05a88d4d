// The child runs of media conversions and the background removal of unfinished outputs.
#include "conversion/conversion.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <mutex>
#include <thread>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/json/json.h"
#include "base/json/nesting.h"

namespace lumarko {

namespace {

constexpr auto poll_interval = std::chrono::milliseconds(20);
constexpr int removal_tries = 100;
constexpr auto removal_wait = std::chrono::milliseconds(100);

}  // namespace

std::string read_conversion_pipe(platform::Fd pipe) {
    return platform::read_to_end_capped(std::move(pipe), conversion_capture_limit);
}

std::string read_progress_pipe(platform::Fd pipe, const ConversionPosition& on_position) {
    constexpr std::string_view key = "out_time_us=";
    std::string kept, line;
    char buf[4096];
    for (;;) {
        auto got = platform::read_some(pipe.get(), buf, sizeof buf);
        if (!got || *got == 0) break;
        const std::string_view piece(buf, *got);
        if (kept.size() < conversion_capture_limit)
            kept.append(piece.substr(0, std::min(piece.size(), conversion_capture_limit - kept.size())));
        for (char c : piece) {
            if (c != '\n') {
                // A report line is short; anything longer is not one.
                if (line.size() < 256) line.push_back(c);
                continue;
            }
            if (line.starts_with(key)) {
                std::int64_t us = 0;
                const char* first = line.data() + key.size();
                const char* last = line.data() + line.size();
                auto [end, ec] = std::from_chars(first, last, us);
                // "N/A" before the first frame; a negative time before the output's start.
                if (ec == std::errc() && end == last && us >= 0) on_position(static_cast<double>(us) / 1e6);
            }
            line.clear();
        }
    }
    return kept;
}

double probed_media_duration(const std::filesystem::path& source) {
    auto probe = run_ffprobe_limited({"-v", "error", "-show_entries", "format=duration", "-of", "json"}, source,
                                     std::chrono::seconds(8), nullptr);
    if (!probe || probe->exit_code != 0 || jsonio::json_nesting_too_deep(probe->out)) return 0;
    try {
        return probe_json_duration(nlohmann::json::parse(probe->out)).value_or(0.0);
    } catch (const nlohmann::json::exception&) {
        return 0;
    }
}

std::string payload_json(const MediaConversionProgress& payload) { return payload_text(payload); }

std::expected<ConversionOutput, Failure<ConversionRunFailure>> run_conversion_process(platform::ProcessCommand command,
                                                                                      const CancelFlag& cancel,
                                                                                      ConversionPosition on_position) {
    auto stopped = [](std::string text) { return std::unexpected(Failure{ConversionRunFailure::cancelled, std::move(text)}); };
    if (auto stop = check_conversion_cancelled(cancel)) return stopped(std::move(*stop));
    command.stdout_mode = platform::Stdio::pipe;
    command.stderr_mode = platform::Stdio::pipe;
    platform::RunControl control;
    control.cancel = cancel.get();
    control.poll = poll_interval;
    control.stderr_limit = conversion_capture_limit;
    // A cancelled conversion answers at once; its child is stopped and reaped behind it.
    control.answer_cancel_at_once = true;
    auto out = std::make_shared<std::string>();
    // A cancelled run answers while its reader may still see the child's last lines; the caller's
    // position callback (and what it refers to) is only called until the run has answered.
    struct PositionGate {
        std::mutex m;
        bool open = true;
        ConversionPosition call;
    };
    auto gate = std::make_shared<PositionGate>();
    gate->call = std::move(on_position);
    const bool with_position = static_cast<bool>(gate->call);
    auto run = run_tool(std::move(command), control, [out, gate, with_position](platform::Fd fd) {
        if (!with_position) {
            *out = read_conversion_pipe(std::move(fd));
            return;
        }
        *out = read_progress_pipe(std::move(fd), [gate](double seconds) {
            std::lock_guard g(gate->m);
            if (gate->open) gate->call(seconds);
        });
    });
    {
        std::lock_guard g(gate->m);
        gate->open = false;
        gate->call = nullptr;
    }
    if (!run.started || run.end == platform::RunEnd::failed)
        return std::unexpected(Failure{ConversionRunFailure::failed, std::move(run.error)});
    if (run.end != platform::RunEnd::exited) return stopped(std::string(kConversionCancelledText));
    ConversionOutput result;
    result.exit_code = run.exit_code;
    result.out = std::move(*out);
    result.err = std::move(run.err);
    return result;
}

void remove_file_with_retries(const std::filesystem::path& path) {
    for (int attempt = 0; attempt < removal_tries; ++attempt) {
        if (::unlink(path.c_str()) == 0) return;
        if (errno == ENOENT || errno == ENOTDIR) return;  // counts as gone
        std::this_thread::sleep_for(removal_wait);
    }
}

namespace {

void start_or_run(BackgroundThreads& threads, std::move_only_function<void()> work) {
    try {
        threads.start(std::move(work));
        return;
    } catch (const std::system_error&) {
    }
    // No thread to be had (or the program is ending): start() left the work to us.
    work();
}

}  // namespace

void remove_file_in_background(BackgroundThreads& threads, std::filesystem::path path) {
    start_or_run(threads, [p = std::move(path)] { remove_file_with_retries(p); });
}

void remove_stopped_output_in_background(BackgroundThreads& threads, std::filesystem::path path,
                                         std::function<void()> done) {
    start_or_run(threads, [p = std::move(path), done = std::move(done)] {
        remove_file_with_retries(p);
        // A child stopped just as it started may still create its output while it shuts down;
        // once its grace is over it is gone for sure.
        const auto settled = std::chrono::steady_clock::now() + platform::kStopGrace + removal_wait * 5;
        while (std::chrono::steady_clock::now() < settled) {
            std::this_thread::sleep_for(removal_wait);
            if (::access(p.c_str(), F_OK) == 0) remove_file_with_retries(p);
        }
        if (done) done();
    });
}

}  // namespace lumarko
