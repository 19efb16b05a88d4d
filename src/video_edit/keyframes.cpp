// Key frames and cut points: one FFprobe packet scan per video version, kept in the process-wide
// cache and in "cutpoints.bin" of the video's editor-data entry.
#include <algorithm>
#include <cmath>

#include "catalogue/catalogue.h"
#include "video_edit/internal.h"
#include "video_edit/video_edit.h"

namespace fs = std::filesystem;

namespace lumarko {

namespace {

// Cut points less than a microsecond apart count as the same point.
constexpr double kCutPointGap = 0.000001;

// The state of the file that scan results are stored and looked up under.
struct FileStamp {
    std::uint64_t size = 0;
    fs::file_time_type modified;
};

std::expected<FileStamp, std::string> keyframes_stamp_of(const fs::path& path) {
    std::error_code ec;
    FileStamp s;
    s.size = fs::file_size(path, ec);
    if (!ec) s.modified = fs::last_write_time(path, ec);
    if (ec) return std::unexpected(platform::os_error_text(ec.value()));
    return s;
}

}  // namespace

// Turns key-frame times in any order into ascending cut points from 0 to the duration: {4, 2, 10}
// with duration 10 becomes {0, 2, 4, 10}.
std::vector<double> finish_cut_points(std::vector<double> keyframes, double duration) {
    // The start is a cut point even if the first key frame comes later; a key frame already at 0
    // is merged by the gap test below.
    keyframes.push_back(0);
    std::sort(keyframes.begin(), keyframes.end());
    std::vector<double> kept;
    kept.reserve(keyframes.size() + 1);
    for (double t : keyframes) {
        if (!(t < duration)) continue;
        // The list is sorted, so comparing with the last kept point is enough to find repeats.
        if (!kept.empty() && std::abs(t - kept.back()) < kCutPointGap) continue;
        kept.push_back(t);
    }
    // The duration always closes the list; a key frame just before it gives way.
    while (kept.size() > 1 && std::abs(duration - kept.back()) < kCutPointGap) kept.pop_back();
    // The loop above leaves at least one entry, so a tiny positive duration keeps its 0. A
    // duration of 0 keeps nothing before this line and yields just {0}.
    kept.push_back(duration);
    return kept;
}

std::expected<std::vector<double>, std::string> scan_keyframes(MediaCaches& caches, const fs::path& path,
                                                               double duration, double start_time,
                                                               const CancelFlag& cancel) {
    // Read before the scan, and the results are remembered under this stamp. If the file changes
    // while it is scanned, they stay tied to the earlier state.
    auto stamp = keyframes_stamp_of(path);
    if (!stamp) return std::unexpected(stamp.error());
    if (auto cached = cached_cut_points(caches, path, stamp->size, stamp->modified)) return std::move(*cached);

    auto cmd = ffmpeg_tool_command("ffprobe");
    if (!cmd) return std::unexpected(cmd.error());
    // Lists packets rather than frames, so nothing has to be decoded. The consumer needs the time
    // as the first field and looks for the K flag in the line.
    cmd->args = {"-v", "error", "-select_streams", "V:0", "-show_packets", "-show_entries", "packet=pts_time,flags",
                 "-of", "csv=p=0", tool_path_argument(path)};
    cmd->nice = kEditorAnalysisNice;
    // Shared by both sides: the consumer stamps it for every line and the runner reads it to tell
    // a slow scan from a stalled one.
    auto watchdog = std::make_shared<DataWatchdog>();
    auto listing = run_with_watchdog<KeyframeListing>(std::move(*cmd), media_run_time_budget(duration), cancel,
                                                      watchdog, keyframe_listing_consumer(watchdog, start_time, duration));
    if (!listing) return std::unexpected(listing.error());
    // Has to come before finish_cut_points, which would turn an empty list into 0 and the duration
    // and make it look like a usable result.
    if (listing->times.empty())
        return std::unexpected(std::string("Keine sicheren Schnittpunkte gefunden. Bitte Neucodierung einschalten."));
    // last_time covers all packets inside the window, not just key frames, so it can lie after the
    // last cut point.
    if (listing->last_time)
        remember_last_frame_time(caches, {path, stamp->size, stamp->modified, *listing->last_time});
    auto cut_points = finish_cut_points(std::move(listing->times), duration);
    remember_cut_points(caches, {path, stamp->size, stamp->modified, cut_points});
    return cut_points;
}

// The stored cut points are preferred; a scan runs only when read_cutpoints returns none, and its
// result is then written to the entry.
std::expected<std::vector<double>, std::string> load_or_build_cutpoints(MediaCaches& caches, const fs::path& path,
                                                                        const VideoEditInfo& info,
                                                                        const fs::path& editor_root,
                                                                        const CancelFlag& cancel) {
    auto entry = editor_data_key(editor_root, path);
    if (!entry) return std::unexpected(entry.error());
    if (auto stored = read_cutpoints(*entry, info.duration)) {
        auto stamp = keyframes_stamp_of(path);
        if (!stamp) return std::unexpected(stamp.error());
        // Puts the stored list into the process-wide cache as well, under the file's present
        // state, so scan_keyframes can find it without a probe.
        remember_cut_points(caches, {path, stamp->size, stamp->modified, *stored});
        return std::move(*stored);
    }
    auto cut_points = scan_keyframes(caches, path, info.duration, info.start_time, cancel);
    if (!cut_points) return cut_points;
    // A cancel that came after the scan still discards it: the page has given up on the answer.
    if (cancel && cancel->load()) return std::unexpected(std::string(kConversionCancelledText));
    // Placed after the cancel check, so a cancelled request leaves nothing in the entry, though
    // the scan has already filled the memory cache. A failed write fails the whole call.
    if (auto written = write_cutpoints(*entry, *cut_points); !written) return std::unexpected(written.error());
    return cut_points;
}

std::expected<std::vector<double>, std::string> video_keyframes_for_asset(MediaCaches& caches,
                                                                          const fs::path& catalog_file,
                                                                          const fs::path& editor_root,
                                                                          std::int64_t asset_id,
                                                                          const CancelFlag& cancel) {
    auto path = video_internal::load_asset_path(catalog_file, asset_id);
    if (!path) return std::unexpected(path.error());
    // Refused before an entry key is built or a tool is started.
    if (!is_video_path(*path)) return std::unexpected(std::string(video_internal::kNotAVideo));
    auto entry = editor_data_key(editor_root, *path);
    if (!entry) return std::unexpected(entry.error());
    std::optional<VideoEditInfo> info = video_internal::read_video_info(*entry);
    // Without stored facts the file is probed for its duration and start time, which the scan
    // needs as its window. The probed facts are not written back here.
    if (!info) {
        auto probed = probe_video_edit_info(*path, nullptr);
        if (!probed) return std::unexpected(probed.error());
        info = std::move(*probed);
    }
    return load_or_build_cutpoints(caches, *path, *info, editor_root, cancel);
}

}  // namespace lumarko
