// Key lists of the clean-up's server jobs.
#include "analysis_cleanup/catalogue_reads.h"

namespace lumarko {

// Filters the clean-up's items and keys by plain, case-sensitive string comparison; the lists keep
// the order of their input, while the set of ready keys is sorted.
std::vector<std::string> collect_matched_job_keys(const std::vector<CleanupItem>& items,
                                                  const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::vector<std::string> out;
    for (const auto& item : items)
        for (const auto& [source, replacement] : pairs)
            if (item.source == source && item.replacement == replacement) {
                out.push_back(item.location + ":" + item.key);
                // Ends the search at the first match, so a pair given twice does not list the item
                // twice.
                break;
            }
    return out;
}

std::set<std::string> collect_ready_remote_jobs(const std::vector<std::pair<std::string, std::string>>& key_and_state) {
    std::set<std::string> out;
    for (const auto& [key, state] : key_and_state)
        if (state == "ready") out.insert(key);
    return out;
}

std::vector<std::string> collect_prefixed_names(const std::vector<std::string>& keys, std::string_view name) {
    // The colon belongs to the prefix: for "nas1", "nas1:abc" gives "abc" and "nas10:abc" is left
    // out.
    const std::string prefix = std::string(name) + ":";
    std::vector<std::string> out;
    for (const auto& k : keys)
        if (k.starts_with(prefix)) out.push_back(k.substr(prefix.size()));
    return out;
}

}  // namespace lumarko
