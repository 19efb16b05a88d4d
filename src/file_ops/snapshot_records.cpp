// Reading and restoring asset catalogue snapshots and keyword snapshots.
#include "file_ops/snapshot_records.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>
#include <unistd.h>

#include "catalogue/catalogue.h"
#include "platform/trash.h"
#include "base/counts.h"

namespace lumarko {

namespace {

// Reads asset rows and their node_assets links into snapshots, and writes such snapshots back. The
// loader for one id and the loader for many share the same column list and row mappers, so both
// fill a snapshot alike. The column list, the mapper's chain and the insert's parameters depend on
// one common order of 33 columns and must change together. A restore first looks for files emptied
// from the trash, then checks and inserts each snapshot inside one transaction that is committed
// only at the end.
struct SourceRootRow {
    std::int64_t id = 0;
    std::string path;
};

// Roots ordered longest path first; the first that holds the destination.
std::optional<SourceRootRow> find_root_containing(const std::vector<SourceRootRow>& roots, std::string_view destination) {
    // With roots "/f/2024" and "/f" in that order, "/f/2024/x.jpg" yields "/f/2024", although "/f"
    // holds it too. A path outside all roots yields nothing.
    for (const auto& root : roots)
        if (path_is_within(destination, root.path)) return root;
    return std::nullopt;
}

// The order matters because map_snapshot_row reads by position. It differs from the field order of
// the struct: ai_prompt stands before ai_model here, and both are text, so swapping them would
// raise no error but mix up the values.
inline constexpr std::string_view kAssetSnapshotColumns =
    "id, asset_uuid, root_id, path, filename, extension, file_size, modified_at, width, height, thumb_path, "
    "imported_at, captured_at, rating, camera_make, camera_model, lens, iso, aperture, shutter, focal_length, "
    "gps_latitude, gps_longitude, gps_area, location_name, location_address, manual_location_name, keywords, "
    "metadata_indexed_at, metadata_version, ai_prompt, ai_model, panorama_sources";

// The result type follows from the mapper.
template <class F>
auto query_asset_snapshot_row(SqlConnection& db, std::int64_t id, F&& mapper) {
    return db.query_row(std::string("SELECT ") + std::string(kAssetSnapshotColumns) + " FROM assets WHERE id=?1",
                        sql_params(id), std::forward<F>(mapper));
}

// A plain INSERT, not OR REPLACE, so a clash with a unique column fails instead of overwriting a
// row. The old id is written explicitly, which keeps the snapshot's collection links valid.
// Columns not listed get their table defaults.
constexpr std::string_view kRestoreSnapshotSql =
    "INSERT INTO assets(id, asset_uuid, root_id, path, filename, extension, file_size, modified_at, width, height, "
    "thumb_path, imported_at, captured_at, rating, camera_make, camera_model, lens, iso, aperture, shutter, "
    "focal_length, gps_latitude, gps_longitude, gps_area, location_name, location_address, manual_location_name, "
    "keywords, metadata_indexed_at, metadata_version, ai_prompt, ai_model, panorama_sources) VALUES(?1, ?2, ?3, ?4, "
    "?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26, ?27, "
    "?28, ?29, ?30, ?31, ?32, ?33)";

// The error_code overload answers false when the path cannot be examined, where the other overload
// would throw. Symbolic links are followed, so a link to a regular file counts and a folder does
// not.
bool is_regular_file(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

std::string emptied_trash_text(std::size_t count) {
    if (count == 1) return "Rückgängig nicht möglich: Die Datei wurde aus dem Papierkorb geleert.";
    return fmt::format("Rückgängig nicht möglich: {} Dateien wurden aus dem Papierkorb geleert.", count_text(count));
}

// Turns a database result into one with a text error, so restore_asset_snapshots and
// check_snapshot can pass the error on directly. The void case needs its own branch because there
// is no value to move out.
template <class T>
std::expected<T, std::string> as_text(SqlResult<T> r) {
    if (!r) return std::unexpected(sql_error_text(r.error()));
    if constexpr (std::is_void_v<T>) return {};
    else return std::move(*r);
}

// A handed-back snapshot may be stale or made up: refuse it instead of overwriting newer rows.
std::expected<void, std::string> check_snapshot(SqlConnection& db, const AssetCatalogSnapshot& s,
                                                const std::vector<SourceRootRow>& roots) {
    if (s.filename.starts_with('.'))
        return std::unexpected(fmt::format(
            "Rückgängig nicht möglich: „{}“ ist eine versteckte Datei und wird nicht katalogisiert.", s.filename));
    // Applies to every path, while the count at the start of restore_asset_snapshots looks only at
    // files in the trash.
    if (!is_regular_file(s.path))
        return std::unexpected(fmt::format("Rückgängig nicht möglich: „{}“ ist nicht mehr vorhanden.", s.path));
    // This also sees rows inserted earlier in the same transaction. If a list holds the same
    // snapshot twice, the first is inserted, the second counts 1 and is refused, and the commit is
    // never reached. Rows whose asset_uuid is NULL cannot match ?3.
    auto taken = as_text(db.query_row("SELECT COUNT(*) FROM assets WHERE id=?1 OR path=?2 OR asset_uuid=?3",
                                      sql_params(s.id, s.path, s.asset_uuid),
                                      [](const Row& r) { return r.integer(0); }));
    if (!taken) return std::unexpected(taken.error());
    if (*taken > 0)
        return std::unexpected(fmt::format("Rückgängig nicht möglich: „{}“ ist inzwischen wieder im Katalog.", s.path));
    // A snapshot without a root skips this test. With roots 1 "/f" and 2 "/f/2024", a snapshot of
    // "/f/2024/x.jpg" that names root 1 is refused, as is one whose root is no longer in the
    // table.
    if (s.root_id) {
        auto root = find_root_containing(roots, s.path);
        if (!root || root->id != *s.root_id)
            return std::unexpected(fmt::format(
                "Rückgängig nicht möglich: „{}“ liegt nicht im angegebenen Quellordner.", s.path));
    }
    // Links are written with their own asset_id, so a foreign one would change the collections of
    // another asset.
    for (const auto& link : s.collection_links)
        if (link.asset_id != s.id)
            return std::unexpected(fmt::format(
                "Rückgängig nicht möglich: Eine Sammlungszuordnung von „{}“ gehört zu einer anderen Datei.", s.path));
    return {};
}

// Maps one row selected with kAssetSnapshotColumns. The collection links stay empty here; the
// loaders fill them from a second query.
SqlResult<AssetCatalogSnapshot> map_snapshot_row(const Row& row) {
    AssetCatalogSnapshot s;
    SqlError e;
    int i = 0;
    // Stores the value, or keeps the error and answers false, which ends the chain below. So e
    // holds the first error met.
    auto take = [&](auto r, auto& out) {
        if (!r) {
            e = std::move(r).error();
            return false;
        }
        out = std::move(*r);
        return true;
    };
    // Each helper reads the next column by advancing i, so the calls themselves define which
    // column goes into which field.
    auto integer = [&](std::int64_t& out) { return take(row.integer(i++), out); };
    auto opt_integer = [&](std::optional<std::int64_t>& out) { return take(row.opt_integer(i++), out); };
    auto text = [&](std::string& out) { return take(row.text(i++), out); };
    auto opt_text = [&](std::optional<std::string>& out) { return take(row.opt_text(i++), out); };
    auto opt_real = [&](std::optional<double>& out) { return take(row.opt_real(i++), out); };
    // The catalogue's snapshot columns, in their select order.
    std::optional<std::string> uuid;
    // The && operators guarantee evaluation from left to right, which the shared counter i needs.
    // Inserting or moving a call shifts every column after it.
    const bool ok = integer(s.id) && opt_text(uuid) && opt_integer(s.root_id) && text(s.path) &&
                    text(s.filename) && text(s.extension) && integer(s.file_size) && integer(s.modified_at) &&
                    opt_integer(s.width) && opt_integer(s.height) && opt_text(s.thumb_path) && integer(s.imported_at) &&
                    opt_integer(s.captured_at) && integer(s.rating) && opt_text(s.camera_make) &&
                    opt_text(s.camera_model) && opt_text(s.lens) && opt_text(s.iso) && opt_text(s.aperture) &&
                    opt_text(s.shutter) && opt_text(s.focal_length) && opt_real(s.gps_latitude) &&
                    opt_real(s.gps_longitude) && opt_text(s.gps_area) && opt_text(s.location_name) &&
                    opt_text(s.location_address) && opt_text(s.manual_location_name) && opt_text(s.keywords) &&
                    opt_integer(s.metadata_indexed_at) && integer(s.metadata_version) && opt_text(s.ai_prompt) &&
                    opt_text(s.ai_model) && opt_text(s.panorama_sources);
    if (!ok) return std::unexpected(std::move(e));
    // A row without a UUID gets one now, so its restored row and cache names have one.
    s.asset_uuid = uuid ? std::move(*uuid) : new_uuid_v4();
    return s;
}

}  // namespace

namespace {

// Reads all four columns first, then reports the first error in column order.
SqlResult<AssetCollectionLink> map_link_row(const Row& r) {
    auto node = r.integer(0), asset = r.integer(1), added = r.integer(2), position = r.integer(3);
    for (auto* v : {&node, &asset, &added, &position})
        if (!*v) return std::unexpected(v->error());
    return AssetCollectionLink{*node, *asset, *added, *position};
}

// Sorting by node_id gives the links a fixed order, which comparing snapshots with == relies on,
// since vectors compare element by element.
constexpr std::string_view kLinksOfAsset =
    "SELECT node_id, asset_id, added_at, position FROM node_assets WHERE asset_id=?1 ORDER BY node_id";

}  // namespace

SqlResult<std::optional<AssetCatalogSnapshot>> load_asset_snapshot(SqlConnection& db, std::int64_t id) {
    auto snapshot = absent_when_missing(query_asset_snapshot_row(db, id, map_snapshot_row));
    // Returns both a database error and a missing asset as they are, so links are queried only for
    // a row that was found.
    if (!snapshot || !*snapshot) return snapshot;
    auto links = db.query_rows(kLinksOfAsset, sql_params(id), map_link_row);
    if (!links) return std::unexpected(std::move(links).error());
    (*snapshot)->collection_links = std::move(*links);
    return snapshot;
}

// One failing read discards the whole result, so a caller never gets a partial list. An empty id
// list gives an empty result.
SqlResult<std::vector<AssetCatalogSnapshot>> load_asset_snapshots(SqlConnection& db, const std::vector<std::int64_t>& ids) {
    // Two statements prepared once: large selections spend most of their time preparing otherwise.
    auto rows = db.prepare(std::string("SELECT ") + std::string(kAssetSnapshotColumns) + " FROM assets WHERE id=?1");
    if (!rows) return std::unexpected(std::move(rows).error());
    auto links = db.prepare(kLinksOfAsset);
    if (!links) return std::unexpected(std::move(links).error());
    std::vector<AssetCatalogSnapshot> out;
    out.reserve(ids.size());
    for (std::int64_t id : ids) {
        auto found = collect_rows(*rows, sql_params(id), map_snapshot_row);
        if (!found) return std::unexpected(std::move(found).error());
        // Missing ids are skipped without an error, so the result can be shorter than ids: for 5,
        // 9, 7 with 9 absent it holds 5 and 7. Callers must match by id, not by position.
        if (found->empty()) continue;
        auto linked = collect_rows(*links, sql_params(id), map_link_row);
        if (!linked) return std::unexpected(std::move(linked).error());
        found->front().collection_links = std::move(*linked);
        out.push_back(std::move(found->front()));
    }
    return out;
}

std::expected<void, std::string> restore_asset_snapshots(SqlConnection& db,
                                                         const std::vector<AssetCatalogSnapshot>& snapshots) {
    // Counted over the whole list before the transaction begins, so the message names the full
    // number: with two of three files emptied it speaks of 2, instead of stopping at the first.
    const auto emptied = std::count_if(snapshots.begin(), snapshots.end(), [](const AssetCatalogSnapshot& s) {
        return platform::lies_in_trash_files(s.path) && !is_regular_file(s.path);
    });
    if (emptied > 0) return std::unexpected(emptied_trash_text(static_cast<std::size_t>(emptied)));

    // An immediate transaction takes the write lock at once, so no other connection can add a
    // clashing row between check_snapshot and the insert. The early returns below all leave
    // without committing.
    auto tx = as_text(Transaction::begin_immediate(db));
    if (!tx) return std::unexpected(tx.error());
    // The descending length is what find_root_containing depends on to return the innermost root.
    // Sorting by path as well fixes the order among equal lengths.
    auto roots = as_text(db.query_rows("SELECT id, path FROM roots ORDER BY length(path) DESC, path", {},
                                       [](const Row& r) -> SqlResult<SourceRootRow> {
                                           auto id = r.integer(0);
                                           auto path = r.text(1);
                                           if (!id) return std::unexpected(id.error());
                                           if (!path) return std::unexpected(path.error());
                                           return SourceRootRow{*id, *path};
                                       }));
    if (!roots) return std::unexpected(roots.error());
    auto insert = as_text(db.prepare(kRestoreSnapshotSql));
    if (!insert) return std::unexpected(insert.error());
    // Unlike the asset insert, a link that clashes with an existing row's unique key replaces that
    // row instead of failing the restore.
    auto insert_link = as_text(
        db.prepare("INSERT OR REPLACE INTO node_assets(node_id, asset_id, added_at, position) VALUES(?1, ?2, ?3, ?4)"));
    if (!insert_link) return std::unexpected(insert_link.error());

    auto run = [](Statement& st, const SqlParams& params) -> std::expected<void, std::string> {
        auto bound = st.bind(params);
        if (!bound) return std::unexpected(sql_error_text(bound.error()));
        auto stepped = st.step();
        // Reset comes before the result is examined, so the statement is ready for the next bind
        // after a failure too; SQLite refuses to bind to a statement that is still being stepped.
        st.reset();
        if (!stepped) return std::unexpected(sql_error_text(stepped.error()));
        return {};
    };
    for (const auto& s : snapshots) {
        // The check runs directly before each insert, not for all snapshots up front, so it takes
        // the rows written in earlier rounds into account.
        if (auto ok = check_snapshot(db, s, *roots); !ok) return ok;
        // The arguments follow the numbered parameters ?1 to ?33 of kRestoreSnapshotSql, again
        // with ai_prompt ahead of ai_model.
        auto written = run(*insert, sql_params(s.id, s.asset_uuid, s.root_id, s.path, s.filename, s.extension,
                                              s.file_size, s.modified_at, s.width, s.height, s.thumb_path,
                                              s.imported_at, s.captured_at, s.rating, s.camera_make, s.camera_model,
                                              s.lens, s.iso, s.aperture, s.shutter, s.focal_length, s.gps_latitude,
                                              s.gps_longitude, s.gps_area, s.location_name, s.location_address,
                                              s.manual_location_name, s.keywords, s.metadata_indexed_at,
                                              s.metadata_version, s.ai_prompt, s.ai_model, s.panorama_sources));
        if (!written) return written;
        // check_snapshot has made sure that each link.asset_id equals s.id, the row just inserted.
        for (const auto& link : s.collection_links)
            if (auto ok = run(*insert_link, sql_params(link.node_id, link.asset_id, link.added_at, link.position)); !ok)
                return ok;
    }
    // A failing commit is reported like any other error. An empty list gets this far too and
    // commits without writing a row.
    return as_text(tx->commit());
}

}  // namespace lumarko
