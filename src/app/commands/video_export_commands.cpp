// Command function of the video region export.
#include "app/app.h"
#include "app/app_state.h"
#include "app/command_args.h"
#include "app/jobs.h"
#include "remote_video_export/remote_video_export.h"
#include "video_export/video_export.h"

namespace lumarko {

// Gathers the arguments into one request and runs the export to its end on a blocking task, so the
// reply carries the finished result.
CommandOutcome cmd_export_video_regions(Invocation& inv) {
    VideoRegionExportRequest request;
    request.asset_id = LK_TRY(arg<std::int64_t>(inv, "assetId"));
    request.regions = LK_TRY(arg<std::vector<AudioRegion>>(inv, "regions"));
    request.job_id = LK_TRY(arg<std::string>(inv, "jobId"));
    request.reencode = LK_TRY(arg<bool>(inv, "reencode"));
    request.quality = LK_TRY(arg<std::string>(inv, "quality"));
    // The only optional argument; when absent, the request carries no command.
    request.encoding_command = LK_TRY(opt_arg<std::string>(inv, "encodingCommand"));
    AppState* state = LK_TRY(inv.state());
    CatalogPaths paths = catalog_paths_of(*state);
    // Resolved before the export starts, so a missing settings path ends the call with nothing
    // begun.
    auto settings = LK_TRY(get_server_settings_path());
    App& app = inv.app();
    return reply_record(LK_TRY(
        app.runtime().run_blocking([&] { return run_video_region_export(app, paths, settings, request); })));
}

}  // namespace lumarko
