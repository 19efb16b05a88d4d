// Choosing the folder mapping that turns a local path into a server path.
#include "editor_data/editor_data.h"


namespace lumarko {

namespace {

// Number of components of `root` when it is a leading part of `path`, compared component-wise.
std::optional<std::size_t> leading_components(const std::filesystem::path& root, const std::filesystem::path& path) {
    auto r = root.begin(), p = path.begin();
    std::size_t n = 0;
    for (; r != root.end(); ++r, ++p, ++n) {
        if (r->empty() && std::next(r) == root.end()) break;  // a trailing separator
        if (p == path.end() || *r != *p) return std::nullopt;
    }
    return n;
}

}  // namespace

const remote::Mapping* find_longest_path_mapping(const std::filesystem::path& path,
                                                const std::vector<remote::Mapping>& mappings) {
    const remote::Mapping* best = nullptr;
    std::size_t best_count = 0;
    for (const remote::Mapping& m : mappings) {
        auto n = leading_components(m.localRoot, path);
        if (!n) continue;
        if (!best || *n >= best_count) {
            best = &m;
            best_count = *n;
        }
    }
    return best;
}

}  // namespace lumarko
