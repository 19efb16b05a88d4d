// render_preview_jpeg: chooses the picture a media file is shown by, then renders it.
#include <chrono>
#include <thread>

#include "catalogue/catalogue.h"
#include "import/import.h"
#include "platform/process.h"
#include "thumbnails/internal.h"

namespace lumarko {

using namespace thumbnails_detail;

namespace {

constexpr std::string_view kHeicText = "HEIC-Vorschauen benötigen derzeit macOS";
constexpr const char* kQuickLook = "/usr/bin/qlmanage";

bool extension_is_af(const std::filesystem::path& p) {
    const std::string text = p.native();
    auto ext = path_extension(text);
    return ext && ext->size() == 2 && (((*ext)[0] | 0x20) == 'a') && (((*ext)[1] | 0x20) == 'f');
}

class RemovedFolder {
public:
    explicit RemovedFolder(std::filesystem::path p) : path_(std::move(p)) {}
    RemovedFolder(const RemovedFolder&) = delete;
    ~RemovedFolder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The macOS thumbnail tool, asked for a picture of an Affinity document without sidecar.
std::expected<std::filesystem::path, std::string> quick_look_picture(const std::filesystem::path& source,
                                                                     std::uint32_t edge, const CancelFlag& cancel,
                                                                     const RemovedFolder& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder.path(), ec);
    if (ec) return std::unexpected(system_error_text(ec.value()));
    platform::ProcessCommand command;
    command.program = kQuickLook;
    command.args = {"-t", "-s", std::to_string(std::min<std::uint32_t>(edge, 1600)), "-o", folder.path().string(),
                    std::filesystem::absolute(source).string()};
    command.stdout_mode = platform::Stdio::null;
    command.stderr_mode = platform::Stdio::null;
    auto child = platform::Child::spawn(command);
    if (!child) return std::unexpected("Quick Look konnte nicht gestartet werden: " + child.error());
    for (;;) {
        if (cancelled(cancel)) {
            child->kill();
            (void)child->wait();
            return std::unexpected(std::string(kCancelledText));
        }
        auto polled = child->try_wait();
        if (!polled) return std::unexpected(polled.error());
        if (*polled) {
            if (**polled != 0) return std::unexpected("Quick Look konnte keine Medienvorschau erzeugen");
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::filesystem::directory_iterator it(folder.path(), ec), end;
    if (ec) return std::unexpected(system_error_text(ec.value()));
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        auto ext = it->path().extension().string();
        if (ext.size() == 4 && (ext[1] | 0x20) == 'p' && (ext[2] | 0x20) == 'n' && (ext[3] | 0x20) == 'g') return it->path();
    }
    return std::unexpected("Quick Look hat keine .af-Vorschau geliefert");
}

}  // namespace

std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> render_preview_jpeg(
    const std::filesystem::path& source, const std::filesystem::path& target, std::uint32_t edge,
    std::uint8_t quality, const CancelFlag& cancel) {
    if (cancelled(cancel)) return std::unexpected(std::string(kCancelledText));
    const std::string text = source.native();

    // Covers of audio files, frames of videos and the sidecar pictures of Affinity documents
    // come from their own steps; the rest is rendered from the file itself.
    std::filesystem::path picture_file = source;
    std::optional<RemovedFolder> temp;
    if (extension_is_af(source)) {
        temp.emplace(std::filesystem::temp_directory_path() / ("lumarko-quicklook-" + new_uuid_v4()));
        auto png = quick_look_picture(source, edge, cancel, *temp);
        if (!png) return std::unexpected(png.error());
        picture_file = *png;
    } else if (is_heic_path(text)) {
        return std::unexpected(std::string(kHeicText));
    }
    return render_picture_file(picture_file, source, target, edge, quality, cancel);
}

}  // namespace lumarko
