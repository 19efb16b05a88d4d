// Command functions of folder watching: setting, listing and rescoping manual folder watches,
// and ending the take-back of a program's outputs.
#include "folder_watch/folder_watch.h"

#include "app/app.h"
#include "app/app_state.h"
#include "app/command_args.h"
#include "app/jobs.h"

namespace lumarko {

// The same command switches a watch on and off through the enabled flag; path and recursive are
// required in both cases.
CommandOutcome cmd_manual_folder_watch_set(Invocation& inv) {
    auto path = LK_TRY(arg<std::string>(inv, "path"));
    auto enabled = LK_TRY(arg<bool>(inv, "enabled"));
    auto recursive = LK_TRY(arg<bool>(inv, "recursive"));
    AppState* st = LK_TRY(inv.state());
    const CatalogPaths catalog = catalog_paths_of(*st);
    App& app = inv.app();
    // The catalogue paths are a copy, but the import status is the state's own object, so the job
    // works on the shared status and not on a snapshot. The reply waits for the job's result.
    auto watches = app.runtime().run_blocking(
        [&] { return start_manual_folder_watch(path, enabled, recursive, catalog, st->import_status, app); });
    return reply_record(LK_TRY(std::move(watches)));
}

CommandOutcome cmd_manual_folder_watches(Invocation& inv) { return reply_record(LK_TRY(list_manual_folder_watches(inv.app()))); }

// Takes no path: the scope is set for the app as a whole, not for a single watch.
CommandOutcome cmd_manual_folder_watch_scope(Invocation& inv) {
    auto recursive = LK_TRY(arg<bool>(inv, "recursive"));
    return reply_record(LK_TRY(set_manual_watch_scope(inv.app(), recursive)));
}

// The appName argument is handed unchanged to stop_edit_watches_for_path. The stop runs as a
// blocking job, and its result or error becomes the reply.
CommandOutcome cmd_stop_editor_return(Invocation& inv) {
    auto app_name = LK_TRY(arg<std::string>(inv, "appName"));
    auto stopped = inv.app().runtime().run_blocking([&] { return stop_edit_watches_for_path(inv.app(), app_name); });
    return reply_record(LK_TRY(std::move(stopped)));
}

}  // namespace lumarko
