// A saved video frame: the picture's bytes checked against the chosen format and written
// unchanged beside the video under the video's name and the frame number, never over a file.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/text.h"
#include "video_edit/internal.h"
#include "video_edit/video_edit.h"

namespace fs = std::filesystem;

namespace lumarko {

namespace {

// Turns one video frame into an image file next to its video. The bytes come either from
// check_snapshot_image, which decodes and verifies a picture handed in as base64, or from
// extract_snapshot_frame, which has FFmpeg decode the frame from the video. Neither calls
// write_snapshot_file: the caller passes the bytes on, and the writer checks neither them nor the
// extension. The functions share no state, and failures come back as German message texts.
constexpr std::size_t kMaxSnapshotBytes = 33554432;
constexpr int kMaxNameCounter = 9999;

// "other" marks a recognised image type that can't be saved, so the user reads about a format
// mismatch rather than unknown data.
enum class Signature { none, jpeg, png, other };

Signature signature_of(std::string_view b) {
    auto starts = [&](std::string_view s) { return b.substr(0, s.size()) == s; };
    if (starts("\xFF\xD8\xFF")) return Signature::jpeg;
    if (starts("\x89PNG\r\n\x1A\n")) return Signature::png;
    // The two TIFF marks contain a zero byte, so their length is given explicitly; as plain
    // literals they would end there and "MM" alone would match.
    if (starts("GIF87a") || starts("GIF89a") || starts("BM") || starts(std::string_view("II*\0", 4)) ||
        starts(std::string_view("MM\0*", 4)) || (starts("RIFF") && b.substr(8, 4) == "WEBP"))
        return Signature::other;
    return Signature::none;
}

// The fallback covers names that are not valid UTF-8, which a Linux file name may be.
std::string snapshot_stem(const fs::path& video) {
    std::string stem = video.stem().string();
    if (stem.empty() || !check_utf8(stem).valid) return "Video";
    return stem;
}

std::string save_failed(std::string_view why) { return fmt::format("Snapshot konnte nicht gespeichert werden: {}", why); }

}  // namespace

std::expected<std::string, std::string> check_snapshot_image(std::string_view image_base64,
                                                             std::string_view snapshot_format) {
    auto bytes = decode_base64(image_base64);
    if (!bytes) return std::unexpected(std::string("Das Videobild enthält keine gültigen Bilddaten"));
    // The limit applies to the decoded bytes; exactly 32 MiB still passes.
    if (bytes->size() > kMaxSnapshotBytes) return std::unexpected(std::string("Das Videobild ist zu groß"));
    Signature sig = signature_of(*bytes);
    if (sig == Signature::none) return std::unexpected(std::string("Das Videobild enthält kein bekanntes Bildformat"));
    if (snapshot_format != "jpg" && snapshot_format != "png")
        return std::unexpected(std::string("Unbekanntes Snapshot-Format"));
    if (sig != (snapshot_format == "jpg" ? Signature::jpeg : Signature::png))
        return std::unexpected(std::string("Das Videobild entspricht nicht dem gewählten Format"));
    return std::move(*bytes);
}

std::expected<fs::path, std::string> write_snapshot_file(const fs::path& video, std::string_view bytes,
                                                         std::string_view extension, std::uint64_t frame_number) {
    // A bare name such as "clip.mp4" is refused, as it names no folder to write into.
    if (!video.has_parent_path()) return std::unexpected(std::string("Videoordner konnte nicht bestimmt werden"));
    fs::path folder = video.parent_path();
    // Six digits are a minimum: frame 42 of "clip.mp4" gives "clip.000042", while frame 1234567
    // keeps all seven.
    std::string base = fmt::format("{}.{:06}", snapshot_stem(video), frame_number);
    for (int counter = 0; counter <= kMaxNameCounter; ++counter) {
        std::string name = counter == 0 ? fmt::format("{}.{}", base, extension)
                                        : fmt::format("{}-{}.{}", base, counter, extension);
        fs::path target = folder / name;
        // Create-new, so two saves of one frame never share a name and no file is overwritten.
        int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            // Only a taken name moves on to the next counter; another error, such as a missing
            // permission, would just repeat.
            if (errno == EEXIST) continue;
            return std::unexpected(save_failed(io_error_text_media(std::error_code(errno, std::system_category()))));
        }
        std::size_t done = 0;
        // write may accept only part of the data, so the loop continues from the bytes already
        // stored.
        while (done < bytes.size()) {
            ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // The error is captured first because close and unlink can overwrite errno; a
                // write of 0 bytes sets none, hence EIO.
                std::error_code ec(n < 0 ? errno : EIO, std::system_category());
                ::close(fd);
                ::unlink(target.c_str());
                return std::unexpected(save_failed(io_error_text_media(ec)));
            }
            done += static_cast<std::size_t>(n);
        }
        // Some file systems report a failed write only at close, so the file counts as saved only
        // after this succeeds.
        if (::close(fd) != 0) {
            std::error_code ec(errno, std::system_category());
            ::unlink(target.c_str());
            return std::unexpected(save_failed(io_error_text_media(ec)));
        }
        return target;
    }
    return std::unexpected(std::string("Kein freier Snapshot-Dateiname gefunden"));
}

std::expected<std::string, std::string> extract_snapshot_frame(const fs::path& video, const ShownFrame& frame,
                                                               std::string_view snapshot_format, int jpeg_quality) {
    if (snapshot_format != "jpg" && snapshot_format != "png")
        return std::unexpected(std::string("Unbekanntes Snapshot-Format"));
    auto cmd = ffmpeg_tool_command("ffmpeg");
    if (!cmd) return std::unexpected(cmd.error());
    // Half a frame early: the exact seek then hands over this frame and never its neighbour.
    const double seek = std::max(frame.time - frame.duration / 2, 0.0);
    // With "-ss" before "-i" FFmpeg seeks in the input; a 0.04 s frame at 2.00 s gives 1.98. The
    // capital V skips cover pictures.
    cmd->args = {"-v", "error", "-nostdin", "-threads", "1", "-ss", seconds_argument(seek, 6), "-i",
                 tool_path_argument(video), "-map", "0:V:0", "-an", "-sn", "-dn", "-frames:v", "1",
                 "-fps_mode", "passthrough", "-f", "image2pipe"};
    if (snapshot_format == "png") {
        cmd->args.insert(cmd->args.end(), {"-c:v", "png", "-pix_fmt", "rgb24", "pipe:1"});
    } else {
        // FFmpeg's JPEG scale runs from 2 (best) to 31.
        const int q = std::clamp(static_cast<int>(std::lround(2 + (100 - std::clamp(jpeg_quality, 1, 100)) * 0.29)), 2, 31);
        // Quality 100 gives 2, 90 gives 4.9 and so 5, and 1 gives 30.71 and so 31.
        cmd->args.insert(cmd->args.end(), {"-c:v", "mjpeg", "-pix_fmt", "yuvj420p", "-q:v", std::to_string(q), "pipe:1"});
    }
    auto bytes = run_with_watchdog<std::string>(std::move(*cmd), std::chrono::seconds(60), nullptr, nullptr,
                                                collect_consumer(kMaxSnapshotBytes));
    if (!bytes) return std::unexpected(bytes.error());
    // A run can succeed without delivering a frame, for instance when the seek lies past the end,
    // so empty output is an error here.
    if (bytes->empty()) return std::unexpected(std::string("Videobild ist noch nicht geladen"));
    return std::move(*bytes);
}

}  // namespace lumarko
