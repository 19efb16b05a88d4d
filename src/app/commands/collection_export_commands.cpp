// Command functions of the collection export and import, and of showing and opening files
// with the desktop's programs.
#include "app/app.h"
#include "app/app_state.h"
#include "app/command_args.h"
#include "collections/collections.h"
#include "file_ops/file_ops.h"
#include "platform/open.h"

namespace lumarko {

// The shell is passed along with the paths, and the call runs directly in the calling thread. A
// missing exportName stays unset and is handed on that way.
CommandOutcome cmd_export_collection(Invocation& inv) {
    auto id = LK_TRY(arg<std::int64_t>(inv, "nodeId"));
    auto name = LK_TRY(opt_arg<std::string>(inv, "exportName"));
    AppState* st = LK_TRY(inv.state());
    auto result = export_collection(inv.app().shell(), st->catalog_path, st->data_dir, id, name);
    if (!result) return std::unexpected(result.error());
    return reply_record(*result);
}

// Takes no arguments from the caller: everything the import works with comes from the shell and
// the open catalogue.
CommandOutcome cmd_import_collection(Invocation& inv) {
    AppState* st = LK_TRY(inv.state());
    auto result = import_collection(inv.app().shell(), st->catalog_path);
    if (!result) return std::unexpected(result.error());
    return reply_record(*result);
}

namespace {

// Turns a result without a value into a reply: null on success, the error text otherwise. The
// commands for showing and copying files below all end here.
CommandOutcome reply_done(const std::expected<void, std::string>& r) {
    if (!r) return std::unexpected(r.error());
    return reply_null();
}

}  // namespace

// The caller gives an id, and the file behind it is looked up through the catalogue, so the state
// is needed.
CommandOutcome cmd_reveal_asset_in_finder(Invocation& inv) {
    auto id = LK_TRY(arg<std::int64_t>(inv, "id"));
    AppState* st = LK_TRY(inv.state());
    return reply_done(reveal_asset_file(st->catalog_path, id));
}

// Works on a path given by the caller, so it needs neither the state nor the catalogue.
CommandOutcome cmd_reveal_folder_in_finder(Invocation& inv) {
    auto path = LK_TRY(arg<std::string>(inv, "path"));
    return reply_done(platform::reveal_folder_in_file_manager(path));
}

CommandOutcome cmd_reveal_saved_catalog_in_finder(Invocation& inv) {
    AppState* st = LK_TRY(inv.state());
    return reply_done(reveal_saved_catalog(st->catalog_path));
}

// Returns the path of the chosen program and starts nothing. Closing the dialog gives null, so the
// caller can tell it from an error.
CommandOutcome cmd_choose_open_with_app(Invocation& inv) {
    DialogRequest request;
    request.kind = DialogKind::open_file;
    request.title = "App für ‚Öffnen mit‘ wählen";
    // Programs carry no extension here, so the filter names them without one.
    request.filters = {{"Programme", {}}};
    auto picked = inv.app().shell().dialog(request);
    if (!picked || picked->empty()) return reply_null();
    // A path that is not UTF-8 keeps its readable part (U+FFFD for the rest).
    return JsonText{nlohmann::json(picked->front()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

CommandOutcome cmd_share_asset_with(Invocation& inv) {
    // Both arguments are read although their values are dropped: a missing or malformed one is
    // reported first, and a well-formed call always gets the fixed refusal below.
    LK_TRY(arg<std::int64_t>(inv, "id"));
    LK_TRY(arg<std::string>(inv, "destination"));
    return std::unexpected(std::string("Teilen über macOS-Dienste ist nur unter macOS verfügbar."));
}

// Passes the id on with the catalogue path; the reply says just whether the copy worked.
CommandOutcome cmd_copy_asset_file(Invocation& inv) {
    auto id = LK_TRY(arg<std::int64_t>(inv, "id"));
    AppState* st = LK_TRY(inv.state());
    return reply_done(copy_asset_file(st->catalog_path, id));
}

}  // namespace lumarko
