// Helpers over shared records: path mappings, export tree counts, Affinity job ids and track URLs.
#include <algorithm>

#include "base/records/affinity_records.h"
#include "base/records/collection_export_records.h"
#include "base/records/server_settings_records.h"
#include "thumbnails/thumbnails.h"

namespace lumarko {

namespace {

// Number of components of `root` when it is a leading part of `path`, compared component-wise.
std::optional<std::size_t> leading_components(const std::filesystem::path& root, const std::filesystem::path& path) {
    auto r = root.begin(), p = path.begin();
    std::size_t n = 0;
    for (; r != root.end(); ++r, ++p, ++n) {
        // "/media/photos/" iterates as "/", "media", "photos" and an empty part, which would never
        // equal a file name; stopping there gives 3.
        if (r->empty() && std::next(r) == root.end()) break;  // a trailing separator
        // Whole components are compared, so "/media/photo" is no leading part of
        // "/media/photos/a.jpg".
        if (p == path.end() || *r != *p) return std::nullopt;
    }
    return n;
}

}  // namespace

// The result points into `mappings` and lasts only as long as that vector is unchanged; null when
// no root fits.
const remote::Mapping* find_longest_path_mapping(const std::filesystem::path& path,
                                                const std::vector<remote::Mapping>& mappings) {
    const remote::Mapping* best = nullptr;
    std::size_t best_count = 0;
    for (const remote::Mapping& m : mappings) {
        auto n = leading_components(m.localRoot, path);
        if (!n) continue;
        // For "/a/b/c.jpg" the root "/a" counts 2 and "/a/b" counts 3, so the latter wins. Equal
        // counts go to the later mapping.
        if (!best || *n >= best_count) {
            best = &m;
            best_count = *n;
        }
    }
    return best;
}

// The node counts itself: one with 2 assets and a single child holding 3 gives 2 collections and 5
// assets.
ExportTreeCounts count_export_tree(const ExportedCollectionNode& node) {
    ExportTreeCounts counts{1, node.assets.size()};
    for (const ExportedCollectionNode& child : node.children) {
        ExportTreeCounts c = count_export_tree(child);
        counts.collections += c.collections;
        counts.assets += c.assets;
    }
    return counts;
}

// Paths are compared as written, without resolving them. A job is listed once even if both its
// input and work file match, in the order of `jobs`.
std::vector<std::string> collect_jobs_for_paths(const std::vector<AffinityJob>& jobs,
                                                const std::vector<std::filesystem::path>& paths) {
    std::vector<std::string> ids;
    for (const AffinityJob& job : jobs) {
        bool hit = std::any_of(paths.begin(), paths.end(),
                               [&](const std::filesystem::path& p) { return p == job.input || p == job.work; });
        if (hit) ids.push_back(job.id);
    }
    return ids;
}

std::vector<std::string> collect_retained_closed_job_ids(const std::vector<AffinityJob>& jobs) {
    std::vector<std::string> ids;
    for (const AffinityJob& job : jobs)
        if (job.retained_closed) ids.push_back(job.id);
    return ids;
}

// One URL per track, in playlist order and with repeats kept.
std::vector<std::string> collect_playlist_track_urls(const std::vector<PlaylistTrack>& tracks) {
    std::vector<std::string> urls;
    urls.reserve(tracks.size());
    for (const PlaylistTrack& t : tracks) urls.push_back(t.url);
    return urls;
}

}  // namespace lumarko
