// The path-key sets through which the walk tells new files from catalogued ones.
#include "import/import.h"

#include "catalogue/catalogue.h"

namespace lumarko {

// Loads the stored asset paths into a set of slash-normalized keys, against which the lookup below
// tests files found on disk. Both sides must go through normalize_path_slashes, or a catalogued
// file would look new.
std::expected<std::unordered_set<std::string>, std::string> collect_catalog_path_keys(SqlConnection& db) {
    auto st = db.prepare("SELECT path FROM assets");
    if (!st) return std::unexpected(sql_error_text(st.error()));
    auto rows = collect_rows(*st, {}, [](const Row& r) { return r.text(0); });
    if (!rows) return std::unexpected(sql_error_text(rows.error()));
    std::unordered_set<std::string> keys;
    for (const std::string& p : *rows) keys.insert(normalize_path_slashes(p));
    return keys;
}

bool is_path_not_catalogued(const std::unordered_set<std::string>& keys, const std::filesystem::path& file) {
    return !keys.contains(normalize_path_slashes(utf8_lossy(file.native())));
}

// An empty list gives true; the first path inside the folder ends the search with false.
bool holds_none_of_paths(const std::vector<std::filesystem::path>& paths, std::string_view folder) {
    for (const auto& p : paths)
        if (path_is_within(utf8_lossy(p.native()), folder)) return false;
    return true;
}

}  // namespace lumarko
