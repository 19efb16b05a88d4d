// Command functions of the file-server settings and of the check of one server entry.
#include "app/app.h"
#include "app/command_args.h"
#include "remote_editor/remote_editor.h"
#include "remote_video_export/remote_video_export.h"

namespace lumarko {

// Loads, stores and tries out the file-server settings, with the work done in run_blocking. No
// command here asks for the app state: the settings have a path of their own.
CommandOutcome cmd_remote_video_settings(Invocation& inv) {
    auto path = LK_TRY(get_server_settings_path());
    auto settings = LK_TRY(inv.app().runtime().run_blocking([&] { return load_server_settings(path); }));
    return reply_record(settings);
}

CommandOutcome cmd_save_remote_video_settings(Invocation& inv) {
    auto settings = LK_TRY(arg<remote::Settings>(inv, "settings"));
    auto path = LK_TRY(get_server_settings_path());
    return reply_null_or_error(inv.app().runtime().run_blocking([&] { return store_server_settings(settings, path); }));
}

// The entry comes from the call and not from the stored settings, so the page can check a server
// before saving it.
CommandOutcome cmd_check_remote_video_server(Invocation& inv) {
    auto server = LK_TRY(arg<remote::Server>(inv, "server"));
    return reply_record(LK_TRY(inv.app().runtime().run_blocking(
        [&] { return check_server_connection(server, check_server_analysis); })));
}

}  // namespace lumarko
