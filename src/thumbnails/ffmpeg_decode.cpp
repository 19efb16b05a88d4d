// Pictures that libvips cannot read (PSD composites, AVIF sequences, PICT): one FFmpeg run into a PNG in
// a temporary folder of its own, under a fixed limit and the cancel flag.
#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "media_tools/media_tools.h"
#include "platform/temp_folder.h"
#include "platform/process.h"
#include "thumbnails/internal.h"

namespace lumarko {

using namespace thumbnails_detail;

namespace {

// A folder below the system's temporary folder, removed with its content when dropped.
class TempFolder {
public:
    static std::expected<TempFolder, std::string> make() {
        auto folder = platform::make_private_temp_subfolder("lumarko-decode-");
        // On failure no object exists, so nothing is left to remove.
        if (!folder) return std::unexpected(folder.error());
        return TempFolder(*folder);
    }
    // A moved-from path has unspecified content, so it is cleared by hand: the empty path tells
    // the destructor that the folder now belongs to another object. Without this the temporary in
    // make() could remove the folder while the caller still uses it.
    TempFolder(TempFolder&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
    TempFolder(const TempFolder&) = delete;
    ~TempFolder() {
        // The error_code form keeps remove_all from throwing out of a destructor; a folder that
        // cannot be removed stays behind silently.
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    explicit TempFolder(std::filesystem::path p) : path_(std::move(p)) {}
    std::filesystem::path path_;
};

constexpr auto kPoll = std::chrono::milliseconds(40);
// The timeout text below spells out 20 seconds, so the two must change together.
constexpr auto kLimit = std::chrono::seconds(20);

}  // namespace

namespace thumbnails_detail {

platform::RunResult run_tool_within(platform::ProcessCommand command, const CancelFlag& cancel,
                                    std::chrono::nanoseconds budget, std::chrono::milliseconds poll) {
    command.stdout_mode = platform::Stdio::null;
    command.stderr_mode = platform::Stdio::null;
    platform::RunControl control;
    // A caller whose time is already used up may pass a negative rest; -5 ms becomes 0.
    control.budget = std::max(budget, std::chrono::nanoseconds{0});
    // A borrowed pointer, null when there is no flag; the caller's reference keeps the flag alive
    // during the run.
    control.cancel = cancel.get();
    control.poll = poll;
    return run_tool(std::move(command), control);
}

Previewed<Picture> decode_with_ffmpeg_checked(const std::filesystem::path& path, const CancelFlag& cancel,
                                              const std::string& label) {
    if (cancelled(cancel)) return preview_cancelled();
    // Lives until this function returns, so every exit below also removes the decoded PNG.
    auto folder = TempFolder::make();
    if (!folder) return preview_failure(PreviewFailure::lasting, folder.error());
    const std::filesystem::path output = folder->path() / "decoded.png";

    auto command = ffmpeg_tool_command("ffmpeg");
    if (!command) return preview_failure(PreviewFailure::tool_missing, command.error());
    // An absolute input path, so that a name like "-x" or "concat:…" is never read as an option.
    const std::filesystem::path input = std::filesystem::absolute(path);
    // Takes one frame of the first video stream; "-update 1" writes it to the plain file name
    // instead of expecting a numbered pattern, and "-nostdin" keeps FFmpeg from waiting for input.
    command->args = {"-hide_banner", "-loglevel", "error", "-nostdin", "-i", input.string(), "-map", "0:v:0",
                     "-frames:v", "1", "-threads", "1", "-update", "1", "-y", output.string()};
    command->stdout_mode = platform::Stdio::null;
    command->stderr_mode = platform::Stdio::null;

    auto run = run_tool_within(std::move(*command), cancel, kLimit, kPoll);
    // Has to come before the switch, since run.end describes only a child that did start.
    if (!run.started)
        return preview_failure(PreviewFailure::lasting, label + "-Vorschau konnte nicht gestartet werden: " + run.error);
    switch (run.end) {
        case platform::RunEnd::cancelled: return preview_cancelled();
        case platform::RunEnd::timed_out:
            return preview_failure(PreviewFailure::timed_out, label + "-Vorschau nach 20 Sekunden übersprungen");
        case platform::RunEnd::failed:
            return preview_failure(PreviewFailure::lasting, label + "-Vorschau konnte nicht geprüft werden: " + run.error);
        case platform::RunEnd::exited: break;
    }
    const int code = run.exit_code;

    std::error_code ec;
    // Exit code 0 alone is not enough: the file must exist too. With the error_code form a missing
    // file gives false, not an exception.
    if (code != 0 || !std::filesystem::is_regular_file(output, ec))
        return preview_failure(PreviewFailure::lasting, label + "-Vorschau konnte mit FFmpeg nicht erzeugt werden");
    auto opened = open_with_library(output);
    if (!opened) return preview_failure(PreviewFailure::lasting, opened.error());
    // The open is lazy, so the pixels must be in memory before the folder and its PNG go away.
    auto decoded = decode_to_memory(*opened, cancel);
    // A decode stopped by the flag comes back as a plain failure; testing the flag first reports
    // it as a cancel and not as a lasting error. A decode that finished is still returned.
    if (!decoded && cancelled(cancel)) return preview_cancelled();
    if (!decoded) return preview_failure(PreviewFailure::lasting, label + "-Vorschau nicht lesbar: " + decoded.error());
    return to_picture(*decoded);
}

}  // namespace thumbnails_detail

}  // namespace lumarko
