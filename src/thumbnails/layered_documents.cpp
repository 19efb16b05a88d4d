// Pictures of layered documents: the sidecar or snapshot beside an Affinity document, and the
// PSD thumbnail and viewer preview made together in one FFmpeg run.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <thread>

#include "catalogue/catalogue.h"
#include "media_tools/media_tools.h"
#include "thumbnails/internal.h"

namespace lumarko {

using namespace thumbnails_detail;
namespace fs = std::filesystem;

namespace {

// The order is the preference: where several sidecars exist, the first extension in this list
// wins.
constexpr std::array<std::string_view, 6> kSidecarExtensions = {"png", "tiff", "tif", "jpeg", "jpg", "webp"};

// Missing or unreadable paths answer false instead of throwing.
bool regular_following_links(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// Big-endian, as PSD stores its numbers: 00 00 0B B8 gives 3000. Each shifted byte is widened to
// unsigned first, so a high first byte is not shifted into the sign bit of an int.
std::uint32_t be32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

void remove_quietly(const fs::path& p) {
    std::error_code ignored;
    fs::remove(p, ignored);
}

}  // namespace

bool is_af_path(const fs::path& path) {
    const std::string text = path.native();
    auto ext = path_extension(text);
    // Setting bit 0x20 turns ASCII capitals into small letters, so "AF" and "Af" match as well.
    // The size test comes first and guards both index accesses.
    return ext && ext->size() == 2 && (((*ext)[0] | 0x20) == 'a') && (((*ext)[1] | 0x20) == 'f');
}

std::optional<fs::path> find_latest_af_snapshot(const fs::path& document) {
    const std::string stem = document.stem().native();
    if (!is_valid_utf8(stem)) return std::nullopt;
    const fs::path folder = document.parent_path();
    // A bare file name has no parent path; it gets no snapshot rather than a search of the working
    // directory.
    if (folder.empty()) return std::nullopt;
    // For "plan.af" the prefix is "plan_", which matches names such as "plan_12.af.jpg".
    auto best = pick_latest_af_snapshot(folder, stem + "_", std::nullopt);
    // Number 0 is no snapshot; any real one outranks it.
    if (!best || best->number == 0) return std::nullopt;
    return best->path;
}

std::optional<fs::path> find_af_preview_source(const fs::path& document) {
    if (!is_af_path(document)) return std::nullopt;
    // A snapshot outranks every sidecar, whatever the age of the files.
    if (auto snapshot = find_latest_af_snapshot(document)) return snapshot;
    for (std::string_view ext : kSidecarExtensions) {
        // First the extension added to the full name, as in "plan.af.png".
        fs::path candidate(document.native() + "." + std::string(ext));
        if (regular_following_links(candidate)) return candidate;
    }
    for (std::string_view ext : kSidecarExtensions) {
        fs::path candidate = document;
        // Then the extension in place of the document's own, as in "plan.png". This runs as a
        // second loop, so that any "plan.af.*" match comes before all "plan.*" matches.
        candidate.replace_extension(std::string(ext));
        if (regular_following_links(candidate)) return candidate;
    }
    return std::nullopt;
}

namespace thumbnails_detail {

std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> read_psd_header_size(const fs::path& psd) {
    const int fd = ::open(psd.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(system_error_text(errno));
    unsigned char header[26];
    std::size_t got = 0;
    // read() may deliver fewer bytes than asked for, so it is repeated until all 26 are there.
    while (got < sizeof header) {
        const ssize_t n = ::read(fd, header + got, sizeof header - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Kept before close() can change errno; 0 stands for the end of the file, which sets
            // no error number.
            const int err = n < 0 ? errno : 0;
            ::close(fd);
            // A file that ends early is "failed to fill whole buffer", the system's own word for it.
            return std::unexpected(err ? system_error_text(err) : std::string("failed to fill whole buffer"));
        }
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // Bytes 4 and 5 hold the version, high byte first. Only version 1 passes; the large-document
    // form with version 2 is refused.
    if (std::string_view(reinterpret_cast<const char*>(header), 4) != "8BPS" || header[4] != 0 || header[5] != 1)
        return std::unexpected(std::string("Kein gültiger PSD-Dateikopf"));
    // The header stores height before width, while the result is returned width first.
    const std::uint32_t height = be32(header + 14);
    const std::uint32_t width = be32(header + 18);
    if (width == 0 || height == 0) return std::unexpected(std::string("PSD enthält keine gültigen Bildabmessungen"));
    return std::pair{width, height};
}

Previewed<MediaSize> render_psd_previews_within(const fs::path& psd, const fs::path& thumbnail_target,
                                                const fs::path& preview_target, const CancelFlag& cancel,
                                                std::chrono::milliseconds limit) {
    if (cancelled(cancel)) return preview_cancelled();
    // Read before FFmpeg starts: a file with a bad header fails without a child process, and this
    // size is the answer after a successful run.
    auto size = read_psd_header_size(psd);
    if (!size) return preview_failure(PreviewFailure::lasting, size.error());
    auto command = ffmpeg_tool_command("ffmpeg");
    if (!command) return preview_failure(PreviewFailure::tool_missing, command.error());
    // The document is decoded once and split into two scaled outputs. min() with the input size
    // prevents enlarging: 3000 × 1500 gives 640 × 320 and 2400 × 1200, while 500 × 300 keeps its
    // size in both. Each "-map" opens the options of one output, so the order of the arguments
    // matters.
    command->args = {"-hide_banner", "-loglevel", "error", "-nostdin", "-threads", "1", "-i", tool_path_argument(psd),
                     "-filter_complex_threads", "1", "-filter_complex",
                     "[0:v:0]split=2[t][v];"
                     "[t]scale=w='min(640,iw)':h='min(640,ih)':force_original_aspect_ratio=decrease,setsar=1[thumb];"
                     "[v]scale=w='min(2400,iw)':h='min(2400,ih)':force_original_aspect_ratio=decrease,setsar=1[viewer]",
                     "-map", "[thumb]", "-frames:v", "1", "-c:v", "mjpeg", "-pix_fmt", "yuvj444p", "-q:v", "4",
                     "-threads", "1", "-update", "1", "-y", thumbnail_target.string(),
                     "-map", "[viewer]", "-frames:v", "1", "-c:v", "mjpeg", "-pix_fmt", "yuvj444p", "-q:v", "2",
                     "-threads", "1", "-update", "1", "-y", preview_target.string()};
    command->stdout_mode = platform::Stdio::null;
    command->stderr_mode = platform::Stdio::null;
    // For failures after the child has started: either file may exist by then, perhaps incomplete,
    // so both are removed and callers never find half a pair. Files from an earlier run at these
    // paths go too.
    auto fail = [&](PreviewError error) -> Previewed<MediaSize> {
        remove_quietly(thumbnail_target);
        remove_quietly(preview_target);
        return std::unexpected(std::move(error));
    };
    auto run = run_tool_within(std::move(*command), cancel, limit, std::chrono::milliseconds(20));
    // Nothing has been written yet, so this returns without touching the targets.
    if (!run.started)
        return preview_failure(PreviewFailure::lasting, "PSD-Vorschauerzeugung konnte nicht gestartet werden: " + run.error);
    switch (run.end) {
        case platform::RunEnd::cancelled: return fail({PreviewFailure::cancelled, "PSD-Vorschauerzeugung abgebrochen"});
        case platform::RunEnd::timed_out:
            // The text names the 60 seconds that render_psd_previews passes as its limit; change
            // both together.
            return fail({PreviewFailure::timed_out, "PSD-Vorschauerzeugung nach 60 Sekunden übersprungen"});
        case platform::RunEnd::failed: return fail({PreviewFailure::lasting, run.error});
        case platform::RunEnd::exited: break;
    }
    // Both files must exist besides exit code 0. The answer is the document's own size, not that
    // of a preview.
    if (run.exit_code == 0 && regular_following_links(thumbnail_target) && regular_following_links(preview_target))
        return *size;
    return fail({PreviewFailure::lasting, "PSD-Vorschauen konnten mit FFmpeg nicht erzeugt werden"});
}

}  // namespace thumbnails_detail

std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> render_psd_previews(
    const fs::path& psd, const fs::path& thumbnail_target, const fs::path& preview_target, const CancelFlag& cancel) {
    // The kind of failure is dropped here; callers of this form see a cancel or timeout only as
    // text.
    return text_only(render_psd_previews_within(psd, thumbnail_target, preview_target, cancel, std::chrono::seconds(60)));
}

}  // namespace lumarko
