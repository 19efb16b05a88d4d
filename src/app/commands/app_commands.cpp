// Command functions of the application shell: initialisation, the folder picker, the
// viewer's full screen and the server-analyses check mark.
#include <filesystem>

#include "app/app.h"
#include "app/app_data.h"
#include "app/command_args.h"
#include "app/menu.h"
#include "app/startup.h"

namespace lumarko {

CommandOutcome cmd_initialize_app(Invocation& inv) {
    App& app = inv.app();
    auto result = app.runtime().run_blocking([&app] { return initialize_app(app); });
    if (!result) return std::unexpected(result.error());
    return reply_null();
}

CommandOutcome cmd_choose_folder(Invocation& inv) {
    auto initial = LK_TRY(opt_arg<std::string>(inv, "initialDirectory"));
    auto title = LK_TRY(opt_arg<std::string>(inv, "title"));
    DialogRequest request;
    request.kind = DialogKind::pick_folder;
    // Without a title of its own the picker would carry the program's name.
    request.title = title && !title->empty() ? *title : "Ordner auswählen";
    std::error_code ec;
    if (initial && !initial->empty() && std::filesystem::is_directory(*initial, ec)) request.default_path = *initial;
    auto picked = inv.app().shell().dialog(request);
    if (!picked || picked->empty()) return reply_null();
    // Invalid UTF-8 in a path becomes U+FFFD rather than failing the reply.
    return JsonText{nlohmann::json(picked->front()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

CommandOutcome cmd_set_viewer_fullscreen(Invocation& inv) {
    auto fullscreen = LK_TRY(arg<bool>(inv, "fullscreen"));
    auto window = LK_TRY(inv.window());
    inv.app().shell().set_fullscreen(window, fullscreen);
    start_refocus_thread(inv.app(), window);
    return reply_null();
}

CommandOutcome cmd_set_server_analyses_visible(Invocation& inv) {
    auto visible = LK_TRY(arg<bool>(inv, "visible"));
    const MenuEntry* entry = find_server_analyses_menu_item(app_menu());
    if (!entry) return std::unexpected(std::string("Menü Serveranalysen ist nicht verfügbar"));
    if (entry->kind != MenuEntryKind::check) return std::unexpected(std::string("Menü Serveranalysen ist kein Schalter"));
    if (!inv.app().shell().set_menu_checked(entry->id, visible))
        return std::unexpected(std::string("Menü Serveranalysen ist nicht verfügbar"));
    return reply_null();
}

}  // namespace lumarko
