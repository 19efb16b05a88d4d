// Single-row queries on slideshow settings, move targets, source folders and catalogue folders.
#include "catalogue/catalogue.h"

#include <fmt/format.h>

namespace lumarko {

namespace {
SqlResult<bool> exists(SqlConnection& db, std::string_view sql, const SqlParams& params) {
    return db.query_row(sql, params, [](const Row& r) { return r.flag(0); });
}
}  // namespace

SqlResult<std::optional<SlideshowSettings>> query_slideshow_export_settings(SqlConnection& db, std::int64_t collection_id) {
    return absent_when_missing(db.query_row(
        "SELECT standzeit, blendendauer, scale_start, scale_ende, bewegung, startbild, blendzeit, bild_loop, audio_loop, "
        "audio FROM slideshow_projects WHERE collection_id=?1",
        sql_params(collection_id), [](const Row& r) -> SqlResult<SlideshowSettings> {
            SlideshowSettings s;
            auto i = [&](int k, std::int64_t& out) -> SqlResult<void> {
                auto v = r.integer(k);
                if (!v) return std::unexpected(v.error());
                out = *v;
                return {};
            };
            auto d = [&](int k, double& out) -> SqlResult<void> {
                auto v = r.real(k);
                if (!v) return std::unexpected(v.error());
                out = *v;
                return {};
            };
            auto f = [&](int k, bool& out) -> SqlResult<void> {
                auto v = r.flag(k);
                if (!v) return std::unexpected(v.error());
                out = *v;
                return {};
            };
            for (auto res : {i(0, s.standzeit), i(1, s.blendendauer), d(2, s.scale_start), d(3, s.scale_ende),
                             d(4, s.bewegung), i(5, s.startbild), i(6, s.blendzeit), f(7, s.bild_loop),
                             f(8, s.audio_loop), f(9, s.audio)})
                if (!res) return std::unexpected(res.error());
            s.export_2400 = true;
            return s;
        }));
}

SqlResult<std::optional<std::int64_t>> query_slideshow_export_2400(SqlConnection& db, std::int64_t collection_id) {
    return absent_when_missing(db.query_int("SELECT COALESCE(export_2400, 1) FROM slideshow_projects WHERE collection_id=?1",
                                            sql_params(collection_id)));
}

SqlResult<bool> query_move_target_cataloged(SqlConnection& db, std::string_view path) {
    return exists(db, "SELECT EXISTS(SELECT 1 FROM assets WHERE path=?1)", sql_params(path));
}

SqlResult<bool> query_keep_both_target_cataloged(SqlConnection& db, std::string_view path) {
    return query_move_target_cataloged(db, path);
}

SqlResult<std::int64_t> query_root_id_by_path(SqlConnection& db, std::string_view path) {
    return db.query_int("SELECT id FROM roots WHERE path=?1", sql_params(path));
}

SqlResult<std::string> query_root_path_by_id(SqlConnection& db, std::int64_t id) {
    return db.query_row("SELECT path FROM roots WHERE id=?1", sql_params(id), [](const Row& r) { return r.text(0); });
}

SqlResult<bool> query_root_is_nested(SqlConnection& db, std::string_view folder) {
    // Byte-exact prefix test: "/x/Fotos" never encloses "/x/fotos/…" nor "/x/Fotos2".
    return exists(db, "SELECT EXISTS(SELECT 1 FROM roots WHERE path<>?1 AND substr(?1, 1, length(path) + 1) = path || '/')",
                  sql_params(folder));
}

SqlResult<std::int64_t> query_next_slideshow_position(SqlConnection& db, std::int64_t collection_id) {
    return db.query_int("SELECT COALESCE(MAX(position) + 1, 0) FROM slideshow_project_assets WHERE collection_id=?1",
                        sql_params(collection_id));
}

SqlResult<std::int64_t> count_catalog_folders_under(SqlConnection& db, std::string_view folder) {
    return db.query_int("SELECT COUNT(*) FROM catalog_folders WHERE " + sql_path_in_folder("path", 1), sql_params(folder));
}

}  // namespace lumarko
