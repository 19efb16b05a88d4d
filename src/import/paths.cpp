// Ignored names of the walk and the small helpers of folder moves.
#include <array>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "base/text.h"
#include "sql/sqlite.h"
#include "import/import.h"

namespace lumarko {

namespace {

// Metadata files and folders that copied media folders carry along; never media. Compared exactly.
constexpr std::array<std::string_view, 7> kIgnoredNames = {
    ".DS_Store", ".Trashes", "__MACOSX", ".fseventsd", ".AppleDouble", ".Spotlight-V100", ".TemporaryItems"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view value) {
    for (auto v : list)
        if (v == value) return true;
    return false;
}

// Path components split at "/" ("\" is a name character), empty ones and "." dropped.
std::vector<std::string_view> paths_components(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            auto part = path.substr(start, i - start);
            if (!part.empty() && part != ".") out.push_back(part);
            start = i + 1;
        }
    }
    return out;
}

}  // namespace


bool is_ignored_import_path(std::string_view path, std::string_view root) {
    if (auto name = path_final_name(path); name && utf8_lossy(*name).starts_with('.')) return true;
    auto parts = paths_components(path);
    auto root_parts = paths_components(root);
    // Absolute and relative paths never contain each other.
    bool path_abs = path.starts_with('/');
    bool root_abs = root.starts_with('/');
    if (path_abs != root_abs || root_parts.size() > parts.size()) return false;
    for (std::size_t i = 0; i < root_parts.size(); ++i)
        if (parts[i] != root_parts[i]) return false;
    for (std::size_t i = root_parts.size(); i < parts.size(); ++i)
        if (parts[i].starts_with("._") || contains(kIgnoredNames, parts[i])) return true;
    return false;
}


bool any_rebased_file_exists(const std::vector<std::string>& paths, std::size_t prefix_len,
                             std::string_view new_prefix) {
    for (const auto& p : paths) {
        if (p.size() < prefix_len) continue;
        std::string candidate(new_prefix);
        candidate.append(p, prefix_len);
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec)) return true;
    }
    return false;
}

std::string file_name_error() { return "Dateiname konnte nicht bestimmt werden"; }

std::string folder_assignment_save_error(std::string_view database_error) {
    return fmt::format("Ordnerzuweisung konnte nicht gespeichert werden: {}", database_error);
}

}  // namespace lumarko
