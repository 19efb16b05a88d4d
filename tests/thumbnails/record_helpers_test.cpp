// Helpers over shared records: longest path mapping, export tree counts, job and track lists.
#include <gtest/gtest.h>

#include "base/records/affinity_records.h"
#include "base/records/collection_export_records.h"
#include "base/records/server_settings_records.h"
#include "thumbnails/thumbnails.h"

namespace lumarko {
namespace {

TEST(PathMapping, LongestLeadingComponentsWinLaterOnTies) {
    // "/mediathek" shares its first letters with "/media/a.mp4" but is another folder name, so it
    // must not match; comparing plain text would get this wrong. "/" fits any absolute path and
    // wins only where nothing longer does.
    std::vector<remote::Mapping> mappings = {{"/", "/srv"}, {"/media", "/a"}, {"/mediathek", "/b"}, {"/media/", "/c"}};
    auto best = find_longest_path_mapping("/media/a.mp4", mappings);
    ASSERT_TRUE(best);
    EXPECT_EQ(best->remoteRoot, "/c");  // "/media/" equals "/media" as components and comes later
    EXPECT_EQ(find_longest_path_mapping("/other/a.mp4", mappings)->remoteRoot, "/srv");
    EXPECT_EQ(find_longest_path_mapping("/x", std::vector<remote::Mapping>{{"/y", "/z"}}), nullptr);
    EXPECT_EQ(find_longest_path_mapping("/media/a.mp4", std::vector<remote::Mapping>{{"/mediathek", "/b"}}), nullptr);
}

TEST(ExportTree, CountsCollectionsAndAssetsDepthFirst) {
    ExportedCollectionNode root;
    root.assets.resize(3);
    root.children.resize(2);
    root.children[0].assets.resize(2);
    auto c = count_export_tree(root);
    // The root counts as a collection too: 1 + 2 children = 3, and 3 + 2 + 0 assets = 5.
    EXPECT_EQ(c.collections, 3u);
    EXPECT_EQ(c.assets, 5u);
}

TEST(JobLists, IdsInJobOrder) {
    std::vector<AffinityJob> jobs(3);
    jobs[0].id = "a"; jobs[0].input = "/w/a.af"; jobs[0].work = "/w/a-work.af";
    jobs[1].id = "b"; jobs[1].input = "/w/b.af"; jobs[1].work = "/w//b-work.af"; jobs[1].retained_closed = true;
    jobs[2].id = "c"; jobs[2].input = "/w/a.af"; jobs[2].work = "/w/c.af";
    // A job matches by its input or its work path, and the doubled slash in "/w//b-work.af" makes
    // no difference. The ids follow the jobs, not the paths asked for.
    EXPECT_EQ(collect_jobs_for_paths(jobs, {"/w/b-work.af", "/w/a.af"}), (std::vector<std::string>{"a", "b", "c"}));
    // Asking twice for the same path still lists the job once.
    EXPECT_EQ(collect_jobs_for_paths(jobs, {"/w/c.af", "/w/c.af"}), (std::vector<std::string>{"c"}));
    EXPECT_EQ(collect_retained_closed_job_ids(jobs), (std::vector<std::string>{"b"}));
    std::vector<PlaylistTrack> tracks(2);
    tracks[0].url = "Musik/a.mp3";
    tracks[1].url = "b.mp3";
    // The URLs come back as stored, relative and in track order.
    EXPECT_EQ(collect_playlist_track_urls(tracks), (std::vector<std::string>{"Musik/a.mp3", "b.mp3"}));
}

}  // namespace
}  // namespace lumarko
