// Source roots: which root owns a file or a folder, registering a file's folder as a root, and
// whether the catalogue knows a folder.
#include <fmt/format.h>

#include "base/messages.h"
#include "catalogue/catalogue.h"
#include "import/import.h"

namespace lumarko {

namespace {

// Finds the root that owns a path and tells whether the catalogue knows a folder. The root lookups
// load the table through read_roots and return the first root containing the path, so the sort
// order decides between nested roots. Files and destinations get the innermost root, folders the
// outermost. Only ensure_root_for_file writes: it registers the file's parent folder when no root
// contains the file.
constexpr std::string_view kFolderOutsideRoots = "Ordner liegt nicht in einem Source-Root";

struct RootRow {
    std::int64_t id;
    std::string path;
};

std::expected<std::vector<RootRow>, std::string> read_roots(SqlConnection& db, bool longest_first) {
    // A root inside another has the longer path: of "/a" and "/a/b", descending order gives "/a/b"
    // first, ascending order "/a".
    auto st = db.prepare(longest_first ? "SELECT id, path FROM roots ORDER BY length(path) DESC"
                                       : "SELECT id, path FROM roots ORDER BY length(path) ASC");
    if (!st) return std::unexpected(sql_error_text(st.error()));
    std::vector<RootRow> rows;
    while (true) {
        auto more = st->step();
        if (!more) return std::unexpected(sql_error_text(more.error()));
        if (!*more) break;
        auto id = st->integer(0);
        if (!id) return std::unexpected(sql_error_text(id.error()));
        auto path = st->text(1);
        if (!path) return std::unexpected(sql_error_text(path.error()));
        rows.push_back({*id, std::move(*path)});
    }
    return rows;
}

std::expected<std::int64_t, std::string> count(SqlConnection& db, std::string_view sql, const SqlParams& params) {
    auto n = db.query_int(sql, params);
    if (!n) return std::unexpected(sql_error_text(n.error()));
    return *n;
}

}  // namespace

std::string root_display_name(std::string_view path) {
    // A path without a final name is shown whole, so the display name does not depend on there
    // being one.
    if (auto name = path_final_name(path)) return std::string(*name);
    return std::string(path);
}

std::expected<std::int64_t, std::string> ensure_root_for_file(SqlConnection& db, std::string_view file_path) {
    const PathKey file(utf8_lossy(file_path));
    const std::string& path = file.text();
    auto roots = read_roots(db, true);
    if (!roots) return std::unexpected(roots.error());
    for (const auto& r : *roots)
        if (file.is_within(PathKey(r.path))) return r.id;

    auto slash = path.rfind('/');
    if (slash == std::string::npos) return std::unexpected(output_folder_error());
    // The slash at position 0 is itself the folder: "/x.jpg" gives "/", where cutting before the
    // slash would leave an empty path; "/a/x.jpg" gives "/a".
    std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    // If the path already has a row, the conflict branch refreshes its name and scan time and
    // keeps its id, so references to that root stay valid.
    if (auto written = db.execute("INSERT INTO roots(path, display_name, last_scan_at) VALUES(?1, ?2, ?3) "
                                  "ON CONFLICT(path) DO UPDATE SET display_name=excluded.display_name, "
                                  "last_scan_at=excluded.last_scan_at",
                                  sql_params(parent, root_display_name(parent), now_unix_seconds()));
        !written)
        return std::unexpected(sql_error_text(written.error()));
    // Read back by path, because the last insert id would not name the row when the conflict
    // branch updated an existing one.
    auto id = db.query_int("SELECT id FROM roots WHERE path=?1", sql_params(parent));
    if (!id) return std::unexpected(sql_error_text(id.error()));
    return *id;
}

std::expected<std::int64_t, std::string> root_for_folder(SqlConnection& db, std::string_view folder) {
    const PathKey key(folder);
    auto roots = read_roots(db, false);
    if (!roots) return std::unexpected(roots.error());
    for (const auto& r : *roots)
        if (key.is_within(PathKey(r.path))) return r.id;
    return std::unexpected(std::string(kFolderOutsideRoots));
}

std::expected<std::int64_t, Failure<RootLookupFailure>> root_for_destination(SqlConnection& db,
                                                                           std::string_view destination) {
    const PathKey path(destination);
    auto roots = read_roots(db, true);
    // The failure kind lets the caller tell a database error from a destination that lies in no
    // root.
    if (!roots) return std::unexpected(Failure{RootLookupFailure::database, std::move(roots).error()});
    for (const auto& r : *roots)
        if (path.is_within(PathKey(r.path))) return r.id;
    return std::unexpected(Failure{RootLookupFailure::outside_roots, std::string(kDestinationOutsideRoots)});
}

std::expected<bool, std::string> folder_in_catalog(SqlConnection& db, std::string_view folder_key) {
    // The key goes into the queries unchanged, so it must be in the form the tables store. The
    // three checks run in turn, and the first hit answers.
    auto assets = count(db, "SELECT COUNT(*) FROM assets WHERE " + sql_path_in_folder("path", 1),
                        sql_params(folder_key));
    if (!assets) return std::unexpected(assets.error());
    if (*assets > 0) return true;
    // A root counts by its exact path, even when no asset lies in it.
    auto roots = count(db, "SELECT COUNT(*) FROM roots WHERE path=?1", sql_params(folder_key));
    if (!roots) return std::unexpected(roots.error());
    if (*roots > 0) return true;
    auto folders = count(db, "SELECT COUNT(*) FROM catalog_folders WHERE " + sql_path_in_folder("path", 1),
                         sql_params(folder_key));
    if (!folders) return std::unexpected(folders.error());
    return *folders > 0;
}

}  // namespace lumarko
