// Command functions of the slideshows: projects and their order, settings, the show package
// export and import, and the audio summary.
#include "app/app.h"
#include "app/app_state.h"
#include "app/command_args.h"
#include "slideshow/slideshow.h"

namespace lumarko {

// Gives the page access to a collection's slideshow: whether a project exists, its asset order,
// its settings, its audio summary and its package. The commands pass the catalogue path on and
// keep nothing between calls. Export and audio summary run in run_blocking; the others call the
// slideshow functions directly.
CommandOutcome cmd_slideshow_project_exists(Invocation& inv) {
    auto id = LK_TRY(arg<std::int64_t>(inv, "collectionId"));
    AppState* st = LK_TRY(inv.state());
    return reply_record(LK_TRY(slideshow_project_exists(st->catalog_path, id)));
}

CommandOutcome cmd_slideshow_active_asset_order(Invocation& inv) {
    auto id = LK_TRY(arg<std::int64_t>(inv, "collectionId"));
    AppState* st = LK_TRY(inv.state());
    return reply_record(LK_TRY(slideshow_active_asset_order(st->catalog_path, id)));
}

// Takes the whole list in its new order, not a single move, so the page has to send every id it
// wants in the order.
CommandOutcome cmd_set_slideshow_active_asset_order(Invocation& inv) {
    auto id = LK_TRY(arg<std::int64_t>(inv, "collectionId"));
    auto assets = LK_TRY(arg<std::vector<std::int64_t>>(inv, "assetIds"));
    AppState* st = LK_TRY(inv.state());
    return reply_null_or_error(set_slideshow_active_asset_order(st->catalog_path, id, assets));
}

CommandOutcome cmd_slideshow_settings(Invocation& inv) {
    auto id = LK_TRY(arg<std::int64_t>(inv, "collectionId"));
    AppState* st = LK_TRY(inv.state());
    return reply_record(LK_TRY(slideshow_settings(st->catalog_path, id)));
}

CommandOutcome cmd_set_slideshow_settings(Invocation& inv) {
    auto id = LK_TRY(arg<std::int64_t>(inv, "collectionId"));
    // Read with read_arg and not through LK_TRY, because the kind of the failure is needed to word
    // the message.
    auto settings = read_arg<SlideshowSettings>(inv, "settings");
    if (!settings) {
        // Only a short array form names the record itself; every other refusal names it as well.
        if (settings.error().kind == jsonio::ReadFailure::record_too_short) return std::unexpected(settings.error().text);
        // With the failure text X and the array form Y the page gets "X (Y)"; a record that is too
        // short gives X alone, so the form is not named twice.
        return std::unexpected(settings.error().text + " (" + jsonio::array_text<SlideshowSettings>() + ")");
    }
    AppState* st = LK_TRY(inv.state());
    return reply_null_or_error(set_slideshow_settings(st->catalog_path, id, *settings));
}

CommandOutcome cmd_export_collection_slideshow(Invocation& inv) {
    auto id = LK_TRY(arg<std::int64_t>(inv, "nodeId"));
    auto sync = LK_TRY(arg<bool>(inv, "sync"));
    AppState* st = LK_TRY(inv.state());
    Shell& shell = inv.app().shell();
    auto catalog = st->catalog_path;
    // Path, id and sync are copied into the work; only the shell is taken by reference, as it
    // belongs to the app and not to this call.
    return reply_record(LK_TRY(
        inv.app().runtime().run_blocking([&shell, catalog, id, sync] { return export_slideshow_package(shell, catalog, id, sync); })));
}

// The call names no package: only the shell and the catalogue path are handed on.
CommandOutcome cmd_import_slideshow(Invocation& inv) {
    AppState* st = LK_TRY(inv.state());
    return reply_record(LK_TRY(import_slideshow_package(inv.app().shell(), st->catalog_path)));
}

CommandOutcome cmd_slideshow_audio_summary(Invocation& inv) {
    auto id = LK_TRY(arg<std::int64_t>(inv, "collectionId"));
    AppState* st = LK_TRY(inv.state());
    auto catalog = st->catalog_path;
    return reply_record(
        LK_TRY(inv.app().runtime().run_blocking([catalog, id] { return summarize_slideshow_audio(catalog, id); })));
}

}  // namespace lumarko
