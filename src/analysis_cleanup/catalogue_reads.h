// Key lists of the clean-up's server jobs.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/records/cleanup_records.h"

namespace lumarko {

// "<location>:<key>" of each item whose source and replacement equal one of the pairs.
std::vector<std::string> collect_matched_job_keys(const std::vector<CleanupItem>& items,
                                                  const std::vector<std::pair<std::string, std::string>>& pairs);

// Keys of the jobs whose state is exactly "ready".
std::set<std::string> collect_ready_remote_jobs(const std::vector<std::pair<std::string, std::string>>& key_and_state);

// The rest of each key that begins with "<name>:".
std::vector<std::string> collect_prefixed_names(const std::vector<std::string>& keys, std::string_view name);

}  // namespace lumarko
