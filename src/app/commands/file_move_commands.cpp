// Command functions of moving and renaming asset files and of outside files dropped into a
// source folder.
#include "app/app.h"
#include "app/app_state.h"
#include "app/command_args.h"
#include "app/jobs.h"
#include "catalogue/catalogue.h"
#include "import/import.h"

namespace lumarko {

// The whole list of moves goes to the catalogue area in one call on one connection. The record it
// returns is the reply, so the outcome of single moves can be told only as far as that record
// carries it.
CommandOutcome cmd_move_asset_files(Invocation& inv) {
    auto moves = LK_TRY(arg<std::vector<AssetFileMove>>(inv, "moves"));
    AppState* st = LK_TRY(inv.state());
    auto db = LK_TRY(open_catalog_connection(st->catalog_path));
    return reply_record(LK_TRY(apply_asset_file_moves(db, moves)));
}

CommandOutcome cmd_rename_asset_file(Invocation& inv) {
    auto id = LK_TRY(arg<std::int64_t>(inv, "id"));
    auto name = LK_TRY(arg<std::string>(inv, "name"));
    AppState* st = LK_TRY(inv.state());
    return reply_record(LK_TRY(rename_asset_file(st->catalog_path, id, name)));
}

CommandOutcome cmd_move_assets_to_folder(Invocation& inv) {
    auto ids = LK_TRY(arg<std::vector<std::int64_t>>(inv, "assetIds"));
    auto folder = LK_TRY(arg<std::string>(inv, "targetFolder"));
    AppState* st = LK_TRY(inv.state());
    return reply_record(LK_TRY(move_assets_to_folder(st->catalog_path, ids, folder)));
}

CommandOutcome cmd_move_external_files_to_folder(Invocation& inv) {
    auto sources = LK_TRY(arg<std::vector<std::string>>(inv, "sourcePaths"));
    auto folder = LK_TRY(arg<std::string>(inv, "targetFolder"));
    AppState* st = LK_TRY(inv.state());
    // Takes the catalogue file and the full set of catalogue paths, because outside files have no
    // asset id yet and are named by their source paths alone.
    return reply_record(LK_TRY(move_external_files_to_folder(st->catalog_path, catalog_paths_of(*st), sources, folder)));
}

// The file can be named by asset id or by source path. Both are optional and handed on as they
// came, so this function does not decide which one wins or what happens when neither is given.
CommandOutcome cmd_move_file_to_folder_resolved(Invocation& inv) {
    auto asset_id = LK_TRY(opt_arg<std::int64_t>(inv, "assetId"));
    auto source = LK_TRY(opt_arg<std::string>(inv, "sourcePath"));
    auto folder = LK_TRY(arg<std::string>(inv, "targetFolder"));
    auto action = LK_TRY(arg<std::string>(inv, "action"));
    AppState* st = LK_TRY(inv.state());
    CatalogPaths paths = catalog_paths_of(*st);
    // The return type is spelled out because the two returns differ in type, std::unexpected and
    // the result of resolve_file_move, and a lambda cannot deduce a common one. The connection is
    // opened inside the job, so it is created, used and released there.
    auto result = inv.app().runtime().run_blocking([&]() -> std::expected<ResolvedFolderMove, std::string> {
        auto db = open_catalog_connection(paths.catalog_file);
        if (!db) return std::unexpected(db.error());
        return resolve_file_move(*db, paths, asset_id, source, folder, action);
    });
    // The result is moved into the unwrapping, since it is not needed afterwards; an error from
    // opening the catalogue and one from the move leave by this same way.
    return reply_record(LK_TRY(std::move(result)));
}

}  // namespace lumarko
