// Command functions of the editor preparation: queueing files, its status, its control and the
// windows' reports of media activity.
#include "app/app.h"
#include "app/app_state.h"
#include "app/command_args.h"
#include "editor_data/editor_data.h"
#include "editor_prep/editor_prep.h"
#include "remote_video_export/remote_video_export.h"

namespace lumarko {

// Needs both the server settings path and the state before anything is queued; a failure of either
// ends the command with no work handed over.
CommandOutcome cmd_prepare_editor_data(Invocation& inv) {
    auto ids = LK_TRY(arg<std::vector<std::int64_t>>(inv, "assetIds"));
    auto settings = LK_TRY(get_server_settings_path());
    AppState* state = LK_TRY(inv.state());
    auto catalog = state->catalog_path;
    auto root = editor_data_dir(state->catalog_caches_dir);
    App& app = inv.app();
    // The lambda captures the locals by reference. That holds because run_blocking hands back the
    // job's result here, so this frame outlives the job. A call that returned earlier would need
    // copies instead.
    return reply_record(LK_TRY(app.runtime().run_blocking(
        [&] { return queue_editor_preparation(app, catalog, root, ids, settings); })));
}

CommandOutcome cmd_editor_preparation_status(Invocation& inv) { return reply_record(editor_preparation_status(inv.app())); }

// The action is passed on as text, and its outcome alone decides the reply: null on success,
// otherwise the error text.
CommandOutcome cmd_editor_preparation_control(Invocation& inv) {
    auto action = LK_TRY(arg<std::string>(inv, "action"));
    return reply_null_or_error(editor_preparation_control(inv.app(), action));
}

CommandOutcome cmd_editor_preparation_activity(Invocation& inv) {
    auto busy = LK_TRY(arg<bool>(inv, "busy"));
    // The report is tied to the window that sent the command, taken from the invocation and not
    // from an argument. If no window can be determined, nothing is reported.
    auto window = LK_TRY(inv.window());
    editor_preparation_activity(inv.app(), window, busy);
    return reply_null();
}

}  // namespace lumarko
