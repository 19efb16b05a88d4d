// Command functions of the server analyses: the synchronisation pass behind the job list and
// the clean-up of obsolete analysis packages.
#include "analysis_cleanup/analysis_cleanup.h"
#include "app/app.h"
#include "app/app_state.h"
#include "app/command_args.h"
#include "editor_data/editor_data.h"
#include "remote_video_export/remote_video_export.h"

namespace lumarko {

CommandOutcome cmd_remote_editor_jobs(Invocation& inv) {
    auto settings = LK_TRY(get_server_settings_path());
    AppState* state = LK_TRY(inv.state());
    auto root = editor_data_dir(state->catalog_caches_dir);
    return reply_record(LK_TRY(inv.app().runtime().run_blocking([&] { return sync_server_analyses(inv.app(), settings, root); })));
}

CommandOutcome cmd_analysis_cleanup(Invocation& inv) {
    auto keys = LK_TRY(arg<std::vector<std::string>>(inv, "keys"));
    auto settings = LK_TRY(get_server_settings_path());
    AppState* state = LK_TRY(inv.state());
    auto root = editor_data_dir(state->catalog_caches_dir);
    return reply_record(
        LK_TRY(inv.app().runtime().run_blocking([&] { return run_analysis_cleanup(inv.app(), settings, root, keys); })));
}

}  // namespace lumarko
