// Command functions of the conversions to M4A and MP4, the check of a video encoding template and
// the playable copies of AIFF audio.
#include "app/app.h"
#include "app/app_state.h"
#include "app/command_args.h"
#include "app/jobs.h"
#include "catalogue/asset_records.h"
#include "conversion/conversion.h"

#include <nlohmann/json.hpp>

namespace lumarko {

CommandOutcome cmd_convert_asset_to_m4a(Invocation& inv) {
    auto id = LK_TRY(arg<std::int64_t>(inv, "assetId"));
    auto request_id = LK_TRY(opt_arg<std::string>(inv, "requestId"));
    AppState* state = LK_TRY(inv.state());
    CatalogPaths paths = catalog_paths_of(*state);
    // Registered before the job is queued, so a cancel sent meanwhile is in force.
    ConversionRegistration registration = register_conversion(inv.app(), std::move(request_id));
    auto converted = LK_TRY(inv.app().runtime().run_blocking(
        [&] { return run_m4a_conversion_job(inv.app(), paths, id, std::move(registration)); }));
    return reply_record(converted);
}

CommandOutcome cmd_convert_video_to_mp4(Invocation& inv) {
    auto id = LK_TRY(arg<std::int64_t>(inv, "assetId"));
    auto quality = LK_TRY(arg<std::string>(inv, "quality"));
    auto encoding_command = LK_TRY(opt_arg<std::string>(inv, "encodingCommand"));
    auto request_id = LK_TRY(opt_arg<std::string>(inv, "requestId"));
    AppState* state = LK_TRY(inv.state());
    CatalogPaths paths = catalog_paths_of(*state);
    App& app = inv.app();
    // Registered before the job is queued, so a cancel sent meanwhile is in force.
    ConversionRegistration registration = register_conversion(inv.app(), std::move(request_id));
    auto converted = LK_TRY(app.runtime().run_blocking([&] {
        return run_mp4_conversion_job(app, paths, std::move(quality), std::move(encoding_command), id,
                                      std::move(registration));
    }));
    return reply_record(converted);
}

CommandOutcome cmd_validate_video_encoding_command(Invocation& inv) {
    auto command = LK_TRY(arg<std::string>(inv, "command"));
    if (auto refused = check_video_encoding_command(command)) return std::unexpected(std::move(*refused));
    return reply_null();
}

CommandOutcome cmd_playable_audio_path(Invocation& inv) {
    auto id = LK_TRY(arg<std::int64_t>(inv, "assetId"));
    AppState* state = LK_TRY(inv.state());
    auto catalog = state->catalog_path;
    auto caches = state->catalog_caches_dir;
    auto copy = LK_TRY(inv.app().runtime().run_blocking([&] { return run_playable_audio_job(catalog, caches, id); }));
    if (!copy) return reply_null();
    return reply_value(nlohmann::json(*copy));
}

}  // namespace lumarko
