// The slideshow's reads of the catalogue and the entry lists of a show package.
#include "slideshow/catalogue_reads.h"

namespace lumarko {

namespace {

// Runs single SELECT statements on a connection the caller passes in and turns the rows into
// flags, numbers, texts and settings. Nothing here writes to the catalogue or keeps state between
// calls. A missing row is handled by the kind of question: the EXISTS queries answer false, the
// export reads turn it into an absent value or a message, and the plain row reads pass on what the
// connection reports. The two collectors at the end need no database; they sort the entries of a
// finished media copy by their folder.
auto opt_text0 = [](const Row& r) { return r.opt_text(0); };
auto int0 = [](const Row& r) { return r.integer(0); };
auto flag0 = [](const Row& r) { return r.flag(0); };
// An optional row value whose row may be missing: both read as absent.
SqlResult<std::optional<std::string>> flatten(SqlResult<std::optional<std::optional<std::string>>> r) {
    if (!r) return std::unexpected(std::move(r).error());
    if (!*r) return std::optional<std::string>{};
    // The outer optional says whether there was a row, the inner one whether the column held a
    // value. Returning the inner one makes a NULL column look the same as the missing row above,
    // while an SQL error stays an error.
    return std::move(**r);
}

}  // namespace

namespace {
std::vector<SlideshowPackageEntry> show_entries(const std::vector<std::pair<std::string, std::string>>& entries,
                                                std::string_view folder) {
    std::vector<SlideshowPackageEntry> out;
    // Keeps the order of the entries, so the running order of the package carries over into each
    // list. With the folder "pic/", "pic/a.jpg" is taken and "mp3/b.mp3" is passed over.
    for (const auto& [package_path, source] : entries)
        if (package_path.size() >= 4 && package_path.starts_with(folder)) out.push_back({package_path, source});
    return out;
}
}  // namespace

SqlResult<bool> query_slideshow_project_exists(SqlConnection& db, std::int64_t collection_id) {
    // EXISTS yields one row holding 0 or 1 even when nothing matches, so an unknown collection
    // reads as false and not as a missing row.
    return db.query_row("SELECT EXISTS(SELECT 1 FROM slideshow_projects WHERE collection_id=?1)", sql_params(collection_id),
                        flag0);
}

SqlResult<SlideshowSettings> query_slideshow_settings_row(SqlConnection& db, std::int64_t collection_id) {
    // The numbers passed to the readers below are positions in this column list, so a column added
    // or moved here must be moved there too. A missing project is not turned into an absent value,
    // unlike in query_slideshow_export_settings.
    return db.query_row("SELECT standzeit, blendendauer, scale_start, scale_ende, bewegung, startbild, blendzeit, bild_loop, "
                        "audio_loop, audio, export_2400 FROM slideshow_projects WHERE collection_id=?1",
                        sql_params(collection_id), [](const Row& r) -> SqlResult<SlideshowSettings> {
                            SlideshowSettings s;
                            s.standzeit = LK_TRY(r.integer(0));
                            s.blendendauer = LK_TRY(r.integer(1));
                            s.scale_start = LK_TRY(r.real(2));
                            s.scale_ende = LK_TRY(r.real(3));
                            s.bewegung = LK_TRY(r.real(4));
                            s.startbild = LK_TRY(r.integer(5));
                            s.blendzeit = LK_TRY(r.integer(6));
                            s.bild_loop = LK_TRY(r.flag(7));
                            s.audio_loop = LK_TRY(r.flag(8));
                            s.audio = LK_TRY(r.flag(9));
                            s.export_2400 = LK_TRY(r.flag(10));
                            return s;
                        });
}

std::expected<std::string, std::string> query_slideshow_export_path(SqlConnection& db, std::int64_t collection_id) {
    // A project without a stored path and a collection without a project both come out of flatten
    // as absent, and so both give the message below.
    auto r = flatten(absent_when_missing(db.query_row("SELECT export_path FROM slideshow_projects WHERE collection_id=?1",
                                                      sql_params(collection_id), opt_text0)));
    if (!r) return std::unexpected(sql_error_text(r.error()));
    if (!*r) return std::unexpected("Diese Show wurde noch nicht exportiert");
    return **r;
}

// Reads the same columns as query_slideshow_settings_row except export_2400, and gives an absent
// value when the collection has no project, so that the export can fall back to default settings.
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
            // The braced list is evaluated from left to right, so all ten reads have run before
            // the loop looks at the first result. The error returned is that of the first failing
            // column, and the partly filled settings are dropped.
            for (auto res : {i(0, s.standzeit), i(1, s.blendendauer), d(2, s.scale_start), d(3, s.scale_ende),
                             d(4, s.bewegung), i(5, s.startbild), i(6, s.blendzeit), f(7, s.bild_loop),
                             f(8, s.audio_loop), f(9, s.audio)})
                if (!res) return std::unexpected(res.error());
            // Set without reading the column; the export takes the stored mark from
            // query_slideshow_export_2400 instead.
            s.export_2400 = true;
            return s;
        }));
}

SqlResult<std::optional<std::int64_t>> query_slideshow_export_2400(SqlConnection& db, std::int64_t collection_id) {
    // A NULL mark reads as 1 through COALESCE, so an absent result means only that there is no
    // project row.
    return absent_when_missing(db.query_int("SELECT COALESCE(export_2400, 1) FROM slideshow_projects WHERE collection_id=?1",
                                            sql_params(collection_id)));
}

SqlResult<std::int64_t> query_next_slideshow_position(SqlConnection& db, std::int64_t collection_id) {
    // Positions 0, 1 and 4 give 5: gaps are not filled. Without members MAX is NULL, NULL + 1
    // stays NULL, and COALESCE makes the first position 0.
    return db.query_int("SELECT COALESCE(MAX(position) + 1, 0) FROM slideshow_project_assets WHERE collection_id=?1",
                        sql_params(collection_id));
}

SqlResult<bool> query_collection_exists(SqlConnection& db, std::int64_t id) {
    return db.query_row("SELECT EXISTS(SELECT 1 FROM nodes WHERE id=?1)", sql_params(id), flag0);
}

SqlResult<bool> query_collection_contains_asset(SqlConnection& db, std::int64_t collection_id, std::int64_t asset_id) {
    // Looks only at assets linked directly to this node; those of nodes below it do not count.
    return db.query_row("SELECT EXISTS(SELECT 1 FROM node_assets WHERE node_id=?1 AND asset_id=?2)",
                        sql_params(collection_id, asset_id), flag0);
}

SqlResult<std::int64_t> query_unique_filename_asset_id(SqlConnection& db, std::string_view filename) {
    return db.query_row("SELECT id FROM assets WHERE filename=?1 COLLATE NOCASE GROUP BY filename HAVING COUNT(*)=1",
                        sql_params(filename), int0);
}

std::vector<SlideshowPackageEntry> collect_show_slide_entries(const std::vector<std::pair<std::string, std::string>>& entries) {
    // The prefix must match the one copy_slide_media puts before the name, as must "mp3/" below;
    // otherwise the list in the show document stays empty.
    return show_entries(entries, "pic/");
}

std::vector<SlideshowPackageEntry> collect_show_audio_entries(const std::vector<std::pair<std::string, std::string>>& entries) {
    return show_entries(entries, "mp3/");
}

}  // namespace lumarko
