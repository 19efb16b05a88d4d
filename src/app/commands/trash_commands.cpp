// Command functions of the desktop trash and of the removal from the catalogue with its undo.
#include "app/app.h"
#include "app/app_state.h"
#include "app/command_args.h"
#include "app/jobs.h"
#include "file_ops/snapshot_records.h"
#include "file_ops/file_ops.h"

namespace lumarko {

using Ids = std::vector<std::int64_t>;

// Besides the connection the call needs the catalogue's paths, which the restore below does
// without.
CommandOutcome cmd_trash_assets(Invocation& inv) {
    auto ids = LK_TRY(arg<Ids>(inv, "assetIds"));
    AppState* st = LK_TRY(inv.state());
    auto db = LK_TRY(open_catalog_connection(st->catalog_path));
    return reply_record(LK_TRY(trash_assets(db, catalog_paths_of(*st), ids)));
}

CommandOutcome cmd_restore_trashed_assets(Invocation& inv) {
    auto ids = LK_TRY(arg<Ids>(inv, "assetIds"));
    AppState* st = LK_TRY(inv.state());
    auto db = LK_TRY(open_catalog_connection(st->catalog_path));
    return reply_record(LK_TRY(restore_trashed_assets(db, ids)));
}

// Answers with snapshots of the removed assets. They are the only undo data this command hands
// out, so the page has to keep them and send them to cmd_restore_assets_to_catalog.
CommandOutcome cmd_remove_assets_from_catalog(Invocation& inv) {
    auto ids = LK_TRY(arg<Ids>(inv, "assetIds"));
    AppState* st = LK_TRY(inv.state());
    const CatalogPaths paths = catalog_paths_of(*st);
    auto result = inv.app().runtime().run_blocking([&]() -> std::expected<std::vector<AssetCatalogSnapshot>, std::string> {
        auto db = open_catalog_connection(paths.catalog_file);
        if (!db) return std::unexpected(db.error());
        // Begun before the assets are read for their snapshots, so that snapshots and deletion
        // belong to one unit and no other writer changes the rows in between.
        auto tx = Transaction::begin_immediate(*db);
        if (!tx) return std::unexpected(sql_error_text(tx.error()));
        auto snapshots = delete_assets_from_catalog(*db, paths, ids);
        if (!snapshots) return snapshots;  // the transaction rolls back as it ends
        // The snapshots are handed out only after the commit. If it fails, the page gets the error
        // and no undo data for a removal that did not take place.
        if (auto c = tx->commit(); !c) return std::unexpected(sql_error_text(c.error()));
        return snapshots;
    });
    return reply_record(LK_TRY(std::move(result)));
}

// The whole snapshots come from the page, not just ids. The error is already a text here, so it
// needs no sql_error_text.
CommandOutcome cmd_restore_assets_to_catalog(Invocation& inv) {
    auto snapshots = LK_TRY(arg<std::vector<AssetCatalogSnapshot>>(inv, "snapshots"));
    AppState* st = LK_TRY(inv.state());
    auto db = LK_TRY(open_catalog_connection(st->catalog_path));
    if (auto r = restore_asset_snapshots(db, snapshots); !r) return std::unexpected(r.error());
    return reply_null();
}

}  // namespace lumarko
