// The folder entries of the navigation's folder tree and of the catalogue statistics.
#pragma once

#include <cstdint>
#include <optional>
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
// A folder's entry before its count: its name, the folder above it (absent at the top; each
// tree drops it where it does not list that folder) and its depth below the first source root
// that holds it.
FolderEntry folder_entry_of(const std::string& path, const std::vector<std::string>& roots);

}  // namespace lumarko
