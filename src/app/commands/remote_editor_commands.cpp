// Command functions of the server analyses: taking one finished job home and cancelling one.
#include "app/app.h"
#include "app/app_state.h"
#include "app/command_args.h"
#include "editor_data/editor_data.h"
#include "remote_editor/remote_editor.h"
#include "remote_video_export/remote_video_export.h"

namespace lumarko {

// Brings the result of one server job into the local editor data, or asks the server to cancel a
// job. A job is named by server id and key together, and the server's settings are found through
// the settings path. Both calls run in run_blocking and answer null or an error.
CommandOutcome cmd_import_remote_editor_job(Invocation& inv) {
    auto server_id = LK_TRY(arg<std::string>(inv, "serverId"));
    auto key = LK_TRY(arg<std::string>(inv, "key"));
    auto settings = LK_TRY(get_server_settings_path());
    AppState* state = LK_TRY(inv.state());
    auto root = editor_data_dir(state->catalog_caches_dir);
    return reply_null_or_error(inv.app().runtime().run_blocking(
        [&] { return import_remote_editor_job(settings, root, server_id, key); }));
}

// Needs no app state, as nothing is stored under the catalogue's cache folder.
CommandOutcome cmd_cancel_remote_editor_job(Invocation& inv) {
    auto server_id = LK_TRY(arg<std::string>(inv, "serverId"));
    auto key = LK_TRY(arg<std::string>(inv, "key"));
    auto settings = LK_TRY(get_server_settings_path());
    return reply_null_or_error(
        inv.app().runtime().run_blocking([&] { return cancel_remote_editor_job(settings, server_id, key); }));
}

}  // namespace lumarko
