// Inside the query area: the folder tree's entries from the folders' recursive counts.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "catalogue/list_steps.h"

namespace lumarko {

// A folder's parent is named where it is a known folder or lies within a source root other
// than the folder itself.
std::vector<FolderEntry> collect_folder_tree_entries(const std::map<std::string, std::int64_t>& folder_counts,
                                                     const std::set<std::string>& known_folders,
                                                     const std::vector<std::string>& roots);

}  // namespace lumarko
