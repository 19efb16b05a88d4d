// Catalogue paths reached from their root without a link below it: a row may name a path
// through one, and every operation on the file must act where the import would have found it.
#include <cerrno>
#include <optional>

#include <fmt/format.h>

#include "base/path_key.h"
#include "base/text.h"
#include "file_ops/file_ops.h"

namespace lumarko {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kThroughLink =
    "Der Pfad führt über eine symbolische Verknüpfung und wird nicht angefasst: {}";
constexpr std::string_view kSystemRoot =
    "Der Quellordner führt auf einen Systemordner, der Pfad wird nicht angefasst: {}";

// The longest root holding the path, as the import assigns files to roots.
std::expected<std::optional<fs::path>, ReachFailure> root_holding(SqlConnection& db, const std::string& path) {
    auto roots = db.query_rows("SELECT path FROM roots", {}, [](const Row& r) { return r.text(0); });
    if (!roots) return std::unexpected(ReachFailure{ReachEnd::failed, sql_error_text(roots.error())});
    const PathKey key(path);
    std::optional<PathKey> best;
    for (const std::string& root : *roots) {
        PathKey r(root);
        if (key.is_within(r) && (!best || r.text().size() > best->text().size())) best = std::move(r);
    }
    if (!best) return std::optional<fs::path>();
    return std::optional<fs::path>(best->path());
}

ReachFailure reach_failure(const std::string& path, const platform::BeneathError& e) {
    switch (e.kind) {
    case platform::BeneathFailure::link: return {ReachEnd::refused, fmt::format(kThroughLink, utf8_lossy(path))};
    case platform::BeneathFailure::system_root: return {ReachEnd::refused, fmt::format(kSystemRoot, utf8_lossy(path))};
    case platform::BeneathFailure::unreachable: break;
    }
    return {e.err == ENOENT ? ReachEnd::missing : ReachEnd::failed, platform::system_error_text(e.err)};
}

}  // namespace

std::expected<platform::PlaceBeneath, ReachFailure> reach_catalog_file(SqlConnection& db, const std::string& path) {
    auto root = LK_TRY(root_holding(db, path));
    auto place = platform::reach_beneath(root, path);
    if (!place) return std::unexpected(reach_failure(path, place.error()));
    return std::move(*place);
}

std::expected<platform::Fd, ReachFailure> reach_catalog_folder(SqlConnection& db, const std::string& folder) {
    auto root = LK_TRY(root_holding(db, folder));
    auto dir = platform::reach_folder_beneath(root, folder);
    if (!dir) return std::unexpected(reach_failure(folder, dir.error()));
    return std::move(*dir);
}

}  // namespace lumarko
