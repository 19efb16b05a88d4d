// Slideshow projects and their active order, and the project's settings.
#include <unordered_set>

#include <fmt/format.h>

#include "catalogue/catalogue.h"
#include "slideshow/catalogue_reads.h"
#include "slideshow/internal.h"
#include "slideshow/slideshow.h"

namespace lumarko {

using namespace slideshow_detail;

namespace {

// Keeps a collection's slideshow project: one row in slideshow_projects for the settings and one
// row per shown asset in slideshow_project_assets for the order. slideshow_active_asset_order
// creates the project when it is first asked for and later brings it in line with the collection.
// The two setters need an existing project and otherwise return an error asking to open the show
// first. Both order functions do their checks and writes in one immediate transaction, so an error
// on the way leaves the stored order as it was.
constexpr std::string_view kCollectionNotFound = "Sammlung nicht gefunden";
constexpr std::string_view kOpenSlideshowFirst = "Diaschau zuerst öffnen";
constexpr std::string_view kNeverShown = "Diese Sammlung wurde noch nicht als Diaschau geöffnet";
constexpr std::string_view kNotInCollection = "Ein Bild gehört nicht mehr zu dieser Sammlung";

// Pictures first, then audio; within each by position, then asset id.
SqlResult<std::vector<std::int64_t>> read_active_order(SqlConnection& db, std::int64_t collection_id) {
    // The audio test yields 0 or 1 and is the first sort key, so a picture at position 7 still
    // comes before an audio file at position 2. Stored positions therefore need not be grouped.
    return db.query_rows(fmt::format("SELECT m.asset_id FROM slideshow_project_assets m JOIN assets a ON a.id=m.asset_id "
                                     "WHERE m.collection_id=?1 ORDER BY {} ASC, m.position ASC, m.asset_id ASC",
                                     kAudioMemberSql),
                         sql_params(collection_id), [](const Row& r) { return r.integer(0); });
}

}  // namespace

std::expected<bool, std::string> slideshow_project_exists(const std::filesystem::path& catalog, std::int64_t collection_id) {
    auto db = LK_TRY(open_catalog_connection(catalog));
    return LK_TRY(query_slideshow_project_exists(db, collection_id));
}

std::expected<std::vector<std::int64_t>, std::string> slideshow_active_asset_order(const std::filesystem::path& catalog,
                                                                                   std::int64_t collection_id) {
    auto db = LK_TRY(open_catalog_connection(catalog));
    // Even a call that looks like a plain read may insert or delete rows. Taking the write lock
    // first also keeps the collection from vanishing between the check and the insert.
    auto tx = LK_TRY(Transaction::begin_immediate(db));
    if (!LK_TRY(query_collection_exists(db, collection_id))) return std::unexpected(std::string(kCollectionNotFound));
    const std::int64_t now = now_unix_seconds();
    // The number of changed rows tells the two cases apart: 1 when this call created the project,
    // 0 when the row was already there and OR IGNORE skipped the insert.
    auto created = LK_TRY(db.execute(
        "INSERT OR IGNORE INTO slideshow_projects(collection_id, created_at, updated_at) VALUES(?1, ?2, ?2)",
        sql_params(collection_id, now)));
    if (created == 1) {
        // The first use takes over pictures and audio alike, with the positions they have in the
        // collection.
        LK_TRY(db.execute("INSERT INTO slideshow_project_assets(collection_id, asset_id, position) "
                               "SELECT ?1, asset_id, position FROM node_assets WHERE node_id=?1",
                               sql_params(collection_id)));
    } else {
        LK_TRY(db.execute("DELETE FROM slideshow_project_assets WHERE collection_id=?1 AND NOT EXISTS("
                               "SELECT 1 FROM node_assets na WHERE na.node_id=?1 AND na.asset_id=slideshow_project_assets.asset_id)",
                               sql_params(collection_id)));
        // Added audio keeps its collection order behind this value: with 5 here, files at
        // collection positions 0 and 3 get 5 and 8. The gaps do no harm, as positions serve for
        // sorting alone.
        const std::int64_t next = LK_TRY(query_next_slideshow_position(db, collection_id));
        // Only audio follows the collection; pictures added later stay out until placed by hand.
        LK_TRY(db.execute(fmt::format("INSERT OR IGNORE INTO slideshow_project_assets(collection_id, asset_id, position) "
                                           "SELECT ?1, na.asset_id, ?2 + na.position FROM node_assets na "
                                           "JOIN assets a ON a.id=na.asset_id WHERE na.node_id=?1 AND {}",
                                           kAudioMemberSql),
                               sql_params(collection_id, next)));
    }
    // Read before the commit, while the write lock is still held, so the caller gets exactly the
    // order this call leaves behind.
    auto order = LK_TRY(read_active_order(db, collection_id));
    LK_TRY(tx.commit());
    return order;
}

std::expected<void, std::string> set_slideshow_active_asset_order(const std::filesystem::path& catalog,
                                                                  std::int64_t collection_id,
                                                                  const std::vector<std::int64_t>& asset_ids) {
    auto db = LK_TRY(open_catalog_connection(catalog));
    auto tx = LK_TRY(Transaction::begin_immediate(db));
    if (!LK_TRY(query_slideshow_project_exists(db, collection_id)))
        return std::unexpected(std::string(kOpenSlideshowFirst));
    std::unordered_set<std::int64_t> seen;
    // Splitting keeps the caller's order within each group: audio 9 followed by pictures 7 and 3
    // is stored as 7, 3, 9 at positions 0, 1, 2.
    std::vector<std::int64_t> pictures, audio;
    for (std::int64_t id : asset_ids) {
        // A repeated id counts at its first place: 7, 3, 7 is stored as 7, 3.
        if (!seen.insert(id).second) continue;
        // One id from outside the collection rejects the whole list, before the old order is
        // deleted.
        if (!LK_TRY(query_collection_contains_asset(db, collection_id, id)))
            return std::unexpected(std::string(kNotInCollection));
        const std::string extension = LK_TRY(query_asset_extension(db, id));
        (is_audio_extension(extension) ? audio : pictures).push_back(id);
    }
    // The list replaces the order completely, and an empty one clears it. A picture left out stays
    // out, but audio that is still in the collection is added again by the next
    // slideshow_active_asset_order.
    LK_TRY(db.execute("DELETE FROM slideshow_project_assets WHERE collection_id=?1", sql_params(collection_id)));
    auto insert = LK_TRY(
        db.prepare("INSERT INTO slideshow_project_assets(collection_id, asset_id, position) VALUES(?1, ?2, ?3)"));
    // Declared outside both loops so that audio continues the numbering where the pictures end.
    std::int64_t position = 0;
    for (const auto* list : {&pictures, &audio}) {
        for (std::int64_t id : *list) {
            insert.reset();
            LK_TRY(insert.bind(sql_params(collection_id, id, position++)));
            LK_TRY(insert.step());
        }
    }
    LK_TRY(db.execute("UPDATE slideshow_projects SET updated_at=?2 WHERE collection_id=?1",
                           sql_params(collection_id, now_unix_seconds())));
    LK_TRY(tx.commit());
    return {};
}

std::expected<SlideshowSettings, std::string> slideshow_settings(const std::filesystem::path& catalog,
                                                                 std::int64_t collection_id) {
    auto db = LK_TRY(open_catalog_connection(catalog));
    auto settings = query_slideshow_settings_row(db, collection_id);
    // A missing row means the collection has no project yet and gets its own message; other
    // database errors go up unchanged through the return below.
    if (!settings && settings.error().is_no_row()) return std::unexpected(std::string(kNeverShown));
    return LK_TRY(std::move(settings));
}

std::expected<void, std::string> set_slideshow_settings(const std::filesystem::path& catalog, std::int64_t collection_id,
                                                        const SlideshowSettings& s) {
    if (!slideshow_settings_valid(s)) return std::unexpected(std::string(kInvalidSlideshowSetting));
    auto db = LK_TRY(open_catalog_connection(catalog));
    // A single UPDATE is atomic in SQLite, so no explicit transaction is needed here.
    auto changed = LK_TRY(db.execute(
        "UPDATE slideshow_projects SET standzeit=?2, blendendauer=?3, scale_start=?4, scale_ende=?5, bewegung=?6, "
        "startbild=?7, blendzeit=?8, bild_loop=?9, audio_loop=?10, audio=?11, export_2400=?12, updated_at=?13 "
        "WHERE collection_id=?1",
        sql_params(collection_id, s.standzeit, s.blendendauer, s.scale_start, s.scale_ende, s.bewegung, s.startbild,
                   s.blendzeit, s.bild_loop, s.audio_loop, s.audio, s.export_2400, now_unix_seconds())));
    // SQLite counts a matched row as changed even if its values stay the same, so 0 can only mean
    // that there is no project row for this collection.
    if (changed == 0) return std::unexpected(std::string(kOpenSlideshowFirst));
    return {};
}

}  // namespace lumarko
