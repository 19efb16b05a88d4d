// Command functions of the external editors: opening assets in another program, the desktop's
// programs for them, and the Affinity jobs (list, start, session status, finish, end, reopen).
#include "affinity/affinity.h"
#include "app/app.h"
#include "app/app_state.h"
#include "app/command_args.h"
#include "app/jobs.h"
#include "platform/paths.h"

namespace lumarko {

namespace {

// Collects the paths that the Affinity functions work on. If no desktop folder is found, workspace
// stays empty and the context is still returned, so that case is left to the functions that
// receive it.
AffinityContext affinity_context(const AppState& st) {
    AffinityContext ctx{st.catalog_path, st.catalog_caches_dir, {}};
    if (auto desktop = platform::desktop_dir()) ctx.workspace = *desktop / kAffinityWorkspaceName;
    return ctx;
}

}  // namespace

// The single-asset form of cmd_open_assets_with: the id is wrapped into a one-element list and
// both share open_assets_with.
CommandOutcome cmd_open_asset_with(Invocation& inv) {
    auto id = LK_TRY(arg<std::int64_t>(inv, "id"));
    auto watch = LK_TRY(opt_arg<bool>(inv, "watchOutputs"));
    // The value is dropped, but the argument is still read, so a failed read ends the command
    // before anything is opened.
    LK_TRY(opt_arg<std::int64_t>(inv, "collectionId"));
    auto app_name = LK_TRY(arg<std::string>(inv, "appName"));
    AppState* st = LK_TRY(inv.state());
    // Taken out of the state here, so the work below uses this path and does not reach into
    // AppState.
    const auto catalog = st->catalog_path;
    return reply_null_or_error(
        inv.app().runtime().run_blocking([&] { return open_assets_with(catalog, {id}, watch, app_name); }));
}

// The lambda borrows ids, watch and app_name by reference. That holds because run_blocking hands
// back the result of the work, so these locals outlive it.
CommandOutcome cmd_open_assets_with(Invocation& inv) {
    auto ids = LK_TRY(arg<std::vector<std::int64_t>>(inv, "ids"));
    auto watch = LK_TRY(opt_arg<bool>(inv, "watchOutputs"));
    LK_TRY(opt_arg<std::int64_t>(inv, "collectionId"));
    auto app_name = LK_TRY(arg<std::string>(inv, "appName"));
    AppState* st = LK_TRY(inv.state());
    const auto catalog = st->catalog_path;
    return reply_null_or_error(
        inv.app().runtime().run_blocking([&] { return open_assets_with(catalog, ids, watch, app_name); }));
}

CommandOutcome cmd_open_with_apps(Invocation& inv) {
    auto ids = LK_TRY(arg<std::vector<std::int64_t>>(inv, "ids"));
    AppState* st = LK_TRY(inv.state());
    const auto catalog = st->catalog_path;
    return reply_record(LK_TRY(inv.app().runtime().run_blocking([&] { return open_with_apps(catalog, ids); })));
}

// Loads the jobs directly in the calling thread, unlike the status, finish, end and reopen
// commands, which go through run_blocking.
CommandOutcome cmd_affinity_jobs(Invocation& inv) {
    AppState* st = LK_TRY(inv.state());
    return reply_record(LK_TRY(load_affinity_jobs(affinity_context(*st))));
}

CommandOutcome cmd_affinity_start(Invocation& inv) {
    auto asset_id = LK_TRY(arg<std::int64_t>(inv, "assetId"));
    // The default replaces a missing name only; a name that was given is passed on as it is.
    auto app_name = LK_TRY(opt_arg<std::string>(inv, "appName")).value_or("Affinity");
    AppState* st = LK_TRY(inv.state());
    return reply_record(LK_TRY(affinity_start(affinity_context(*st), asset_id, app_name)));
}

// The context is built before the work starts, so the blocking part needs no access to AppState.
CommandOutcome cmd_affinity_session_status(Invocation& inv) {
    AppState* st = LK_TRY(inv.state());
    const AffinityContext ctx = affinity_context(*st);
    auto status = inv.app().runtime().run_blocking([&] { return affinity_session_status(ctx); });
    return reply_record(LK_TRY(std::move(status)));
}

// Both arguments are read before the state, so a bad id or quality is reported before any path is
// collected or work begins. Besides the context, finishing needs the catalogue paths and the app
// itself.
CommandOutcome cmd_affinity_finish(Invocation& inv) {
    auto id = LK_TRY(arg<std::string>(inv, "id"));
    auto quality = LK_TRY(arg<AffinityQuality>(inv, "quality"));
    AppState* st = LK_TRY(inv.state());
    const AffinityContext ctx = affinity_context(*st);
    const CatalogPaths paths = catalog_paths_of(*st);
    App& app = inv.app();
    auto link = app.runtime().run_blocking([&] { return affinity_finish(app, ctx, paths, id, quality); });
    return reply_record(LK_TRY(std::move(link)));
}

// The result is kept in a local first and unwrapped afterwards; an error from affinity_end becomes
// the error of the command, a success becomes the reply record.
CommandOutcome cmd_affinity_end(Invocation& inv) {
    auto id = LK_TRY(arg<std::string>(inv, "id"));
    AppState* st = LK_TRY(inv.state());
    const AffinityContext ctx = affinity_context(*st);
    auto text = inv.app().runtime().run_blocking([&] { return affinity_end(ctx, id); });
    return reply_record(LK_TRY(std::move(text)));
}

// Takes the id of a job as text, where affinity_start takes a numeric asset id. Success carries no
// data, so the reply is null.
CommandOutcome cmd_affinity_reopen(Invocation& inv) {
    auto id = LK_TRY(arg<std::string>(inv, "id"));
    auto app_name = LK_TRY(opt_arg<std::string>(inv, "appName")).value_or("Affinity");
    AppState* st = LK_TRY(inv.state());
    const AffinityContext ctx = affinity_context(*st);
    return reply_null_or_error(inv.app().runtime().run_blocking([&] { return affinity_reopen(ctx, id, app_name); }));
}

}  // namespace lumarko
