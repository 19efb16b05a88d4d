// The cut plan: marked regions moved onto the video's cut points for a stream copy, or only held
// within the video for a re-encode, with the region rule both editors share.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "video_edit/internal.h"
#include "video_edit/video_edit.h"

namespace fs = std::filesystem;

namespace lumarko {

namespace {

// Nearest cut point; a tie goes to the earlier one.
double nearest_cut_point(std::span<const double> cuts, double x) {
    // The list must be ascending and not empty. With cuts 0, 2 and 4, x = 3.5 gives i = 2 and the
    // neighbours 2 and 4, so 4 wins. x = 5 gives i = 3, and both neighbours become the last cut,
    // 4.
    auto i = static_cast<std::size_t>(std::lower_bound(cuts.begin(), cuts.end(), x) - cuts.begin());
    double before = cuts[i == 0 ? 0 : i - 1];
    double after = i == cuts.size() ? cuts.back() : cuts[i];
    return x - before <= after - x ? before : after;
}

}  // namespace

// Stops at the first region that breaks a rule. Numbers must rise strictly from 1 or more, though
// gaps are fine, and a region may begin exactly where the one before ended but not earlier.
// Because previous_end starts at 0, a negative first start is refused too.
std::expected<void, std::string> validate_export_regions(std::span<const AudioRegion> regions, double duration) {
    if (!std::isfinite(duration) || duration <= 0) return std::unexpected(std::string("Ungültige Audiodauer"));
    if (regions.empty()) return std::unexpected(std::string("Bitte mindestens einen Bereich auswählen"));
    std::uint64_t previous_number = 0;
    double previous_end = 0;
    for (const AudioRegion& r : regions) {
        // The end may overshoot by 0.05 s to absorb rounding: with a duration of 10, an end of
        // 10.04 passes and 10.06 does not. snap_regions_to_keyframes later trims the overshoot.
        const bool ok = r.number > previous_number && std::isfinite(r.start) && std::isfinite(r.end) &&
                        r.end <= duration + 0.05 && r.start < r.end && r.start >= previous_end;
        if (!ok)
            return std::unexpected(
                std::string("Bitte gültige, zeitlich geordnete Bereiche innerhalb der Audiodatei wählen"));
        previous_number = r.number;
        previous_end = r.end;
    }
    return {};
}

std::expected<std::vector<AudioRegion>, std::string> snap_regions_to_keyframes(std::span<const AudioRegion> regions,
                                                                               bool reencode,
                                                                               std::span<const double> cut_points,
                                                                               const VideoEditInfo& info) {
    std::vector<AudioRegion> plan;
    plan.reserve(regions.size());
    for (const AudioRegion& r : regions) {
        AudioRegion cut{r.start, std::min(r.end, info.duration), r.number};
        // Without cut points the region keeps its own times, even for a stream copy.
        if (!reencode && !cut_points.empty()) {
            cut.start = nearest_cut_point(cut_points, r.start);
            // An end this close to the video's end is kept, not pulled back to a key frame.
            if (!(r.end >= info.duration - 0.001)) cut.end = nearest_cut_point(cut_points, r.end);
        }
        // Snapping can collapse a region. With cuts at 0, 2 and 4, the region 1.2 to 2.9 has both
        // ends moved to 2 and nothing is left to copy. The check also catches a start that lies at
        // or behind the trimmed end.
        if (cut.end <= cut.start + 0.00001)
            return std::unexpected(fmt::format(
                "Bereich {} liegt zwischen denselben Schlüsselbildern. Für diesen kurzen Ausschnitt bitte "
                "Neucodierung einschalten.",
                r.number));
        plan.push_back(cut);
    }
    return plan;
}

std::expected<std::vector<AudioRegion>, std::string> build_cut_plan(MediaCaches& caches, const fs::path& path,
                                                                    std::span<const AudioRegion> regions,
                                                                    const VideoEditInfo& info, bool reencode) {
    // The region rules come first, so bad input is refused before the file is scanned.
    if (auto valid = validate_export_regions(regions, info.duration); !valid) return std::unexpected(valid.error());
    if (reencode && info.hdr)
        return std::unexpected(std::string(
            "HDR-Neucodierung wird in dieser Schnittfassung noch nicht unterstützt. Bitte ohne Neucodierung "
            "exportieren, damit die HDR-Farben erhalten bleiben."));
    std::vector<double> cut_points;
    // A re-encode can cut at any frame, so it skips the scan. The list then stays empty, and the
    // regions are only trimmed to the duration.
    if (!reencode) {
        auto scanned = scan_keyframes(caches, path, info.duration, info.start_time, nullptr);
        if (!scanned) return std::unexpected(scanned.error());
        cut_points = std::move(*scanned);
    }
    return snap_regions_to_keyframes(regions, reencode, cut_points, info);
}

std::expected<std::vector<AudioRegion>, std::string> video_cut_plan_for_asset(MediaCaches& caches,
                                                                             const fs::path& catalog_file,
                                                                             const fs::path& editor_root,
                                                                             std::int64_t asset_id,
                                                                             std::span<const AudioRegion> regions,
                                                                             bool reencode) {
    auto path = video_internal::load_asset_path(catalog_file, asset_id);
    if (!path) return std::unexpected(path.error());
    auto info = load_or_probe_video_info(*path, editor_root);
    if (!info) return std::unexpected(info.error());
    // Only a failure of this call matters here, and it ends the plan. The list itself is not
    // passed on: build_cut_plan gets its cut points from scan_keyframes, which works with the same
    // caches.
    if (!reencode)
        if (auto cuts = load_or_build_cutpoints(caches, *path, *info, editor_root, nullptr); !cuts)
            return std::unexpected(cuts.error());
    return build_cut_plan(caches, *path, regions, *info, reencode);
}

}  // namespace lumarko
