// The source roots of the active catalogue, handed to the run-time file scope.
#include "app/source_scope.h"

#include <algorithm>
#include <optional>

#include "catalogue/catalogue.h"
#include "sql/sqlite.h"
#include "platform/asset_scope.h"

namespace lumarko {

namespace {

// Reads the roots stored in a catalogue file and hands them to the platform's file scope, either
// as a whole set or as the difference between two readings: constructing SourceRootsChange takes
// the first, apply() the second.
std::optional<std::vector<std::string>> stored_roots(const std::filesystem::path& catalog) {
    auto db = open_catalog_connection(catalog);
    if (!db) return std::nullopt;
    auto roots = db->query_rows("SELECT path FROM roots", {}, [](const Row& r) { return r.text(0); });
    if (!roots) return std::nullopt;
    return std::move(*roots);
}

bool listed(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

void set_scope_from_catalog(const std::filesystem::path& catalog) {
    auto roots = stored_roots(catalog);
    // An unreadable catalogue sets an empty list, so folders set earlier are not kept.
    platform::set_scope_folders(roots ? *roots : std::vector<std::string>{});
}

SourceRootsChange::SourceRootsChange(std::filesystem::path catalog) : catalog_(std::move(catalog)) {
    if (auto roots = stored_roots(catalog_)) {
        before_ = std::move(*roots);
        read_ = true;
    }
}

void SourceRootsChange::apply() const {
    auto after = stored_roots(catalog_);
    if (!after) return;
    for (const auto& root : *after)
        if (!listed(before_, root)) platform::allow_scope_folder(PathKey(root));
    // Without a first reading before_ is empty: the loop above allowed each stored root, but which
    // roots have gone is unknown.
    if (!read_) return;
    for (const auto& root : before_)
        if (!listed(*after, root)) platform::forget_scope_folder(PathKey(root));
}

}  // namespace lumarko
