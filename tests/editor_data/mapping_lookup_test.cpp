// The longest matching folder mapping of a local path.
#include <gtest/gtest.h>

#include "editor_data/editor_data.h"

namespace lumarko {
namespace {

TEST(PathMapping, LongestLeadingComponentsWinLaterOnTies) {
    std::vector<remote::Mapping> mappings = {{"/", "/srv"}, {"/media", "/a"}, {"/mediathek", "/b"}, {"/media/", "/c"}};
    auto best = find_longest_path_mapping("/media/a.mp4", mappings);
    ASSERT_TRUE(best);
    EXPECT_EQ(best->remoteRoot, "/c");  // "/media/" equals "/media" as components and comes later
    EXPECT_EQ(find_longest_path_mapping("/other/a.mp4", mappings)->remoteRoot, "/srv");
    EXPECT_EQ(find_longest_path_mapping("/x", std::vector<remote::Mapping>{{"/y", "/z"}}), nullptr);
    EXPECT_EQ(find_longest_path_mapping("/media/a.mp4", std::vector<remote::Mapping>{{"/mediathek", "/b"}}), nullptr);
}

}  // namespace
}  // namespace lumarko
