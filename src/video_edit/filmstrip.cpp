// The filmstrip of the video editor: preview frames of a stretch of the video (eight default
// times or up to 32 given ones) as JPEG data URLs.
#include <cmath>

#include "catalogue/catalogue.h"
#include "editor_data/editor_data.h"
#include "video_edit/internal.h"
#include "video_edit/video_edit.h"

namespace fs = std::filesystem;

namespace lumarko {

namespace {

constexpr std::size_t kMaxTimes = 32;
constexpr std::size_t kDefaultTimes = 8;
constexpr std::string_view kBadRange = "Ungültiger Filmausschnitt";
constexpr std::string_view kBadTimes = "Ungültige Vorschauzeiten";

}  // namespace

std::expected<std::vector<std::string>, std::string> video_filmstrip_for_asset(
    MediaCaches& caches, const ServerPackageFetch& fetch, const fs::path& catalog_file, const fs::path& data_dir,
    const fs::path& editor_root, std::int64_t asset_id, double start, double end,
    const std::optional<std::vector<double>>& given) {
    auto path = video_internal::load_asset_path(catalog_file, asset_id);
    if (!path) return std::unexpected(path.error());
    if (!is_video_path(*path)) return std::unexpected(std::string(video_internal::kNotAVideo));
    if (!std::isfinite(start) || !std::isfinite(end) || start < 0 || !(start < end))
        return std::unexpected(std::string(kBadRange));
    std::vector<double> times = given ? *given : compute_filmstrip_times(start, end, 0, kDefaultTimes);
    if (times.size() > kMaxTimes) return std::unexpected(std::string(kBadTimes));
    for (double t : times)
        if (!std::isfinite(t) || t < 0 || t > end) return std::unexpected(std::string(kBadTimes));
    auto entry = editor_data_key(editor_root, *path);
    if (!entry) return std::unexpected(entry.error());
    // An unreachable file server must not cost the strip: missing frames are made here.
    if (!preview_frames_cached(entry->folder, times)) (void)fetch_server_editor_package(fetch, data_dir, *path, editor_root);
    std::vector<std::string> urls;
    urls.reserve(times.size());
    for (double t : times) {
        auto url = load_video_frame_data_url(caches, *path, t, editor_root, nullptr);
        if (!url) return std::unexpected(url.error());
        urls.push_back(std::move(*url));
    }
    return urls;
}

}  // namespace lumarko
