// Command functions of the audio editor: markers, trimming, region export, the info panel's
// reads, the measured duration and scrubbing samples.
#include "app/app.h"
#include "app/app_state.h"
#include "app/command_args.h"
#include "app/jobs.h"
#include "audio_edit/audio_edit.h"
#include "audio_export/audio_export.h"

namespace lumarko {

// The path and the id are captured by value, so the work holds its own copies and needs nothing
// from AppState.
CommandOutcome cmd_audio_marker_state(Invocation& inv) {
    auto id = LK_TRY(arg<std::int64_t>(inv, "assetId"));
    AppState* state = LK_TRY(inv.state());
    auto catalog = state->catalog_path;
    return reply_record(
        LK_TRY(inv.app().runtime().run_blocking([catalog, id] { return load_audio_marker_state(catalog, id); })));
}

// The catalogue path comes from the caller, not from AppState, so the markers go to the catalogue
// the caller names. The asset id and the source path travel with it to save_markers_to_catalog.
CommandOutcome cmd_save_audio_markers(Invocation& inv) {
    auto id = LK_TRY(arg<std::int64_t>(inv, "assetId"));
    auto catalog = LK_TRY(arg<std::string>(inv, "catalogPath"));
    auto source = LK_TRY(arg<std::string>(inv, "sourcePath"));
    auto markers = LK_TRY(arg<std::vector<AudioMarker>>(inv, "markers"));
    return reply_null_or_error(inv.app().runtime().run_blocking(
        [&] { return save_markers_to_catalog(catalog, id, source, markers); }));
}

// start and end are passed on exactly as received, with no reordering or clamping here. All
// catalogue paths are collected before the work starts, since trimming needs more than the
// catalogue file.
CommandOutcome cmd_trim_audio_asset(Invocation& inv) {
    auto id = LK_TRY(arg<std::int64_t>(inv, "assetId"));
    auto start = LK_TRY(arg<double>(inv, "start"));
    auto end = LK_TRY(arg<double>(inv, "end"));
    AppState* state = LK_TRY(inv.state());
    CatalogPaths paths = catalog_paths_of(*state);
    return reply_record(
        LK_TRY(inv.app().runtime().run_blocking([&] { return run_trim_audio_job(paths, id, start, end); })));
}

// The job id is supplied by the caller and passed to the export together with the app. Mind the
// order of the call: regions and job_id come before the asset id.
CommandOutcome cmd_export_audio_regions(Invocation& inv) {
    auto id = LK_TRY(arg<std::int64_t>(inv, "assetId"));
    auto regions = LK_TRY(arg<std::vector<AudioRegion>>(inv, "regions"));
    auto job_id = LK_TRY(arg<std::string>(inv, "jobId"));
    auto reencode = LK_TRY(arg<bool>(inv, "reencode"));
    AppState* state = LK_TRY(inv.state());
    CatalogPaths paths = catalog_paths_of(*state);
    App& app = inv.app();
    return reply_record(LK_TRY(app.runtime().run_blocking(
        [&] { return run_audio_region_export_job(app, paths, regions, job_id, id, reencode); })));
}

// Reads directly in the calling thread, as the text track command does, while markers and preview
// samples are loaded through run_blocking.
CommandOutcome cmd_audio_technical_metadata(Invocation& inv) {
    auto id = LK_TRY(arg<std::int64_t>(inv, "assetId"));
    AppState* st = LK_TRY(inv.state());
    return reply_record(LK_TRY(load_audio_technical_info(st->catalog_path, id)));
}

// A failed load is returned as the error of the command; otherwise the loaded track becomes the
// reply record.
CommandOutcome cmd_audio_text_track(Invocation& inv) {
    auto id = LK_TRY(arg<std::int64_t>(inv, "assetId"));
    AppState* st = LK_TRY(inv.state());
    return reply_record(LK_TRY(load_audio_text_track(st->catalog_path, id)));
}

// Stores a duration that the caller has measured; nothing is measured here. The reply is null, so
// a caller that wants to see the stored value has to read it again.
CommandOutcome cmd_update_audio_duration(Invocation& inv) {
    auto id = LK_TRY(arg<std::int64_t>(inv, "assetId"));
    auto seconds = LK_TRY(arg<double>(inv, "durationSeconds"));
    AppState* st = LK_TRY(inv.state());
    return reply_null_or_error(store_measured_duration(st->catalog_path, id, seconds));
}

// Loads the samples for one position in the track. Each call is independent: id, time and
// catalogue path are all captured by value, and no position is kept between calls.
CommandOutcome cmd_audio_preview_samples(Invocation& inv) {
    auto id = LK_TRY(arg<std::int64_t>(inv, "assetId"));
    auto time = LK_TRY(arg<double>(inv, "time"));
    AppState* st = LK_TRY(inv.state());
    auto catalog = st->catalog_path;
    return reply_record(LK_TRY(
        inv.app().runtime().run_blocking([catalog, id, time] { return load_preview_samples(catalog, id, time); })));
}

// The request is filled completely before the lambda copies it. A field set after that point would
// not reach load_or_build_waveform.
CommandOutcome cmd_audio_waveform(Invocation& inv) {
    WaveformRequest request;
    request.asset_id = LK_TRY(arg<std::int64_t>(inv, "assetId"));
    // start and end are optional and stay unset when missing, so the loader can tell "no range
    // given" from a range that begins at 0.
    request.start = LK_TRY(opt_arg<double>(inv, "start"));
    request.end = LK_TRY(opt_arg<double>(inv, "end"));
    request.request_id = LK_TRY(opt_arg<std::string>(inv, "requestId"));
    AppState* st = LK_TRY(inv.state());
    request.catalog = st->catalog_path;
    request.catalog_caches_dir = st->catalog_caches_dir;
    // Registered before the work is handed over, so a cancel for this request id can already take
    // effect while the work is waiting. The shared pointer lets the lambda hold the same
    // registration as this function.
    auto registration = std::make_shared<AnalysisRegistration>(register_analysis_request(inv.app(), request.request_id));
    // Connects the two sides: the registration owns the flag, and the loader sees a cancel through
    // the request.
    request.cancel = registration->flag();
    App& app = inv.app();
    // The registration lives until the work ends, so an early cancel is seen.
    return reply_record(LK_TRY(app.runtime().run_blocking(
        [request, registration, &app] { return load_or_build_waveform(request, app); })));
}

}  // namespace lumarko
