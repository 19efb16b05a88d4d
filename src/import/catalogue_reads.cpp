// The import's reads of the catalogue.
#include "import/catalogue_reads.h"

#include "catalogue/path_keys.h"

namespace lumarko {

namespace {

// Expects SQL that yields one row with a flag in its first column. SELECT EXISTS does so even when
// nothing matches, so "no" arrives as false and not as a missing row.
SqlResult<bool> exists(SqlConnection& db, std::string_view sql, const SqlParams& params) {
    return db.query_row(sql, params, [](const Row& r) { return r.flag(0); });
}

}  // namespace

SqlResult<std::optional<AssetImportState>> AssetImportStateRead::operator()(SqlConnection& db,
                                                                          const PathKey& key) {
    // The connection matters only on the call that prepares; later calls run the kept statement
    // and do not look at db.
    if (!statement_.handle()) {
        // COALESCE turns a NULL uuid into empty text because that field is not optional;
        // thumb_path and metadata_indexed_at keep their NULLs.
        auto st = db.prepare(
            "SELECT id, COALESCE(asset_uuid, ''), file_size, modified_at, thumb_path, thumbnail_version, "
            "metadata_indexed_at, metadata_version, video_dimensions_version FROM assets WHERE path=?1");
        // statement_ stays unset here, so the next call tries to prepare again.
        if (!st) return std::unexpected(std::move(st).error());
        statement_ = std::move(*st);
    }
    // A path without a row becomes an empty optional, which keeps a new file apart from a failed
    // read.
    return absent_when_missing(
        read_single_row(statement_, sql_params(key.text()), [](const Row& r) -> SqlResult<AssetImportState> {
            // The column numbers below follow the order of the SELECT list; change both together.
            AssetImportState s;
            s.id = LK_TRY(r.integer(0));
            s.asset_uuid = LK_TRY(r.text(1));
            s.file_size = LK_TRY(r.integer(2));
            s.modified_at = LK_TRY(r.integer(3));
            s.thumb_path = LK_TRY(r.opt_text(4));
            s.thumbnail_version = LK_TRY(r.integer(5));
            s.metadata_indexed_at = LK_TRY(r.opt_integer(6));
            s.metadata_version = LK_TRY(r.integer(7));
            s.video_dimensions_version = LK_TRY(r.integer(8));
            return s;
        }));
}

SqlResult<std::optional<AssetImportState>> query_asset_import_state(SqlConnection& db, const PathKey& key) {
    AssetImportStateRead read;
    return read(db, key);
}

std::string remove_created_folder_error(const std::filesystem::path& folder, const SqlError& error) {
    // Only an empty folder goes: whatever landed in it meanwhile stays.
    std::error_code ec;
    // A failed removal is ignored, so the caller still gets the database error that led here.
    std::filesystem::remove(folder, ec);
    return sql_error_text(error);
}

SqlResult<std::int64_t> query_root_id_by_path(SqlConnection& db, std::string_view path) {
    return db.query_int("SELECT id FROM roots WHERE path=?1", sql_params(path));
}

SqlResult<std::string> query_root_path_by_id(SqlConnection& db, std::int64_t id) {
    return db.query_row("SELECT path FROM roots WHERE id=?1", sql_params(id), [](const Row& r) { return r.text(0); });
}

// For root "/x/Fotos" (8 characters) the first 9 characters of the folder are compared with
// "/x/Fotos/": "/x/Fotos/2020" matches, the root itself does not.
SqlResult<bool> query_root_is_nested(SqlConnection& db, const PathKey& folder) {
    // Byte-exact prefix test: "/x/Fotos" never encloses "/x/fotos/…" nor "/x/Fotos2".
    return exists(db, "SELECT EXISTS(SELECT 1 FROM roots WHERE path<>?1 AND substr(?1, 1, length(path) + 1) = path || '/')",
                  sql_params(folder.text()));
}

SqlResult<std::int64_t> count_catalog_folders_under(SqlConnection& db, const PathKey& folder) {
    return db.query_int("SELECT COUNT(*) FROM catalog_folders WHERE " + sql_path_in_folder("path", 1),
                        sql_params(folder.text()));
}

// Works on rows already loaded, without a query, and keeps their order.
std::vector<std::int64_t> collect_asset_ids_under_folder(const std::vector<AssetPathRow>& rows, const PathKey& folder) {
    std::vector<std::int64_t> out;
    for (const auto& row : rows)
        if (PathKey(row.path).is_within(folder)) out.push_back(row.id);
    return out;
}

SqlResult<bool> query_move_target_cataloged(SqlConnection& db, const PathKey& path) {
    return db.query_row("SELECT EXISTS(SELECT 1 FROM assets WHERE path=?1)", sql_params(path.text()),
                        [](const Row& r) { return r.flag(0); });
}

// Shares the move's test, so both agree on which names are taken.
SqlResult<bool> query_keep_both_target_cataloged(SqlConnection& db, const PathKey& path) {
    return query_move_target_cataloged(db, path);
}

}  // namespace lumarko
