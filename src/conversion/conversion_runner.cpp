// The worker threads of media conversions: pipe readers, the reaper of a stopped child and the
// background removal of unfinished outputs.
#include "conversion/conversion.h"

#include <cerrno>
#include <future>
#include <thread>
#include <unistd.h>

namespace lumarko {

namespace {

constexpr auto poll_interval = std::chrono::milliseconds(20);
constexpr int removal_tries = 100;
constexpr auto removal_wait = std::chrono::milliseconds(100);

// Waits for the terminated child and both readers, then drops everything. Nothing waits for it.
void reap_stopped_conversion(platform::Child child, std::future<std::string> out, std::future<std::string> err) {
    (void)child.wait();
    out.wait();
    err.wait();
}

std::future<std::string> start_reader(platform::Fd pipe) {
    std::packaged_task<std::string(platform::Fd)> task(read_conversion_pipe);
    auto fut = task.get_future();
    std::thread(std::move(task), std::move(pipe)).detach();
    return fut;
}

}  // namespace

std::string read_conversion_pipe(platform::Fd pipe) {
    return platform::read_to_end_capped(std::move(pipe), conversion_capture_limit);
}

std::expected<ConversionOutput, std::string> run_conversion_process(platform::ProcessCommand command,
                                                                    const CancelFlag& cancel) {
    if (auto stop = check_conversion_cancelled(cancel)) return std::unexpected(*stop);
    command.stdout_mode = platform::Stdio::pipe;
    command.stderr_mode = platform::Stdio::pipe;
    auto spawned = platform::Child::spawn(command);
    if (!spawned) return std::unexpected(spawned.error());
    platform::Child child = std::move(*spawned);
    auto out = start_reader(child.take_stdout());
    auto err = start_reader(child.take_stderr());

    for (;;) {
        if (auto stop = check_conversion_cancelled(cancel)) {
            child.kill();
            std::thread(reap_stopped_conversion, std::move(child), std::move(out), std::move(err)).detach();
            return std::unexpected(*stop);
        }
        auto status = child.try_wait();
        if (!status) {
            child.kill();
            std::thread([c = std::move(child)]() mutable { (void)c.wait(); }).detach();
            return std::unexpected(status.error());
        }
        if (*status) {
            ConversionOutput result;
            result.exit_code = **status;
            result.out = out.get();
            result.err = err.get();
            return result;
        }
        std::this_thread::sleep_for(poll_interval);
    }
}

void remove_file_with_retries(const std::filesystem::path& path) {
    for (int attempt = 0; attempt < removal_tries; ++attempt) {
        if (::unlink(path.c_str()) == 0) return;
        if (errno == ENOENT || errno == ENOTDIR) return;  // counts as gone
        std::this_thread::sleep_for(removal_wait);
    }
}

void remove_file_in_background(std::filesystem::path path) {
    std::thread([p = std::move(path)] { remove_file_with_retries(p); }).detach();
}

}  // namespace lumarko
