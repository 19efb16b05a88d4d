// Stepping one frame forward or back by the video's own time stamps: one FFprobe listing of a
// window around the current time, kept in a small process-wide cache for the steps after it.
#include <algorithm>
#include <cmath>
#include <limits>
#include <list>

#include "video_edit/internal.h"
#include "video_edit/video_edit.h"

namespace fs = std::filesystem;

namespace lumarko {

namespace {

// Slack of 2 ms between a caller's clock and the stored times: a frame at 1.0015 counts as the one
// at 1.0, so a step forward from 1.0 goes past it.
constexpr double kTolerance = 0.002;
constexpr double kWindowSeconds = 3;
constexpr std::size_t kFrameStepCacheEntries = 32;
// A longer listing still answers its own step but is not kept.
constexpr std::size_t kMaxCachedTimes = 100000;
constexpr std::string_view kInvalidStep = "Ungültiger Einzelbildschritt";

// One probed window of one file. A path may have several entries for different windows; size and
// modified tell whether the listing still fits the file.
struct StepEntry {
    fs::path path;
    std::vector<double> times;  // ascending, repeats allowed
    std::uint64_t size = 0;
    fs::file_time_type modified;
};

// The media caches' frame listings, in the order of use, the most recent last. The lock is
// held only while the list is searched or extended, never during a probe.
struct FrameSteps {
    std::mutex mutex;
    std::list<StepEntry> entries;
};

struct Stamp {
    std::uint64_t size = 0;
    fs::file_time_type modified;
};

std::expected<Stamp, std::string> stamp_of(const fs::path& path) {
    std::error_code ec;
    Stamp s;
    s.size = fs::file_size(path, ec);
    // Asked only if the size was read, so ec still holds the first failure when it is reported.
    if (!ec) s.modified = fs::last_write_time(path, ec);
    if (ec) return std::unexpected(io_error_text_media(ec));
    return s;
}

// Needs ascending times. For {0, 0.04, 0.08} and t = 0.04, forward finds the first time above
// 0.042, which is 0.08; backward finds the first time not below 0.038, which is 0.04, and returns
// the one before it, 0.
std::optional<double> neighbour(const std::vector<double>& times, double t, int direction) {
    if (direction > 0) {
        auto it = std::upper_bound(times.begin(), times.end(), t + kTolerance);
        if (it != times.end()) return *it;
        return std::nullopt;
    }
    auto it = std::lower_bound(times.begin(), times.end(), t - kTolerance);
    if (it != times.begin()) return *std::prev(it);
    return std::nullopt;
}

// Returns nullopt when no kept window can answer, which makes step_video_frame probe again.
std::optional<double> step_from_cache(FrameSteps& steps, const fs::path& path, const Stamp& stamp, double t,
                                      int direction) {
    std::lock_guard g(steps.mutex);
    // Listings of an earlier state of this file go first, so the search below cannot answer from
    // them.
    steps.entries.remove_if([&](const StepEntry& e) {
        return e.path == path && (e.size != stamp.size || e.modified != stamp.modified);
    });
    for (auto it = steps.entries.end(); it != steps.entries.begin();) {
        --it;
        if (it->path != path || it->times.empty()) continue;
        // The window has to span t; otherwise its first or last time would pass for a neighbour
        // although nearer frames were never listed.
        if (!(it->times.front() <= t + kTolerance && it->times.back() >= t - kTolerance)) continue;
        // At the edge of a window there may be no neighbour in this listing; an older entry may
        // still have one, so the search goes on.
        if (auto found = neighbour(it->times, t, direction)) {
            // Moves the node to the most recent end without copying the listing. The iterator is
            // not used afterwards because the function returns.
            steps.entries.splice(steps.entries.end(), steps.entries, it);
            return found;
        }
    }
    return std::nullopt;
}

}  // namespace

std::vector<double> parse_frame_step_listing(std::string_view out, double start_time) {
    std::string text = lossy_utf8_trimmed(out);
    // rest is a view into text, so text has to live until the loop has ended.
    std::string_view rest(text);
    std::vector<double> times;
    while (auto v = next_frame_time(rest, start_time)) times.push_back(*v);
    // neighbour uses binary search and relies on this order.
    std::stable_sort(times.begin(), times.end());
    return times;
}

std::expected<double, std::string> step_video_frame(MediaCaches& caches, const fs::path& path, double time,
                                                    int direction) {
    if (!std::isfinite(time) || time < 0 || (direction != 1 && direction != -1))
        return std::unexpected(std::string(kInvalidStep));
    // Taken before the probe, so that the second stamp below can show whether the file changed
    // meanwhile.
    auto stamp = stamp_of(path);
    if (!stamp) return std::unexpected(stamp.error());
    auto steps = caches.get<FrameSteps>();
    if (auto hit = step_from_cache(*steps, path, *stamp, time, direction)) return *hit;

    auto info = probe_video_edit_info(path, nullptr);
    if (!info) return std::unexpected(info.error());
    // Clamped on the caller's scale first, then shifted to the file's own clock: time 10 with
    // start_time 1.5 gives 8.5 to 14.5, or up to 12.5 if the duration is 11.
    double low = std::max(time - kWindowSeconds, 0.0) + info->start_time;
    double high = (std::isnan(info->duration) ? time + kWindowSeconds
                                              : std::min(time + kWindowSeconds, info->duration)) +
                  info->start_time;
    auto cmd = ffmpeg_tool_command("ffprobe");
    if (!cmd) return std::unexpected(cmd.error());
    cmd->args = {"-v", "error", "-select_streams", "V:0", "-read_intervals",
                 seconds_argument(low, 9) + "%" + seconds_argument(high, 9), "-show_frames", "-show_entries",
                 "frame=best_effort_timestamp_time", "-of", "csv=p=0", tool_path_argument(path)};
    // Without a watchdog the runner ends an overlong run with its fixed 180-second text.
    auto out = run_with_watchdog<std::string>(std::move(*cmd), std::chrono::seconds(180), nullptr, nullptr,
                                              collect_consumer(std::numeric_limits<std::size_t>::max()));
    if (!out) return std::unexpected(out.error());
    auto times = parse_frame_step_listing(*out, info->start_time);
    // Looked up before the listing is moved into the cache below.
    auto found = neighbour(times, time, direction);

    if (!times.empty() && times.size() <= kMaxCachedTimes) {
        // A file that changed during the probe still gets its answer, but the listing is not kept,
        // since it may match neither state.
        auto again = stamp_of(path);
        if (!again) return std::unexpected(again.error());
        if (again->size == stamp->size && again->modified == stamp->modified) {
            std::lock_guard g(steps->mutex);
            steps->entries.push_back({path, std::move(times), stamp->size, stamp->modified});
            while (steps->entries.size() > kFrameStepCacheEntries) steps->entries.pop_front();
        }
    }
    if (found) return *found;
    // With no frame in that direction the answer is the given time, limited to 0 and the duration.
    // shown_video_frame recognises the end of the video by this.
    double limited = std::isnan(info->duration) ? time : std::min(time, info->duration);
    return std::max(limited, 0.0);
}

std::expected<ShownFrame, std::string> shown_video_frame(MediaCaches& caches, const fs::path& path, double time) {
    if (!std::isfinite(time) || time < 0) return std::unexpected(std::string(kInvalidStep));
    auto info = probe_video_edit_info(path, nullptr);
    if (!info) return std::unexpected(info.error());
    const double fps = std::isfinite(info->fps) && info->fps > 0 ? info->fps : 25;
    // The frame after the one shown, then one step back from it: both answers come from the
    // same listing, and a player's clock a hair past a frame's time still shows that frame.
    ShownFrame shown;
    auto next = step_video_frame(caches, path, time, 1);
    if (!next) return std::unexpected(next.error());
    // A real next frame lies more than the tolerance ahead, while the fallback of step_video_frame
    // is not later than time. At 25 frames per second and time 0.05, next is 0.08 and the step
    // back gives 0.04, so the duration is 0.04.
    if (*next > time + kTolerance) {
        auto back = step_video_frame(caches, path, *next, -1);
        if (!back) return std::unexpected(back.error());
        // No earlier frame was found if the step back returned its own starting time; the shown
        // frame then starts at 0.
        shown.time = *back < *next ? *back : 0;
        shown.duration = *next - shown.time;
    } else {
        // Behind the last frame: the last one stays shown.
        auto back = step_video_frame(caches, path, time + kTolerance * 2, -1);
        // The step back subtracts the tolerance once, so starting 0.004 later finds the last frame
        // before time + 0.002, including one exactly at time.
        if (!back) return std::unexpected(back.error());
        shown.time = *back;
        shown.duration = 1 / fps;
    }
    if (!(shown.duration > 0)) shown.duration = 1 / fps;
    // Counted from one and derived from the nominal rate, not from the listing: 0.04 * 25 rounds
    // to 1, which makes frame 2.
    shown.number = static_cast<std::uint64_t>(std::max(0.0, std::round(shown.time * fps))) + 1;
    return shown;
}

std::expected<double, std::string> video_step_time_for_asset(MediaCaches& caches, const fs::path& catalog_file,
                                                             std::int64_t asset_id, double time, int direction) {
    auto path = video_internal::load_asset_path(catalog_file, asset_id);
    if (!path) return std::unexpected(path.error());
    return step_video_frame(caches, *path, time, direction);
}

}  // namespace lumarko
