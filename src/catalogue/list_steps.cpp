// The folder entries of the navigation and of the catalogue statistics: their shared part.
#include "catalogue/catalogue.h"

#include <unordered_set>

#include <unicode/utf8.h>

#include "base/text.h"

namespace lumarko {

namespace {

// Builds a folder's entry from its path text alone, without touching the disk; depth is the
// difference of two component counts. "/a/b" counts 3, as the root directory is a component.
std::int64_t component_count(const std::string& path) {
    std::int64_t n = 0;
    for (const auto& part : std::filesystem::path(path)) {
        if (!part.empty()) ++n;
    }
    return n;
}

std::optional<std::string> parent_of(const std::string& path) {
    std::filesystem::path p(path);
    if (!p.has_parent_path()) return std::nullopt;
    std::string parent = utf8_lossy(p.parent_path().string());
    // The parent of "/" is "/" itself, which would make the entry its own parent.
    if (parent == path) return std::nullopt;
    return parent;
}

}  // namespace

FolderEntry folder_entry_of(const std::string& path, const std::vector<std::string>& roots) {
    FolderEntry e;
    e.path = path;
    std::string name = std::filesystem::path(path).filename().string();
    e.name = utf8_lossy(name.empty() ? path : name);
    e.parent_path = parent_of(path);
    e.depth = component_count(path);
    // The first matching root decides: "/a/b/c" below "/a" gets 4 - 2 = 2. Without a match the
    // full count stays.
    for (const auto& root : roots)
        if (path_is_within(path, root)) {
            e.depth = std::max<std::int64_t>(0, e.depth - component_count(root));
            break;
        }
    return e;
}

}  // namespace lumarko
