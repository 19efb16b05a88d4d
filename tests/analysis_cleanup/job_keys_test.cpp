// The key lists of the clean-up's server jobs.
#include <gtest/gtest.h>

#include "analysis_cleanup/catalogue_reads.h"

namespace lumarko {
namespace {

using Parts = std::vector<std::string>;

TEST(JobKeys, MatchedPairsInItemOrder) {
    // The second item differs from the first pair only in the case of "R", which is enough to
    // leave it out.
    std::vector<CleanupItem> items{{"k1", "remote", "s", "r", 10}, {"k2", "local", "s", "R", 0}, {"k3", "local", "x", "y", 0}};
    std::vector<std::pair<std::string, std::string>> pairs{{"s", "r"}, {"x", "y"}, {"s", "r"}};
    // The result follows the items, so the repeated pair adds no second "remote:k1".
    EXPECT_EQ(collect_matched_job_keys(items, pairs), (Parts{"remote:k1", "local:k3"}));
    EXPECT_TRUE(collect_matched_job_keys(items, {}).empty());
}

TEST(JobKeys, PrefixedNamesAndReadyJobs) {
    // The colon is part of the match: "srv10:x" and the bare "srv1" both drop out.
    EXPECT_EQ(collect_prefixed_names({"srv1:abc", "srv10:x", "srv1"}, "srv1"), std::vector<std::string>{"abc"});
    EXPECT_EQ(collect_ready_remote_jobs({{"a", "ready"}, {"b", "Ready"}, {"c", "running"}}), std::set<std::string>{"a"});
}

}  // namespace
}  // namespace lumarko
