// The folder entries of the navigation and of the catalogue statistics.
#include "catalogue/catalogue.h"

#include <unordered_set>

#include <unicode/utf8.h>

#include "base/text.h"
#include "catalogue/internal.h"

namespace lumarko {

namespace {

std::int64_t component_count(const std::string& path) {
    std::int64_t n = 0;
    for (const auto& part : std::filesystem::path(path)) {
        if (!part.empty()) ++n;
    }
    return n;
}

FolderEntry folder_entry(const std::string& path) {
    FolderEntry e;
    e.path = path;
    std::string name = std::filesystem::path(path).filename().string();
    e.name = utf8_lossy(name.empty() ? path : name);
    return e;
}

std::optional<std::string> parent_of(const std::string& path) {
    std::filesystem::path p(path);
    if (!p.has_parent_path()) return std::nullopt;
    std::string parent = utf8_lossy(p.parent_path().string());
    if (parent == path) return std::nullopt;
    return parent;
}

}  // namespace

// ---- navigation folder entries ----

std::vector<FolderEntry> collect_folder_tree_entries(const std::map<std::string, std::int64_t>& folder_counts,
                                                     const std::set<std::string>& known_folders,
                                                     const std::vector<std::string>& roots) {
    std::vector<FolderEntry> out;
    out.reserve(folder_counts.size());
    for (const auto& [path, count] : folder_counts) {
        FolderEntry e = folder_entry(path);
        e.asset_count = count;
        if (auto parent = parent_of(path)) {
            bool keep = known_folders.count(*parent) > 0;
            for (const auto& root : roots)
                if (!keep && root != path && path_is_within(*parent, root)) keep = true;
            if (keep) e.parent_path = *parent;
        }
        e.depth = component_count(path);
        for (const auto& root : roots)
            if (path_is_within(path, root)) {
                e.depth = std::max<std::int64_t>(0, e.depth - component_count(root));
                break;
            }
        out.push_back(std::move(e));
    }
    return out;
}

std::vector<FolderEntry> collect_stats_folder_entries(const std::set<std::string>& folders,
                                                      const std::vector<std::string>& roots) {
    std::vector<FolderEntry> out;
    out.reserve(folders.size());
    for (const auto& path : folders) {
        FolderEntry e = folder_entry(path);
        if (auto parent = parent_of(path); parent && folders.count(*parent)) e.parent_path = *parent;
        e.depth = component_count(path);
        for (const auto& root : roots)
            if (path_is_within(path, root)) {
                e.depth = std::max<std::int64_t>(0, e.depth - component_count(root));
                break;
            }
        out.push_back(std::move(e));
    }
    return out;
}

}  // namespace lumarko
