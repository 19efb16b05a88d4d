// The Affinity hand-off: which of its jobs a status query names.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/records/affinity_records.h"

namespace lumarko {

// Ids of the jobs whose input or work file is one of the paths (compared as paths), in job order.
std::vector<std::string> collect_jobs_for_paths(const std::vector<AffinityJob>& jobs,
                                                const std::vector<std::filesystem::path>& paths);
std::vector<std::string> collect_retained_closed_job_ids(const std::vector<AffinityJob>& jobs);

}  // namespace lumarko
