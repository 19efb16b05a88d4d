// Catalogues from other files: replacing the active catalogue (keeping what it knew of the same
// files), adding another catalogue in one transaction, and comparing with a backup.
#include "catalog_files/internal.h"
#include "catalogue/navigation_records.h"
#include "platform/user_document.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include "base/text.h"

namespace lumarko {

namespace fs = std::filesystem;

namespace {

// Bytes that are not valid UTF-8 are replaced, so the text may no longer name the file it came
// from. That is harmless for display, but replace_catalog_file also stores it as saved_path, which
// is why it calls check_remembered_path first.
std::string catalog_merge_path_text(const fs::path& p) { return utf8_lossy(p.string()); }

std::unexpected<std::string> sql_fail(const SqlError& e) { return std::unexpected(sql_error_text(e)); }

// True for an asset whose user-entered facts differ; the query around it must call the active row
// a and the backup row b. COALESCE puts NULL and '' on the same footing, so keywords of NULL here
// and '' in the backup are no difference, while '' against 'Urlaub' is one.
constexpr std::string_view kChangeCondition =
    "COALESCE(a.keywords,'')<>COALESCE(b.keywords,'') OR COALESCE(a.location_address,'')<>COALESCE(b.location_address,'') "
    "OR a.rating<>b.rating OR COALESCE(a.manual_captured_date,'')<>COALESCE(b.manual_captured_date,'')";

// "current_date" is quoted: bare, SQLite reads it as today's date instead of the column.
constexpr std::string_view kDifferenceColumns =
    "path, COALESCE(current_keywords, ''), COALESCE(backup_keywords, ''), COALESCE(current_location, ''), "
    "COALESCE(backup_location, ''), COALESCE(current_rating, 0), COALESCE(backup_rating, 0), COALESCE(\"current_date\", ''), "
    "COALESCE(backup_date, '')";

// The column numbers follow the order of kDifferenceColumns, so a column added, removed or moved
// there has to change here as well. NULLs are already turned into '' or 0 by that list, which is
// why plain text and integer reads are enough.
SqlResult<CatalogBackupDifference> map_backup_difference_row(const Row& r) {
    CatalogBackupDifference d;
    d.path = LK_TRY(r.text(0));
    d.current_keywords = LK_TRY(r.text(1));
    d.backup_keywords = LK_TRY(r.text(2));
    d.current_location = LK_TRY(r.text(3));
    d.backup_location = LK_TRY(r.text(4));
    d.current_rating = LK_TRY(r.integer(5));
    d.backup_rating = LK_TRY(r.integer(6));
    d.current_date = LK_TRY(r.text(7));
    d.backup_date = LK_TRY(r.text(8));
    return d;
}

// A collection of the incoming catalogue that still waits for its parent. Both id and parent_id
// are numbers of the incoming catalogue and mean nothing in the active one until merge_collections
// has translated them; no parent_id marks a top-level collection.
struct PendingNode {
    std::int64_t id = 0;
    std::optional<std::int64_t> parent_id;
    std::string name;
    std::int64_t position = 0;
    std::int64_t created_at = 0;
};

// Rebuilds the incoming collection tree under new ids and then links its assets. It needs the
// attached incoming catalogue, a filled asset_map and the transaction of merge_incoming_catalog,
// because an error halfway leaves collections behind that only the caller's rollback takes away.
// Each incoming collection gets a new row; none is joined with an existing one.
std::expected<std::uint64_t, std::string> merge_collections(SqlConnection& db) {
    auto pending = db.query_rows(
        "SELECT id, parent_id, name, position, created_at FROM incoming.nodes ORDER BY parent_id IS NOT NULL, parent_id, "
        "position, name COLLATE NOCASE",
        {}, [](const Row& r) -> SqlResult<PendingNode> {
            return PendingNode{LK_TRY(r.integer(0)), LK_TRY(r.opt_integer(1)), LK_TRY(r.text(2)), LK_TRY(r.integer(3)),
                               LK_TRY(r.integer(4))};
        });
    if (!pending) return sql_fail(pending.error());
    // From the incoming collection id to the id of its new row. An entry here also means that the
    // row exists, so its children may be inserted.
    std::map<std::int64_t, std::int64_t> mapped;
    auto insert = db.prepare("INSERT INTO nodes(parent_id, name, position, created_at) VALUES(?1, ?2, ?3, ?4)");
    if (!insert) return sql_fail(insert.error());
    // A parent must be inserted before its children, and one pass may not be enough, since rows
    // come sorted by parent id, not by depth. With 5 at the top, 4 under 3, 8 under 5 and 3 under
    // 8, the order is 5, 4, 8, 3: the first pass creates 5, 8 and 3 and leaves 4, which the second
    // pass creates.
    while (!pending->empty()) {
        bool created = false;
        for (auto it = pending->begin(); it != pending->end();) {
            std::optional<std::int64_t> parent;
            if (it->parent_id) {
                auto m = mapped.find(*it->parent_id);
                // The parent has no new row yet, so this collection stays in the list for a later
                // pass.
                if (m == mapped.end()) {
                    ++it;
                    continue;
                }
                parent = m->second;
            }
            // Asked for right before the insert and on the same connection, so the collections
            // that this loop has already inserted are in the table when the name is chosen.
            auto name = unique_collection_name(db, parent, it->name);
            if (!name) return std::unexpected(name.error());
            if (auto b = insert->bind(sql_params(parent, *name, it->position, it->created_at)); !b) return sql_fail(b.error());
            auto s = insert->step();
            // Reset comes before the error check, so the statement is released on failure too and
            // can take new values in the next round.
            insert->reset();
            if (!s) return sql_fail(s.error());
            // The row id has to be read before another insert on this connection replaces it.
            mapped[it->id] = db.last_insert_rowid();
            it = pending->erase(it);
            created = true;
        }
        // A full pass that creates nothing will not do better next time: the remaining rows name a
        // parent that is not in the file, or form a circle such as 2 under 3 and 3 under 2.
        // Without this check the loop would run forever.
        if (!created) return std::unexpected("Sammlungshierarchie im hinzugefügten Katalog ist ungültig");
    }
    // Memberships of the created collections; one whose asset has no mapping is skipped.
    if (auto r = db.exec("CREATE TEMP TABLE node_map(old_id INTEGER PRIMARY KEY, new_id INTEGER NOT NULL)"); !r)
        return sql_fail(r.error());
    // The map moves into a table so that one join can translate both ids of a membership, the
    // collection through node_map and the asset through asset_map.
    auto map_node = db.prepare("INSERT INTO node_map(old_id, new_id) VALUES(?1, ?2)");
    if (!map_node) return sql_fail(map_node.error());
    for (const auto& [old_id, new_id] : mapped) {
        if (auto b = map_node->bind(sql_params(old_id, new_id)); !b) return sql_fail(b.error());
        auto s = map_node->step();
        map_node->reset();
        if (!s) return sql_fail(s.error());
    }
    // The result is kept and looked at only after node_map is dropped, so the temporary table goes
    // away whether the links were written or not.
    auto linked = db.exec(
        "INSERT OR IGNORE INTO node_assets(node_id, asset_id, added_at, position) SELECT node_map.new_id, asset_map.new_id, "
        "na.added_at, na.position FROM incoming.node_assets na JOIN node_map ON node_map.old_id=na.node_id JOIN asset_map ON "
        "asset_map.old_id=na.asset_id ORDER BY na.node_id, na.position, na.asset_id");
    (void)db.exec("DROP TABLE IF EXISTS temp.node_map");
    if (!linked) return sql_fail(linked.error());
    // Counts created collections, not memberships; a collection that ends up without assets is
    // included.
    return mapped.size();
}

// The schema name is pasted into the SQL because a name in that place cannot be bound as a
// parameter; the callers pass the fixed words main and incoming. A failed query gives the same
// answer as a missing table.
bool table_exists(SqlConnection& db, std::string_view schema, std::string_view table) {
    auto n = db.query_row(fmt::format("SELECT COUNT(*) FROM {}.sqlite_master WHERE type='table' AND name=?1", schema),
                          sql_params(std::string(table)), [](const Row& r) { return r.integer(0); });
    return n && *n > 0;
}

// The user's facts kept beside the asset row: crop masks, audio markers and the hand-made order
// of folders. An asset that already has them keeps its own; a folder the active catalogue already
// orders keeps its order, so two orders never mix.
std::expected<void, std::string> merge_asset_side_tables(SqlConnection& db) {
    // Runs one statement and turns its error into text. Nothing is undone here: the caller holds
    // the transaction and rolls back when an error is returned.
    auto run = [&](std::string_view sql) -> std::expected<void, std::string> {
        if (auto r = db.exec(sql); !r) return sql_fail(r.error());
        return {};
    };
    // Here and in the statements below, asset_map supplies the id in the active catalogue. It also
    // holds assets that both catalogues already shared, so those can gain a mask or markers they
    // lacked.
    if (auto r = run("INSERT OR IGNORE INTO crop_missing_masks(asset_id, mask_png) SELECT asset_map.new_id, m.mask_png FROM "
                     "incoming.crop_missing_masks m JOIN asset_map ON asset_map.old_id=m.asset_id");
        !r)
        return r;
    // SQLite finishes reading the SELECT before it inserts when both use the same table, so the
    // first row copied for a folder does not shut out the rest. A folder with positions 0, 1 and 2
    // that the active catalogue does not order yet arrives with all three.
    if (auto r = run("INSERT OR IGNORE INTO folder_asset_order(folder_path, asset_id, position) SELECT o.folder_path, "
                     "asset_map.new_id, o.position FROM incoming.folder_asset_order o JOIN asset_map ON "
                     "asset_map.old_id=o.asset_id WHERE NOT EXISTS(SELECT 1 FROM main.folder_asset_order current WHERE "
                     "current.folder_path=o.folder_path)");
        !r)
        return r;
    // The audio editor makes its table on first use, so either side may lack it.
    if (!table_exists(db, "incoming", "audio_edit_state")) return {};
    // Reached only when the incoming side has markers to offer, so adding a catalogue without this
    // table does not create an empty one here.
    if (!table_exists(db, "main", "audio_edit_state"))
        if (auto r = run("CREATE TABLE IF NOT EXISTS main.audio_edit_state (asset_id INTEGER PRIMARY KEY REFERENCES assets(id) "
                         "ON DELETE CASCADE, markers_json TEXT NOT NULL DEFAULT '[]', export_number INTEGER NOT NULL DEFAULT 0)");
            !r)
            return r;
    return run("INSERT OR IGNORE INTO audio_edit_state(asset_id, markers_json, export_number) SELECT asset_map.new_id, "
               "s.markers_json, s.export_number FROM incoming.audio_edit_state s JOIN asset_map ON asset_map.old_id=s.asset_id");
}

// The name a saved catalogue goes by: its file name without ".sqlite3" or ".sqlite" (any case).
std::string name_of_saved_file(std::string_view path) {
    // Without a slash the whole text counts as the file name.
    std::string_view name = path.substr(path.find_last_of('/') == std::string_view::npos ? 0 : path.find_last_of('/') + 1);
    for (std::string_view ending : {std::string_view(".sqlite3"), std::string_view(".sqlite")}) {
        if (name.size() >= ending.size() && ascii_lower(name.substr(name.size() - ending.size())) == ending) {
            name.remove_suffix(ending.size());
            // One ending is taken off at most: "Reise.sqlite.sqlite3" becomes "Reise.sqlite".
            // Going on to the next ending would strip that name twice.
            break;
        }
    }
    // Can be empty, for instance for a file called just ".sqlite3"; forget_saved_path_keep_name
    // then leaves the stored name alone.
    return std::string(trim_unicode(name));
}

// A restored backup is saved nowhere, but keeps the name of the file it was saved as; else it
// would fall back to its first name ("Hauptkatalog") although its backups carry the other.
std::expected<void, std::string> forget_saved_path_keep_name(SqlConnection& db) {
    // Two layers: the outer one fails when the metadata cannot be read, the inner one is empty
    // when no path was saved. Having no saved path is a normal case and goes straight to the last
    // write.
    auto saved = get_catalog_meta(db, "saved_path");
    if (!saved) return std::unexpected(saved.error());
    if (*saved) {
        // The name comes from saved_path, so it must be worked out and stored before that entry is
        // cleared below.
        std::string name = name_of_saved_file(**saved);
        if (!name.empty())
            if (auto r = write_catalog_meta(db, "name", name); !r) return r;
    }
    return write_catalog_meta(db, "saved_path", std::nullopt);
}

}  // namespace

// ---- replace ----

std::expected<void, std::string> carry_over_active_catalog_data(const fs::path& active, const fs::path& copy) {
    // A catalogue has nothing to carry over to itself, and the same goes for a missing file on
    // either side. These cases count as success, so a replacement also works when there is no
    // active catalogue yet.
    if (is_same_catalog_file(active, copy)) return {};
    std::error_code ec;
    (void)fs::status(active, ec);
    if (ec || !fs::exists(active, ec)) return {};
    if (!fs::exists(copy, ec)) return {};
    {
        auto active_name = sqlite_file_name(active);
        if (!active_name) return std::unexpected(active_name.error());
        // The copy is the main database and the active catalogue is attached beside it, so an
        // unqualified assets means the copy, and both statements below write there while they only
        // read the active side. The block ends this connection before the copy is checkpointed.
        auto db = open_catalog_connection(copy);
        if (!db) return std::unexpected(db.error());
        if (auto a = db->execute("ATTACH DATABASE ?1 AS active_catalog", sql_params(*active_name)); !a)
            return sql_fail(a.error());
        // Rows are matched by path, and only where the active asset has a uuid, which the copy
        // then takes over. The copy's own thumbnail and size win; the active ones fill gaps. Path
        // and version of a thumbnail move as a pair, since an UPDATE reads the old values
        // throughout: '' with version 0 in the copy and 'x.jpg' with version 3 in the active
        // catalogue gives 'x.jpg' and 3. If neither has a thumbnail, the version stays.
        auto step4 = db->exec(R"SQL(
UPDATE assets SET
  asset_uuid = (SELECT active.asset_uuid FROM active_catalog.assets active WHERE active.path=assets.path),
  thumb_path = CASE WHEN COALESCE(assets.thumb_path, '') <> '' THEN assets.thumb_path
                    ELSE (SELECT NULLIF(active.thumb_path, '') FROM active_catalog.assets active WHERE active.path=assets.path) END,
  thumbnail_version = CASE WHEN COALESCE(assets.thumb_path, '') <> '' THEN assets.thumbnail_version
                    ELSE COALESCE((SELECT active.thumbnail_version FROM active_catalog.assets active
                                    WHERE active.path=assets.path AND COALESCE(active.thumb_path, '') <> ''), assets.thumbnail_version) END,
  width = COALESCE(assets.width, (SELECT active.width FROM active_catalog.assets active WHERE active.path=assets.path)),
  height = COALESCE(assets.height, (SELECT active.height FROM active_catalog.assets active WHERE active.path=assets.path))
WHERE EXISTS (SELECT 1 FROM active_catalog.assets active WHERE active.path=assets.path AND COALESCE(active.asset_uuid, '') <> '')
)SQL");
        // Starts as success and is run only if the update went through. REPLACE lets the active
        // catalogue's analysis win over the copy's for the same path, while merge_incoming_catalog
        // uses IGNORE and keeps the row already there.
        SqlResult<void> step5 = {};
        if (step4)
            step5 = db->exec(R"SQL(
INSERT OR REPLACE INTO asset_analysis(asset_id, visual_hash, perceptual_hash, color_signature, visual_hash_version,
  visual_hash_indexed_at, visual_hash_error, embedding_model, embedding_version, embedding_path, embedding_indexed_at,
  embedding_error, updated_at)
SELECT copy.id, aa.visual_hash, aa.perceptual_hash, aa.color_signature, aa.visual_hash_version, aa.visual_hash_indexed_at,
  aa.visual_hash_error, aa.embedding_model, aa.embedding_version, aa.embedding_path, aa.embedding_indexed_at,
  aa.embedding_error, aa.updated_at
FROM active_catalog.asset_analysis aa
JOIN active_catalog.assets active ON active.id=aa.asset_id
JOIN main.assets copy ON copy.path=active.path
)SQL");
        (void)db->exec("DETACH DATABASE active_catalog;");
        // Both errors are held back until here so that the active catalogue is detached in every
        // case.
        if (!step4) return sql_fail(step4.error());
        if (!step5) return sql_fail(step5.error());
    }
    return checkpoint_catalog(copy);
}

// The picked file is worked on as a temporary copy, and the active catalogue is not written before
// install_catalog_file. An error after that point does not bring the old catalogue back, so
// installed tells the caller which of the two is in place when an error is returned.
std::expected<CatalogFileResult, std::string> replace_catalog_file(const fs::path& active, const fs::path& chosen,
                                                                   bool from_backup, const fs::path& catalog_caches_dir,
                                                                   const TrashReconciler& reconcile, bool* installed) {
    if (installed) *installed = false;
    // Only a picked catalogue becomes the saved copy. A backup's path is not stored, so it does
    // not have to be valid text.
    if (!from_backup)
        if (auto r = check_remembered_path(chosen); !r) return std::unexpected(r.error());
    const fs::path temporary = sibling_path(active, "catalog-replace.tmp.sqlite3");
    LeftOutRows left_out;
    if (auto r = copy_catalog_with_vacuum(chosen, temporary, true, &left_out); !r) return std::unexpected(r.error());
    if (auto r = prepare_incoming_catalog(temporary, catalog_caches_dir, reconcile); !r) return std::unexpected(r.error());
    // Taken after the incoming catalogue is prepared and before the active catalogue's thumbnails
    // are carried over, so the figures describe the picked catalogue alone.
    auto survey = collect_thumbnail_files(temporary);
    if (!survey) return std::unexpected(survey.error());
    ThumbnailCacheTransfer transfer = survey->second;
    // The whole catalogue is taken, so each thumbnail found is in use afterwards. When adding, the
    // merge counts the assets that really received one instead.
    transfer.reused = transfer.available;
    if (auto r = carry_over_active_catalog_data(active, temporary); !r) return std::unexpected(r.error());
    if (auto r = install_catalog_file(active, temporary); !r) {
        // The rename happened when the temporary file is gone: the replacement stands.
        std::error_code ec;
        if (installed && !fs::exists(temporary, ec)) *installed = true;
        return std::unexpected(r.error());
    }
    // From here on the new catalogue is the active one, even if a later step returns an error.
    if (installed) *installed = true;
    (void)remove_file_if_present(temporary);
    {
        // Opened only after the installation, so the path entry is written to the new file and not
        // to the one it replaced. The block closes the connection before the checkpoint.
        auto db = open_catalog_connection(active);
        if (!db) return std::unexpected(db.error());
        auto r = from_backup ? forget_saved_path_keep_name(*db) : write_catalog_meta(*db, "saved_path", catalog_merge_path_text(chosen));
        if (!r) return std::unexpected(r.error());
    }
    if (auto r = checkpoint_catalog(active); !r) return std::unexpected(r.error());
    auto db = open_catalog_connection(active);
    if (!db) return std::unexpected(db.error());
    auto counts = count_assets_and_collections(*db);
    if (!counts) return std::unexpected(counts.error());
    // The path reported is the picked file, not the active one, while the counts are read from the
    // installed catalogue.
    return CatalogFileResult{catalog_merge_path_text(chosen), std::nullopt, static_cast<std::uint64_t>(counts->first),
                             static_cast<std::uint64_t>(counts->second), transfer, left_out_notice(left_out)};
}

// ---- add ----

std::expected<CatalogFileResult, std::string> merge_incoming_catalog(SqlConnection& db,
                                                                     const std::vector<ThumbnailFileEntry>& thumbnails,
                                                                     ThumbnailCacheTransfer transfer, const fs::path& added) {
    // The caller has attached the other catalogue as incoming. IMMEDIATE takes the write lock now
    // instead of at the first write, so no other connection can change the active catalogue
    // between the steps, and a busy database is reported before any work is done.
    auto tx_begin = db.exec("BEGIN IMMEDIATE");
    if (!tx_begin) return sql_fail(tx_begin.error());
    // Ends every failure after BEGIN: the rollback undoes the merge as a whole, and the id tables
    // go too. IF EXISTS matters because a failure may come before some of them were made or after
    // they are already gone.
    auto fail = [&](std::string text) {
        (void)db.exec("ROLLBACK");
        (void)db.exec("DROP TABLE IF EXISTS temp.root_map; DROP TABLE IF EXISTS temp.asset_map; "
                      "DROP TABLE IF EXISTS temp.node_map;");
        return std::unexpected(std::move(text));
    };
    // Gives back the number of rows changed; of the steps below, only the asset insert makes use
    // of it.
    auto run = [&](std::string_view sql) -> std::expected<std::int64_t, std::string> {
        auto r = db.execute(sql);
        if (!r) return std::unexpected(sql_error_text(r.error()));
        return *r;
    };
    // Both tables lead from an id in the incoming catalogue to the id in the active one, since the
    // same file has unrelated numbers on each side.
    if (auto r = db.exec("CREATE TEMP TABLE root_map(old_id INTEGER PRIMARY KEY, new_id INTEGER NOT NULL);"
                         "CREATE TEMP TABLE asset_map(old_id INTEGER PRIMARY KEY, new_id INTEGER NOT NULL);");
        !r)
        return fail(sql_error_text(r.error()));
    // The map is built by path after the insert, so it covers new roots and those already known.
    // If '/Fotos' is root 4 in the incoming catalogue and root 1 here, the insert is ignored and
    // the map gets 4 to 1.
    const std::string_view steps_before_assets[] = {
        "INSERT OR IGNORE INTO roots(path, display_name, last_scan_at) SELECT path, display_name, last_scan_at FROM incoming.roots",
        "INSERT INTO root_map(old_id, new_id) SELECT incoming.roots.id, main.roots.id FROM incoming.roots JOIN main.roots ON "
        "main.roots.path=incoming.roots.path",
    };
    for (auto sql : steps_before_assets)
        if (auto r = run(sql); !r) return fail(r.error());
    // Every fact of the asset comes along except its id and its thumbnail (step below); a trashed
    // asset arrives trashed, at its place in the trash with the path it is restored to.
    auto inserted = run(
        "INSERT INTO assets(asset_uuid, root_id, path, filename, extension, file_size, modified_at, width, height, thumb_path, "
        "thumbnail_version, imported_at, captured_at, rating, camera_make, camera_model, lens, iso, aperture, shutter, "
        "focal_length, gps_latitude, gps_longitude, gps_area, location_name, location_address, keywords, metadata_indexed_at, "
        "metadata_version, ai_prompt, panorama_sources, manual_captured_date, manual_location_name, ai_model, crop_zoom, "
        "crop_offset_x, crop_offset_y, crop_rotation, video_dimensions_version, video_codec, video_container, "
        "video_codec_indexed_at, video_metadata_checked_at, trash_original_path) "
        "SELECT COALESCE(NULLIF(a.asset_uuid, ''), lower(hex(randomblob(16)))), root_map.new_id, a.path, a.filename, "
        "a.extension, a.file_size, a.modified_at, a.width, a.height, NULL, 0, a.imported_at, a.captured_at, a.rating, "
        "a.camera_make, a.camera_model, a.lens, a.iso, a.aperture, a.shutter, a.focal_length, a.gps_latitude, "
        "a.gps_longitude, a.gps_area, a.location_name, a.location_address, a.keywords, a.metadata_indexed_at, "
        "a.metadata_version, a.ai_prompt, a.panorama_sources, a.manual_captured_date, a.manual_location_name, a.ai_model, "
        "a.crop_zoom, a.crop_offset_x, a.crop_offset_y, a.crop_rotation, a.video_dimensions_version, a.video_codec, "
        "a.video_container, a.video_codec_indexed_at, a.video_metadata_checked_at, a.trash_original_path FROM incoming.assets a "
        "LEFT JOIN root_map ON "
        "root_map.old_id=a.root_id WHERE NOT EXISTS(SELECT 1 FROM assets current WHERE current.path=a.path)");
    // The count covers assets whose path was new here; it is reported to the user and decides
    // below whether collections are merged. The LEFT JOIN lets an asset without a known root
    // arrive with no root, and an empty uuid is replaced by 16 random bytes in hex. Without OR
    // IGNORE, a broken constraint fails the whole merge instead of silently losing an asset.
    if (!inserted) return fail(inserted.error());
    // For assets known to both sides the incoming facts only fill gaps. A rating of 0 counts as a
    // gap: 0 here and 4 there gives 4, while 3 here and 5 there stays 3. For location_name and
    // gps_area only NULL is a gap, so an empty text stays. asset_map comes last because it needs
    // the new asset rows, and all later copies depend on it.
    const std::string_view steps_after_assets[] = {
        // One join instead of a lookup per column (paths are unique on both sides), and only
        // rows that change, so the new rows of this merge are not written twice.
        R"SQL(UPDATE assets SET
  location_address = CASE WHEN COALESCE(assets.location_address, '') = '' THEN source.location_address ELSE assets.location_address END,
  panorama_sources = CASE WHEN COALESCE(assets.panorama_sources, '') = '' THEN source.panorama_sources ELSE assets.panorama_sources END,
  ai_prompt = CASE WHEN COALESCE(assets.ai_prompt, '') = '' THEN source.ai_prompt ELSE assets.ai_prompt END,
  keywords = CASE WHEN COALESCE(assets.keywords, '') = '' THEN source.keywords ELSE assets.keywords END,
  manual_captured_date = CASE WHEN COALESCE(assets.manual_captured_date, '') = '' THEN source.manual_captured_date
                              ELSE assets.manual_captured_date END,
  manual_location_name = CASE WHEN COALESCE(assets.manual_location_name, '') = '' THEN source.manual_location_name
                              ELSE assets.manual_location_name END,
  location_name = COALESCE(assets.location_name, source.location_name),
  gps_area = COALESCE(assets.gps_area, source.gps_area),
  rating = CASE WHEN assets.rating=0 THEN COALESCE(source.rating, assets.rating) ELSE assets.rating END
FROM incoming.assets AS source WHERE source.path=assets.path AND (
  (COALESCE(assets.location_address, '') = '' AND source.location_address IS NOT assets.location_address) OR
  (COALESCE(assets.panorama_sources, '') = '' AND source.panorama_sources IS NOT assets.panorama_sources) OR
  (COALESCE(assets.ai_prompt, '') = '' AND source.ai_prompt IS NOT assets.ai_prompt) OR
  (COALESCE(assets.keywords, '') = '' AND source.keywords IS NOT assets.keywords) OR
  (COALESCE(assets.manual_captured_date, '') = '' AND source.manual_captured_date IS NOT assets.manual_captured_date) OR
  (COALESCE(assets.manual_location_name, '') = '' AND source.manual_location_name IS NOT assets.manual_location_name) OR
  (assets.location_name IS NULL AND source.location_name IS NOT NULL) OR
  (assets.gps_area IS NULL AND source.gps_area IS NOT NULL) OR
  (assets.rating = 0 AND COALESCE(source.rating, 0) <> 0)))SQL",
        "INSERT OR IGNORE INTO manual_locations(name, pinned, hidden, use_count, last_used_at) SELECT name, pinned, hidden, "
        "use_count, last_used_at FROM incoming.manual_locations WHERE hidden=0",
        "INSERT INTO asset_map(old_id, new_id) SELECT incoming.assets.id, main.assets.id FROM incoming.assets JOIN main.assets "
        "ON main.assets.path=incoming.assets.path",
    };
    for (auto sql : steps_after_assets)
        if (auto r = run(sql); !r) return fail(r.error());
    {
        // Thumbnails find their asset by uuid, not through asset_map, so a file that both
        // catalogues know under different uuids gets none. An asset that already has a thumbnail
        // keeps it.
        auto st = db.prepare("UPDATE assets SET thumb_path=?1, thumbnail_version=?2 WHERE asset_uuid=?3 AND "
                             "COALESCE(thumb_path, '')=''");
        if (!st) return fail(sql_error_text(st.error()));
        for (const auto& t : thumbnails) {
            if (auto b = st->bind(sql_params(t.thumb_path, t.thumbnail_version, t.asset_uuid)); !b)
                return fail(sql_error_text(b.error()));
            auto s = st->step();
            st->reset();
            if (!s) return fail(sql_error_text(s.error()));
            // Adds the rows really updated: with three thumbnails, one of them for an asset that
            // already had its own, reused grows by 2.
            transfer.reused += static_cast<std::uint64_t>(db.changes());
        }
    }
    // IGNORE keeps the analysis and audio data an asset already has. embedding_path is written as
    // NULL although the model, version and time beside it are copied, so code that reads these
    // rows must cope with a missing path.
    const std::string_view copy_steps[] = {
        "INSERT OR IGNORE INTO asset_analysis(asset_id, visual_hash, perceptual_hash, color_signature, visual_hash_version, "
        "visual_hash_indexed_at, visual_hash_error, embedding_model, embedding_version, embedding_path, embedding_indexed_at, "
        "embedding_error, updated_at) SELECT asset_map.new_id, aa.visual_hash, aa.perceptual_hash, aa.color_signature, "
        "aa.visual_hash_version, aa.visual_hash_indexed_at, aa.visual_hash_error, aa.embedding_model, aa.embedding_version, "
        "NULL, aa.embedding_indexed_at, aa.embedding_error, aa.updated_at FROM incoming.asset_analysis aa JOIN asset_map ON "
        "asset_map.old_id=aa.asset_id",
        "INSERT OR IGNORE INTO audio_metadata(asset_id, artist, album, title, album_artist, track, disc, date, genre, composer, "
        "comment, duration, indexed_at, metadata_version) SELECT asset_map.new_id, am.artist, am.album, am.title, "
        "am.album_artist, am.track, am.disc, am.date, am.genre, am.composer, am.comment, am.duration, am.indexed_at, "
        "am.metadata_version FROM incoming.audio_metadata am JOIN asset_map ON asset_map.old_id=am.asset_id",
        "INSERT OR IGNORE INTO audio_analysis(asset_id, bpm, tempo_confidence, musical_key, musical_scale, key_strength, "
        "danceability, genre_labels, mood_labels, analyzed_at, basic_analyzed_at, genre_mood_analyzed_at, engine_version, "
        "error) SELECT asset_map.new_id, aa.bpm, aa.tempo_confidence, aa.musical_key, aa.musical_scale, aa.key_strength, "
        "aa.danceability, aa.genre_labels, aa.mood_labels, aa.analyzed_at, aa.basic_analyzed_at, aa.genre_mood_analyzed_at, "
        "aa.engine_version, aa.error FROM incoming.audio_analysis aa JOIN asset_map ON asset_map.old_id=aa.asset_id",
    };
    for (auto sql : copy_steps)
        if (auto r = run(sql); !r) return fail(r.error());
    if (auto r = merge_asset_side_tables(db); !r) return fail(r.error());
    std::uint64_t collections = 0;
    // merge_collections creates new rows each time, so adding the same catalogue twice would
    // double its collections. With no new asset they are skipped, and 0 is reported; a catalogue
    // that brings new collections but only known assets therefore adds none of them.
    if (*inserted > 0) {
        auto made = merge_collections(db);
        if (!made) return fail(made.error());
        collections = *made;
    }
    // A failed commit goes through the same rollback as any other step, so the result below is
    // built only once the merge is stored.
    if (auto c = db.exec("COMMIT"); !c) return fail(sql_error_text(c.error()));
    (void)db.exec("DROP TABLE IF EXISTS temp.root_map; DROP TABLE IF EXISTS temp.asset_map;");
    return CatalogFileResult{catalog_merge_path_text(added), std::nullopt, static_cast<std::uint64_t>(*inserted), collections, transfer,
                             std::nullopt};
}

