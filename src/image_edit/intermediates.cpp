// Discarding the intermediate results of an effect chain: every one checked before any is
// touched, then each file deleted for good and its catalogue entry removed.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "file_ops/file_ops.h"
#include "file_ops/snapshot_records.h"
#include "image_edit/internal.h"

namespace lumarko {

namespace fs = std::filesystem;
using namespace image_edit_detail;

namespace {

// By key, so doubled separators make no difference; case does.
bool same_path_key(std::string_view a, std::string_view b) { return PathKey(a) == PathKey(b); }

std::string intermediates_errno_error(int err) { return io_error_text(std::error_code(err, std::generic_category())); }

}  // namespace

// Works in two passes over one list of rows: the first only asks questions, so a refusal there
// leaves files and rows as they were, and the second deletes. Source and final result must both be
// found in the catalogue, since their paths are needed for comparison.
std::expected<std::int64_t, std::string> delete_effect_intermediates(const std::vector<std::int64_t>& asset_ids,
                                                                     std::int64_t source_id, std::int64_t final_id,
                                                                     const CatalogPaths& paths) {
    auto db = open_catalog_connection(paths.catalog_file);
    if (!db) return std::unexpected(db.error());
    if (std::ranges::any_of(asset_ids, [&](std::int64_t id) { return id == source_id || id == final_id; }))
        return std::unexpected(
            std::string("Original und fertige Ausgabe dürfen nicht als Zwischenergebnisse gelöscht werden."));
    auto source = query_asset_path_row(*db, source_id);
    if (!source) return std::unexpected(sql_error_text(source.error()));
    auto final_path = query_asset_path_row(*db, final_id);
    if (!final_path) return std::unexpected(sql_error_text(final_path.error()));
    // Ids unknown to the catalogue are no error; the passes below see only the rows found.
    auto entries = query_asset_paths(*db, asset_ids);
    if (!entries) return std::unexpected(sql_error_text(entries.error()));

    for (const AssetPathRow& e : *entries) {
        // The id check above cannot notice a different row that names the same file, so paths are
        // compared as well.
        if (same_path_key(e.path, *source) || same_path_key(e.path, *final_path))
            return std::unexpected(std::string("Ein Zwischenergebnis verweist auf das Original oder die fertige Ausgabe."));
        auto trashed = db->query_int("SELECT trash_original_path IS NOT NULL FROM assets WHERE id=?1", sql_params(e.id));
        if (!trashed) return std::unexpected(sql_error_text(trashed.error()));
        if (*trashed != 0)
            return std::unexpected(
                std::string("Bereits im Papierkorb liegende Dateien werden nicht automatisch endgültig gelöscht."));
        struct stat st {};
        // lstat looks at a link itself, so a link to a plain file is refused instead of followed.
        if (::lstat(e.path.c_str(), &st) != 0) {
            // A file that is already gone passes; its row is still removed below.
            if (errno == ENOENT) continue;
            return std::unexpected(intermediates_errno_error(errno));
        }
        // Only plain files are deleted on their own: never a folder, a link or a device node.
        if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("Zwischenergebnisse müssen reguläre Dateien sein."));
    }

    for (const AssetPathRow& e : *entries) {
        // The file goes before its row: if unlink fails, the catalogue still lists the file.
        // ENOENT is accepted again because the file may have been missing already or vanished
        // since the check.
        if (::unlink(e.path.c_str()) != 0 && errno != ENOENT)
            return std::unexpected(
                fmt::format("Zwischenergebnis konnte nicht gelöscht werden: {}: {}", e.path, intermediates_errno_error(errno)));
        // Rows are removed one by one, so after a failure the earlier entries stay deleted and the
        // later ones are untouched.
        auto removed = delete_assets_from_catalog(*db, paths, {e.id});
        if (!removed) return std::unexpected(removed.error());
    }
    // Counts rows, not deleted files: five ids with four in the catalogue, one of them without its
    // file, give 4.
    return static_cast<std::int64_t>(entries->size());
}

}  // namespace lumarko
