// The pruned folder walk of the import and the listing of a folder's direct subfolders.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

namespace lumarko {

// Every supported media file below `root` (hidden, platform-metadata and excluded entries
// pruned, links not followed), in file-system order.
// `on_found` runs after each file joins; a set cancel flag ends the walk early. Folders that
// cannot be opened and media files that cannot be read go to `unreadable` instead, in walk order.
struct UnreadableEntries {
    std::vector<std::string> folders;
    std::vector<std::string> files;
};
std::vector<std::string> walk_media_files(const std::string& root, const std::vector<std::string>& excluded,
                                          const std::atomic<bool>& cancel,
                                          const std::function<void(std::size_t found)>& on_found,
                                          UnreadableEntries* unreadable = nullptr);

// The direct subfolders of `root` (no links, none within an excluded folder); none when the
// folder cannot be listed.
std::optional<std::vector<std::string>> list_direct_subfolders(const std::string& root, const std::vector<std::string>& excluded);

}  // namespace lumarko