std::expected<CatalogFileResult, std::string> add_catalog_file(const fs::path& active, const fs::path& chosen) {
    if (is_same_catalog_file(active, chosen))
        return std::unexpected("Der aktive Katalog kann nicht zu sich selbst hinzugefügt werden");
    const fs::path temporary = sibling_path(active, "catalog-add.tmp.sqlite3");
    LeftOutRows left_out;
    // The merge reads from this copy, which can be attached, detached and deleted freely while the
    // picked file stays as it was.
    if (auto r = copy_catalog_with_vacuum(chosen, temporary, true, &left_out); !r) return std::unexpected(r.error());
    auto survey = collect_thumbnail_files(temporary);
    if (!survey) return std::unexpected(survey.error());
    auto temporary_name = sqlite_file_name(temporary);
    if (!temporary_name) return std::unexpected(temporary_name.error());
    auto db = open_catalog_connection(active);
    if (!db) return std::unexpected(db.error());
    // The merge touches every index of both catalogues: a larger page cache keeps it in memory.
    (void)db->exec("PRAGMA cache_size=-65536; PRAGMA temp_store=MEMORY;");
    // Every statement of the merge relies on the name incoming given here.
    if (auto a = db->execute("ATTACH DATABASE ?1 AS incoming", sql_params(*temporary_name)); !a) return sql_fail(a.error());
    // Detaches first, because the connection holds the temporary file open until then. It has to
    // run after the merge has committed or rolled back.
    auto finish = [&]() {
        (void)db->exec("DETACH DATABASE incoming");
        (void)remove_file_if_present(temporary);
    };
    // One uuid has to stand for one path, since the merge hands out thumbnails by uuid but
    // recognises assets by path. If uuid U belongs to '/a.jpg' here and to '/b.jpg' there, the
    // path check would treat '/b.jpg' as a new asset with a uuid already in use. This is checked
    // before anything is written, so the refusal leaves the active catalogue as it was; three
    // paths are enough as examples.
    auto clashes = db->query_rows(
        "SELECT incoming.path FROM incoming.assets incoming JOIN main.assets current ON current.asset_uuid=incoming.asset_uuid "
        "WHERE COALESCE(incoming.asset_uuid, '')<>'' AND current.path<>incoming.path ORDER BY incoming.path LIMIT 3",
        {}, [](const Row& r) { return r.text(0); });
    if (!clashes) {
        (void)db->exec("DETACH DATABASE incoming");
        return sql_fail(clashes.error());
    }
    if (!clashes->empty()) {
        finish();
        std::string joined;
        for (const auto& p : *clashes) joined += (joined.empty() ? "" : " \u00B7 ") + p;
        return std::unexpected(fmt::format("Katalog hinzufügen abgebrochen: gleiche Asset-ID mit anderem Dateipfad (z. B. {}). "
                                           "Der aktive Katalog wurde nicht verändert.",
                                           joined));
    }
    auto result = merge_incoming_catalog(*db, survey->first, survey->second, chosen);
    // Runs after success and failure alike, so neither the attachment nor the temporary file
    // outlives the merge.
    finish();
    // The merge does not know which rows the copy left out, so the notice is added here, and only
    // to a success.
    if (result) result->notice = left_out_notice(left_out);
    return result;
}

