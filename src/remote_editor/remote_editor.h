// The remote file server: how local paths map to the server's.
#pragma once

#include <filesystem>
#include <vector>

#include "base/records/server_settings_records.h"

namespace lumarko {

// The mapping whose local root is the longest leading part of the path, compared component by
// component; among equally long ones the later wins. Null when no mapping matches.
const remote::Mapping* find_longest_path_mapping(const std::filesystem::path& path,
                                                const std::vector<remote::Mapping>& mappings);

}  // namespace lumarko
