// Command functions of source-folder management: removing, excluding and restoring folders,
// renaming, moving, creating and reassigning them, and the folder availability test.
#include "catalogue/catalogue.h"
#include "import/import.h"
#include "editor_data/editor_data.h"
#include "app/jobs.h"
#include "app/app.h"
#include "app/app_state.h"
#include "app/command_args.h"
#include "app/source_scope.h"
#include "catalogue/navigation_records.h"

namespace lumarko {

CommandOutcome cmd_remove_root_folder(Invocation& inv) {
    auto path = LK_TRY(arg<std::string>(inv, "path"));
    AppState* st = LK_TRY(inv.state());
    auto db = LK_TRY(open_catalog_connection(st->catalog_path));
    // Must be built before the folder is removed and applied after it, so the object spans the
    // change to the source roots.
    SourceRootsChange roots(st->catalog_path);
    // The result is kept and unwrapped only after apply. With LK_TRY around this call, a failed
    // removal would return at once and skip apply, which now runs on success and on error alike.
    auto removed = remove_root_folder(db, catalog_paths_of(*st), path);
    roots.apply();
    return reply_record(LK_TRY(std::move(removed)));
}

CommandOutcome cmd_list_excluded_folders(Invocation& inv) {
    auto parent = LK_TRY(arg<std::string>(inv, "parentPath"));
    AppState* st = LK_TRY(inv.state());
    auto db = LK_TRY(open_catalog_connection(st->catalog_path));
    return reply_record(LK_TRY(list_excluded_folders(db, parent)));
}

// Several folders are restored through one connection and one call; an empty list is passed on too
// and is not refused here.
CommandOutcome cmd_restore_excluded_folders(Invocation& inv) {
    auto paths = LK_TRY(arg<std::vector<std::string>>(inv, "paths"));
    AppState* st = LK_TRY(inv.state());
    auto db = LK_TRY(open_catalog_connection(st->catalog_path));
    return reply_record(LK_TRY(restore_excluded_folders(db, paths)));
}

CommandOutcome cmd_rename_source_folder(Invocation& inv) {
    auto path = LK_TRY(arg<std::string>(inv, "path"));
    auto name = LK_TRY(arg<std::string>(inv, "name"));
    AppState* st = LK_TRY(inv.state());
    // Same order as for removing a root: build, rename, apply, and only then look at the outcome.
    // The rename opens its own access from the path, so no connection is needed here.
    SourceRootsChange roots(st->catalog_path);
    auto renamed = rename_source_folder(st->catalog_path, path, name);
    roots.apply();
    return reply_record(LK_TRY(std::move(renamed)));
}

CommandOutcome cmd_move_source_folder(Invocation& inv) {
    auto path = LK_TRY(arg<std::string>(inv, "path"));
    auto target = LK_TRY(arg<std::string>(inv, "targetParent"));
    AppState* st = LK_TRY(inv.state());
    // The bracket around the move is needed here too, and apply comes before the error check so
    // that a failed move does not leave it out.
    SourceRootsChange roots(st->catalog_path);
    auto moved = move_source_folder(st->catalog_path, path, target);
    roots.apply();
    return reply_record(LK_TRY(std::move(moved)));
}

// Unlike renaming and moving, creating a subfolder is not wrapped in a SourceRootsChange, so the
// result can be unwrapped directly.
CommandOutcome cmd_create_source_subfolder(Invocation& inv) {
    auto parent = LK_TRY(arg<std::string>(inv, "parentPath"));
    auto name = LK_TRY(arg<std::string>(inv, "name"));
    AppState* st = LK_TRY(inv.state());
    return reply_record(LK_TRY(create_source_subfolder(st->catalog_path, parent, name)));
}

CommandOutcome cmd_reassign_source_folder(Invocation& inv) {
    auto path = LK_TRY(arg<std::string>(inv, "path"));
    auto destination = LK_TRY(arg<std::string>(inv, "destination"));
    AppState* st = LK_TRY(inv.state());
    // Both paths are copied or derived before the job starts, so the job works with fixed values
    // and does not reach into the state.
    std::filesystem::path catalog = st->catalog_path;
    std::filesystem::path editor_root = editor_data_dir(st->catalog_caches_dir);
    auto result = inv.app().runtime().run_blocking([&]() -> std::expected<std::string, std::string> {
        auto db = open_catalog_connection(catalog);
        if (!db) return std::unexpected(db.error());
        // Built only once the connection is open, so a catalogue that cannot be opened leaves
        // without apply. From here on apply runs whatever reassign_folder_paths returns, and the
        // result goes out unchanged.
        SourceRootsChange roots(catalog);
        auto reassigned = reassign_folder_paths(*db, path, destination, editor_root);
        roots.apply();
        return reassigned;
    });
    return reply_record(LK_TRY(std::move(result)));
}

// Asks for no state and so does not depend on one. The test gives a plain bool, which means an
// unreachable folder is a normal reply of false and not a command error.
CommandOutcome cmd_folder_is_available(Invocation& inv) {
    auto path = LK_TRY(arg<std::string>(inv, "path"));
    bool available = inv.app().runtime().run_blocking([&] { return check_folder_available(path); });
    return reply_record(available);
}

}  // namespace lumarko
