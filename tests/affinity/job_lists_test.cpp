// The job id lists of the Affinity status query.
#include <gtest/gtest.h>

#include "affinity/affinity.h"

namespace lumarko {
namespace {

// Checks which job ids are collected for open document paths and for retained closed jobs.
TEST(JobLists, IdsInJobOrder) {
    std::vector<AffinityJob> jobs(3);
    jobs[0].id = "a"; jobs[0].input = "/w/a.af"; jobs[0].work = "/w/a-work.af";
    // The doubled slash must not keep the work path from matching.
    jobs[1].id = "b"; jobs[1].input = "/w/b.af"; jobs[1].work = "/w//b-work.af"; jobs[1].retained_closed = true;
    jobs[2].id = "c"; jobs[2].input = "/w/a.af"; jobs[2].work = "/w/c.af";
    // b matches by its work path, a and c by the input they share.
    EXPECT_EQ(collect_jobs_for_paths(jobs, {"/w/b-work.af", "/w/a.af"}), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(collect_jobs_for_paths(jobs, {"/w/c.af", "/w/c.af"}), (std::vector<std::string>{"c"}));
    EXPECT_EQ(collect_retained_closed_job_ids(jobs), (std::vector<std::string>{"b"}));
}

}  // namespace
}  // namespace lumarko
