// Small steps on lists: folder entries of the navigation, text splitting, name clean-up,
// keyword replacement and the selections of exports and clean-up jobs.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/records/cleanup_records.h"
#include "base/records/slideshow_records.h"

namespace lumarko {

// The folder fields of a navigation folder entry.
struct FolderEntry {
    std::string path;
    std::optional<std::string> parent_path;
    std::string name;
    std::int64_t depth = 0;
    std::int64_t asset_count = 0;
    bool is_missing = false;
    bool is_trash = false;
};
std::vector<FolderEntry> collect_folder_tree_entries(const std::map<std::string, std::int64_t>& folder_counts,
                                                     const std::set<std::string>& known_folders,
                                                     const std::vector<std::string>& roots);

}  // namespace lumarko
