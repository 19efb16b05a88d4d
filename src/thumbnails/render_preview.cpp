// render_preview_jpeg: chooses the picture a media file is shown by, then renders it.
#include <chrono>

#include "catalogue/catalogue.h"
#include "media_tools/media_tools.h"
#include "platform/temp_folder.h"
#include "platform/process.h"
#include "thumbnails/internal.h"

namespace lumarko {

using namespace thumbnails_detail;

namespace {

constexpr const char* kQuickLook = "/usr/bin/qlmanage";

// Owns a temporary folder and deletes it with all its contents when it goes out of scope. Copying
// is forbidden because the first copy to die would delete the folder under the other. That also
// rules out moving, so the renderer below builds it in place with emplace.
class RemovedFolder {
public:
    explicit RemovedFolder(std::filesystem::path p) : path_(std::move(p)) {}
    RemovedFolder(const RemovedFolder&) = delete;
    ~RemovedFolder() {
        // The error_code overload reports file errors without throwing; an exception leaving a
        // destructor would end the program.
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// qlmanage at /usr/bin, asked for a picture of an Affinity document without sidecar; where it
// is not installed the start fails and that failure is the answer.
std::expected<std::filesystem::path, std::string> quick_look_picture(const std::filesystem::path& source,
                                                                     std::uint32_t edge, const CancelFlag& cancel,
                                                                     const RemovedFolder& folder) {
    std::error_code ec;
    // A folder that already exists is no error here, so the caller may have created it beforehand.
    std::filesystem::create_directories(folder.path(), ec);
    if (ec) return std::unexpected(system_error_text(ec.value()));
    platform::ProcessCommand command;
    command.program = kQuickLook;
    // The requested edge is capped: 512 stays 512, while 4000 becomes 1600. The source is made
    // absolute so that it begins with a slash and a name starting with "-" cannot be read as an
    // option.
    command.args = {"-t", "-s", std::to_string(std::min<std::uint32_t>(edge, 1600)), "-o", folder.path().string(),
                    std::filesystem::absolute(source).string()};
    command.stdout_mode = platform::Stdio::null;
    command.stderr_mode = platform::Stdio::null;
    platform::RunControl control;
    control.cancel = cancel.get();
    control.poll = std::chrono::milliseconds(50);
    auto run = platform::run_command(command, control);
    // The order matters: the exit code is looked at last, once the run is known to have started
    // and to have ended neither by cancellation nor by failure.
    if (!run.started) return std::unexpected("Quick Look konnte nicht gestartet werden: " + run.error);
    if (run.end == platform::RunEnd::cancelled) return std::unexpected(std::string(kCancelledText));
    if (run.end == platform::RunEnd::failed) return std::unexpected(run.error);
    if (run.exit_code != 0) return std::unexpected("Quick Look konnte keine Medienvorschau erzeugen");
    // The picture's name is not predicted; the first PNG found in the output folder is taken. The
    // folder should therefore hold nothing but this run's output.
    std::filesystem::directory_iterator it(folder.path(), ec), end;
    if (ec) return std::unexpected(system_error_text(ec.value()));
    for (; it != end; it.increment(ec)) {
        // A read error part-way ends the walk and gives the same answer as a folder without a PNG.
        if (ec) break;
        auto ext = it->path().extension().string();
        // The extension includes its dot, hence the length of four. Setting bit 0x20 folds upper
        // case to lower, so "P" (0x50) becomes "p" (0x70) and ".PNG" matches too.
        if (ext.size() == 4 && (ext[1] | 0x20) == 'p' && (ext[2] | 0x20) == 'n' && (ext[3] | 0x20) == 'g') return it->path();
    }
    return std::unexpected("Quick Look hat keine .af-Vorschau geliefert");
}

}  // namespace

std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> render_preview_jpeg(
    const std::filesystem::path& source, const std::filesystem::path& target, std::uint32_t edge,
    std::uint8_t quality, const CancelFlag& cancel) {
    return text_only(render_preview_jpeg_checked(source, target, edge, quality, cancel));
}

std::expected<std::pair<std::uint32_t, std::uint32_t>, PreviewError> render_preview_jpeg_detailed(
    const std::filesystem::path& source, const std::filesystem::path& target, std::uint32_t edge,
    std::uint8_t quality, const CancelFlag& cancel) {
    return render_preview_jpeg_checked(source, target, edge, quality, cancel);
}

// Picks one picture file, then hands it to the common renderer together with the original source.
// The sidecar test comes first, so an Affinity document that has one does not start Quick Look.
Previewed<MediaSize> thumbnails_detail::render_preview_jpeg_checked(const std::filesystem::path& source,
                                                                    const std::filesystem::path& target,
                                                                    std::uint32_t edge, std::uint8_t quality,
                                                                    const CancelFlag& cancel) {
    if (cancelled(cancel)) return preview_cancelled();
    const std::string text = source.native();

    // Covers of audio files, frames of videos and the sidecar pictures of Affinity documents
    // come from their own steps; the rest is rendered from the file itself.
    std::filesystem::path picture_file = source;
    // Declared outside the branches so that the folder outlives the render call that reads from
    // it, and is still removed on every return.
    std::optional<RemovedFolder> temp;
    const bool video = is_video_path(utf8_lossy(text));
    const auto extension = path_extension(text);
    if (auto sidecar = find_af_preview_source(source)) {
        picture_file = *sidecar;
    } else if (extension && is_valid_utf8(*extension) && is_audio_extension(*extension)) {
        auto cover = extract_album_cover_checked(source, edge, cancel);
        if (!cover) return std::unexpected(cover.error());
        temp.emplace(cover->folder);
        picture_file = cover->file;
    } else if (video) {
        auto frame = render_video_frame_checked(source, edge, cancel);
        if (!frame) return std::unexpected(frame.error());
        temp.emplace(frame->folder);
        picture_file = frame->file;
    } else if (is_af_path(source)) {
        auto folder = platform::make_private_temp_subfolder("lumarko-quicklook-");
        if (!folder) return preview_failure(PreviewFailure::lasting, folder.error());
        // Taken over before the tool runs, so a failed or cancelled run leaves no folder behind.
        temp.emplace(*folder);
        auto png = quick_look_picture(source, edge, cancel, *temp);
        // quick_look_picture reports failures as text alone, so the cancel flag is passed along
        // with it.
        if (!png) return helper_failure(cancel, png.error());
        picture_file = *png;
    }
    auto media = render_picture_file_checked(picture_file, source, target, edge, quality, cancel);
    if (!media) return media;
    // A video's own size, not that of the frame FFmpeg already scaled down.
    if (video)
        if (auto size = probe_video_dimensions(source)) return *size;
    // A video whose own size could not be probed also ends here, with the size the render
    // reported.
    return media;
}

}  // namespace lumarko
