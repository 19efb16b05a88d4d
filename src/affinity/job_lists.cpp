// The job id lists of the Affinity status query.
#include "affinity/affinity.h"

#include <algorithm>

namespace lumarko {

// Ids come out in job order and once per job, since the search stops at the first matching path.
// Paths compare element by element without touching the disk, so "/a/./b" does not match "/a/b".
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

// Relies on the flag that sweep_closed_affinity_jobs sets.
std::vector<std::string> collect_retained_closed_job_ids(const std::vector<AffinityJob>& jobs) {
    std::vector<std::string> ids;
    for (const AffinityJob& job : jobs)
        if (job.retained_closed) ids.push_back(job.id);
    return ids;
}

}  // namespace lumarko