// ---- compare ----

std::expected<CatalogBackupComparison, std::string> compare_with_backup(const fs::path& active, const fs::path& backup) {
    CatalogBackupComparison out;
    std::string name = backup.filename().string();
    // The name is for display, so one that is empty or not valid UTF-8 gives way to a general word
    // instead of failing the comparison.
    out.backup_name = (!name.empty() && check_utf8(name).valid) ? name : "Sicherheitskopie";
    // A FIFO would block the read-only open below for good.
    if (auto r = platform::check_user_document(backup, platform::kCatalogueFileLimit); !r) return std::unexpected(r.error());
    // Only reads, so the picked file's own views and triggers can be held to harmless functions.
    auto backup_name = sqlite_file_name(backup);
    if (!backup_name) return std::unexpected(backup_name.error());
    auto db = open_catalog_connection(active);
    if (!db) return std::unexpected(db.error());
    sqlite3_db_config(db->handle(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    (void)db->exec("PRAGMA cache_size=-65536;");
    // The URI form opens an existing file only (ATTACH would otherwise create a missing one);
    // read only, so no journal file appears beside the backup.
    if (auto a = db->execute("ATTACH DATABASE ?1 AS compare_catalog",
                             sql_params(sqlite_existing_file_uri(*backup_name, "ro")));
        !a)
        return sql_fail(a.error());
    // Called on the spot; its early returns leave only the lambda, so the backup is detached on
    // every path and the error is passed on afterwards.
    auto body = [&]() -> std::expected<void, std::string> {
        // Assets are matched by path alone, and a missing id after the LEFT JOIN means that the
        // other side has no such path. A file moved from '/a.jpg' to '/b.jpg' since the backup
        // therefore counts once as backup only and once as current only, not as changed.
        const std::string counts[] = {
            "SELECT COUNT(*) FROM assets a LEFT JOIN compare_catalog.assets b ON b.path=a.path WHERE b.id IS NULL",
            "SELECT COUNT(*) FROM compare_catalog.assets b LEFT JOIN assets a ON a.path=b.path WHERE a.id IS NULL",
            "SELECT COUNT(*) FROM assets a JOIN compare_catalog.assets b ON b.path=a.path WHERE " + std::string(kChangeCondition)};
        // The same position means the same group in counts, targets, inner and lists: current
        // only, backup only, changed. A change to the order in one has to be made in all four.
        std::uint64_t* targets[] = {&out.current_only_count, &out.backup_only_count, &out.changed_count};
        for (int i = 0; i < 3; ++i) {
            auto n = db->query_row(counts[i], {}, [](const Row& r) { return r.non_negative(0); });
            if (!n) return sql_fail(n.error());
            *targets[i] = static_cast<std::uint64_t>(*n);
        }
        // Each query supplies the nine column names that kDifferenceColumns selects, with '' and 0
        // for the side that lacks the asset. The outer SELECT picks them by name, so their order
        // in here does not matter, but a missing name would fail the query.
        const std::string inner[] = {
            "SELECT a.path AS path, a.keywords AS current_keywords, '' AS backup_keywords, a.location_address AS "
            "current_location, '' AS backup_location, a.rating AS current_rating, 0 AS backup_rating, a.manual_captured_date AS "
            "current_date, '' AS backup_date FROM assets a LEFT JOIN compare_catalog.assets b ON b.path=a.path WHERE b.id IS NULL",
            "SELECT b.path AS path, '' AS current_keywords, b.keywords AS backup_keywords, '' AS current_location, "
            "b.location_address AS backup_location, 0 AS current_rating, b.rating AS backup_rating, '' AS current_date, "
            "b.manual_captured_date AS backup_date FROM compare_catalog.assets b LEFT JOIN assets a ON a.path=b.path WHERE a.id "
            "IS NULL",
            "SELECT a.path AS path, a.keywords AS current_keywords, b.keywords AS backup_keywords, a.location_address AS "
            "current_location, b.location_address AS backup_location, a.rating AS current_rating, b.rating AS backup_rating, "
            "a.manual_captured_date AS current_date, b.manual_captured_date AS backup_date FROM assets a JOIN "
            "compare_catalog.assets b ON b.path=a.path WHERE " +
                std::string(kChangeCondition)};
        std::vector<CatalogBackupDifference>* lists[] = {&out.current_only, &out.backup_only, &out.changed};
        for (int i = 0; i < 3; ++i) {
            // The lists stop at 1000 rows while the counts above are complete: with 2500 changed
            // assets, changed_count is 2500 and changed holds the first 1000 by path. Sorting
            // before the limit makes that choice the same each time for unchanged catalogues.
            auto rows = db->query_rows(fmt::format("SELECT {} FROM ({}) ORDER BY path LIMIT 1000", kDifferenceColumns, inner[i]),
                                       {}, map_backup_difference_row);
            if (!rows) return sql_fail(rows.error());
            *lists[i] = std::move(*rows);
        }
        return {};
    }();
    (void)db->exec("DETACH DATABASE compare_catalog;");
    if (!body) return std::unexpected(body.error());
    return out;
}

}  // namespace lumarko
