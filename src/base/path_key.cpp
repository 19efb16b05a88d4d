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

bool PathKey::is_key(std::string_view text) noexcept {
    if (text.empty() || text == "/") return true;
    if (text.back() == '/') return false;
    // Name by name, found with find() (a memchr): a key has no empty name, no "." and no "..".
    for (std::size_t start = text.front() == '/' ? 1 : 0;;) {
        const std::size_t slash = text.find('/', start);
        const std::size_t len = (slash == std::string_view::npos ? text.size() : slash) - start;
        if (len == 0) return false;
        if (text[start] == '.' && (len == 1 || (len == 2 && text[start + 1] == '.'))) return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

// Stored paths are keys already: they are taken as they are instead of being split and joined.
PathKey::PathKey(std::string_view text) : key_(is_key(text) ? std::string(text) : normalize_path_slashes(text)) {}

PathKey PathKey::of_text(std::string&& text) {
    PathKey key;
    key.key_ = is_key(text) ? std::move(text) : normalize_path_slashes(text);
    return key;
}

PathKey PathKey::of(const std::filesystem::path& path) { return PathKey(utf8_lossy(path.native())); }

bool PathKey::is_within(const PathKey& folder) const noexcept { return key_is_within(key_, folder.key_); }

bool PathKey::key_is_within(std::string_view key, std::string_view f) noexcept {
    if (key == f) return true;
    if (f.empty()) return false;
    if (f == "/") return key.starts_with('/');
    return key.size() > f.size() && key[f.size()] == '/' && key.starts_with(f);
}

}  // namespace lumarko
