// The path key's normalisation and its containment rule.
#include "base/path_key.h"

#include <vector>

#include "base/text.h"

namespace lumarko {

namespace {

// Lexical: a linked folder before ".." is not followed, as the catalogue never follows one
// when it names a file. "\" is an ordinary name character on Linux and stays as it is, so a
// name like "x\..\y" never names a file outside its folder.
std::string normalize_path_slashes(std::string_view path) {
    const bool absolute = path.starts_with('/');
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') continue;
        std::string_view part = path.substr(start, i - start);
        start = i + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..") parts.pop_back();
            else if (!absolute) parts.push_back(part);  // above the root "/" stays at the root
            continue;
        }
        parts.push_back(part);
    }
    std::string key = absolute ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) key += '/';
        key += parts[i];
    }
    return key;
}

}  // namespace

PathKey::PathKey(std::string_view text) : key_(normalize_path_slashes(text)) {}

PathKey PathKey::of(const std::filesystem::path& path) { return PathKey(utf8_lossy(path.native())); }

bool PathKey::is_within(const PathKey& folder) const noexcept {
    const std::string& f = folder.key_;
    if (key_ == f) return true;
    if (f.empty()) return false;
    if (f == "/") return is_absolute();
    return key_.size() > f.size() && key_[f.size()] == '/' && key_.starts_with(f);
}

}  // namespace lumarko
