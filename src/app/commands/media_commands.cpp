// Command functions of the media tools, conversions and the media server.
#include "app/app.h"
#include "app/app_state.h"
#include "app/command_args.h"
#include "app/menu.h"
#include "media_server/media_server.h"
#include "media_tools/media_tools.h"

namespace lumarko {

namespace {
constexpr std::string_view kPlaybackReportsClash =
    "Ein Video kann nicht zugleich als nicht abspielbar und als direkt abgespielt gemeldet werden";
}  // namespace

CommandOutcome cmd_require_ffmpeg(Invocation& inv) {
    auto failure = inv.app().runtime().run_blocking([] { return check_ffmpeg_runs(); });
    if (failure) return std::unexpected(*failure);
    return reply_null();
}

CommandOutcome cmd_missing_media_components(Invocation& inv) {
    auto texts = inv.app().runtime().run_blocking([] { return missing_media_components_answer(); });
    return reply_value(nlohmann::json(texts));
}

CommandOutcome cmd_select_ffmpeg_folder(Invocation& inv) {
    Shell& shell = inv.app().shell();
    auto folder = LK_TRY(inv.app().runtime().run_blocking([&shell] { return choose_ffmpeg_folder(shell); }));
    if (!folder) return reply_null();
    return reply_value(nlohmann::json(*folder));
}

CommandOutcome cmd_open_ffmpeg_download(Invocation& inv) {
    // The page opens at its section on installing FFmpeg from the distribution's packages.
    if (auto opened = open_help_page(inv.app(), "FFmpeg-Installation.html", "linux"); !opened)
        return std::unexpected(opened.error());
    return reply_null();
}

CommandOutcome cmd_cancel_media_conversion(Invocation& inv) {
    auto id = LK_TRY(arg<std::string>(inv, "requestId"));
    cancel_conversion_request(inv.app(), id);
    return reply_null();
}

CommandOutcome cmd_media_server_base(Invocation&) {
    auto base = LK_TRY(media_server_base());
    return reply_value(nlohmann::json(base));
}

CommandOutcome cmd_playable_video_path(Invocation& inv) {
    auto id = LK_TRY(arg<std::int64_t>(inv, "assetId"));
    // The page's word that the web view just failed to play the file as it is.
    auto not_playable = LK_TRY(opt_arg<bool>(inv, "notPlayable")).value_or(false);
    // Its word that the web view played the file from its own path: its kind needs no copy.
    auto played = LK_TRY(opt_arg<bool>(inv, "playedDirectly")).value_or(false);
    // The address the web view failed on, which the core asks again before it believes the failure.
    auto address = LK_TRY(opt_arg<std::string>(inv, "address"));
    if (not_playable && played) return std::unexpected(std::string(kPlaybackReportsClash));
    const PlaybackReport report =
        not_playable ? PlaybackReport::not_playable : played ? PlaybackReport::played_directly : PlaybackReport::none;
    AppState* st = LK_TRY(inv.state());
    auto catalog = st->catalog_path;
    auto caches = st->catalog_caches_dir;
    auto copy = LK_TRY(
        inv.app().runtime().run_blocking([&] { return find_playable_video(catalog, caches, id, report, address); }));
    if (!copy) return reply_null();
    return reply_value(nlohmann::json(*copy));
}

}  // namespace lumarko
