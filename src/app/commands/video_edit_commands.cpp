// Command functions of the video editor: video facts, key frames, the cut plan, the frame rate,
// the filmstrip, frame stepping, saving a shown frame and the technical line.
#include "app/app.h"
#include "app/app_state.h"
#include "app/command_args.h"
#include "app/jobs.h"
#include "catalogue/asset_records.h"
#include "catalogue/catalogue.h"
#include "editor_data/editor_data.h"
#include "file_ops/file_ops.h"
#include "import/import.h"
#include "video_edit/video_edit.h"

namespace lumarko {

namespace {

// Each command reads its arguments, fetches the state, copies the paths it needs and runs the work
// through run_blocking, whose result becomes the reply. LK_TRY ends a command at its first
// failure, so an argument error is answered before a state error, and both before the work starts.
// Saving a frame also catalogues the new file, and the technical line looks for stored facts
// before it probes. The editor root is derived here alone, from the catalogue's cache folder, so
// the commands that use it agree on one folder.
std::filesystem::path editor_root_of(const AppState& state) { return editor_data_dir(state.catalog_caches_dir); }

}  // namespace

CommandOutcome cmd_video_edit_info(Invocation& inv) {
    auto id = LK_TRY(arg<std::int64_t>(inv, "assetId"));
    // May wait for a running initialize_app. With the arguments read first, a malformed call is
    // refused without that wait.
    AppState* state = LK_TRY(inv.state());
    auto catalog = state->catalog_path;
    auto data_dir = state->data_dir;
    auto root = editor_root_of(*state);
    // The lambda borrows the locals by reference. That holds because run_blocking returns the
    // lambda's own result, so this frame is still alive while it runs; a spawned task would need
    // copies.
    return reply_record(LK_TRY(inv.app().runtime().run_blocking(
        [&] { return video_edit_info_for_asset(inv.app().services().fetch_server_package, catalog, data_dir, root, id); })));
}

CommandOutcome cmd_video_keyframes(Invocation& inv) {
    auto id = LK_TRY(arg<std::int64_t>(inv, "assetId"));
    auto request_id = LK_TRY(opt_arg<std::string>(inv, "requestId"));
    AppState* state = LK_TRY(inv.state());
    auto catalog = state->catalog_path;
    auto root = editor_root_of(*state);
    // Registered before the work starts, so a cancel sent at once reaches it; dropped at its end.
    AnalysisRegistration registration = register_analysis_request(inv.app(), std::move(request_id));
    // The registration stays a named local so that it outlives the blocking work; as a temporary
    // it would end before the work began.
    CancelFlag cancel = registration.flag();
    return reply_record(LK_TRY(inv.app().runtime().run_blocking(
        [&] { return video_keyframes_for_asset(inv.app().media_caches(), catalog, root, id, cancel); })));
}

CommandOutcome cmd_video_cut_plan(Invocation& inv) {
    auto id = LK_TRY(arg<std::int64_t>(inv, "assetId"));
    auto regions = LK_TRY(arg<std::vector<AudioRegion>>(inv, "regions"));
    auto reencode = LK_TRY(arg<bool>(inv, "reencode"));
    AppState* state = LK_TRY(inv.state());
    auto catalog = state->catalog_path;
    auto root = editor_root_of(*state);
    return reply_record(LK_TRY(inv.app().runtime().run_blocking(
        [&] { return video_cut_plan_for_asset(inv.app().media_caches(), catalog, root, id, regions, reencode); })));
}

// The argument key is "id" here, as in the frame-saving command, while the other commands of this
// file read "assetId".
CommandOutcome cmd_video_frame_rate(Invocation& inv) {
    auto id = LK_TRY(arg<std::int64_t>(inv, "id"));
    AppState* state = LK_TRY(inv.state());
    auto catalog = state->catalog_path;
    auto root = editor_root_of(*state);
    return reply_record(
        LK_TRY(inv.app().runtime().run_blocking([&] { return read_video_frame_rate(catalog, root, id); })));
}

CommandOutcome cmd_video_filmstrip(Invocation& inv) {
    auto id = LK_TRY(arg<std::int64_t>(inv, "assetId"));
    auto start = LK_TRY(arg<double>(inv, "start"));
    auto end = LK_TRY(arg<double>(inv, "end"));
    // Start and end are required even when times are given. Absent times travel on as an empty
    // optional, so the filmstrip function decides what that means.
    auto times = LK_TRY(opt_arg<std::vector<double>>(inv, "times"));
    AppState* state = LK_TRY(inv.state());
    auto catalog = state->catalog_path;
    auto data_dir = state->data_dir;
    auto root = editor_root_of(*state);
    auto& caches = inv.app().media_caches();
    return reply_record(LK_TRY(inv.app().runtime().run_blocking(
        [&] {
            return video_filmstrip_for_asset(caches, inv.app().services().fetch_server_package, catalog, data_dir, root, id,
                                             start, end, times);
        })));
}

// Needs no editor root: the step is worked out from the catalogue and the shared media caches.
// Time and direction are passed on unchanged.
CommandOutcome cmd_video_step_time(Invocation& inv) {
    auto id = LK_TRY(arg<std::int64_t>(inv, "assetId"));
    auto time = LK_TRY(arg<double>(inv, "time"));
    auto direction = LK_TRY(arg<std::int32_t>(inv, "direction"));
    AppState* state = LK_TRY(inv.state());
    auto catalog = state->catalog_path;
    auto& caches = inv.app().media_caches();
    return reply_record(LK_TRY(inv.app().runtime().run_blocking(
        [&] { return video_step_time_for_asset(caches, catalog, id, time, direction); })));
}

namespace {

// The snapshot is checked and written by the video area; cataloguing it needs the import area,
// which lies above the video area, so the two meet here. With the player's time the frame and
// its number come from the file's own time stamps; without the page's pixels (a web view that
// cannot hand them over) FFmpeg takes that frame from the file.
struct SnapshotRequest {
    std::int64_t id = 0;
    std::string image_base64;
    std::string format;
    // The page's own count, used for the file unless the lookup by time finds a number.
    std::uint64_t frame = 0;
    std::optional<double> time;
    // Matters only when the frame is extracted from the file; the page's pixels arrive already
    // encoded.
    int jpeg_quality = 95;
};

// Settles the frame number and the image bytes first, then writes, registers and links the file.
// For example, with frame 120 and a time whose lookup gives number 119, the file is written as
// 119. If that lookup fails, the page's pixels are still saved under 120, but without pixels the
// call fails.
std::expected<DerivedAsset, std::string> save_video_frame_file(App& app, const CatalogPaths& paths,
                                                               const SnapshotRequest& request) {
    auto db = open_catalog_connection(paths.catalog_file);
    if (!db) return std::unexpected(db.error());
    auto video = query_asset_path_row(*db, request.id);
    if (!video) return std::unexpected(sql_error_text(video.error()));
    if (!is_video_path(*video)) return std::unexpected(std::string("Die Datei ist kein Video"));
    std::uint64_t frame = request.frame;
    // A placeholder error that is always replaced: the extraction runs with a time and no pixels,
    // and the check further down runs under the exact opposite condition.
    std::expected<std::string, std::string> bytes = std::unexpected(std::string());
    if (request.time) {
        auto shown = shown_video_frame(app.media_caches(), *video, *request.time);
        // A failed lookup is fatal only without pixels. This return is also what allows *shown to
        // be read for the extraction below.
        if (!shown && request.image_base64.empty()) return std::unexpected(shown.error());
        if (shown) frame = shown->number;
        if (request.image_base64.empty())
            bytes = extract_snapshot_frame(*video, *shown, request.format, request.jpeg_quality);
    }
    if (!request.time || !request.image_base64.empty()) bytes = check_snapshot_image(request.image_base64, request.format);
    if (!bytes) return std::unexpected(bytes.error());
    // Written only into the video's folder as reached below its root, never through a link.
    auto reached = reach_catalog_file(*db, *video);
    // Only a refusal stops the save. After any other failure to reach the file, the catalogued
    // path is used for writing instead.
    if (!reached && reached.error().kind == ReachEnd::refused) return std::unexpected(std::move(reached.error().text));
    auto written = write_snapshot_file(reached ? std::filesystem::path(reached->through()) : std::filesystem::path(*video),
                                       *bytes, request.format, frame);
    if (!written) return std::unexpected(written.error());
    // Takes the name from the file really written but the folder from the catalogued video path,
    // because the write may have gone through another path. A video in /films and a written name
    // n.png are registered as /films/n.png.
    const auto file = std::optional<std::filesystem::path>(std::filesystem::path(*video).parent_path() / written->filename());
    // From here on a failure leaves the written file in place.
    auto new_id = register_generated_file(app, *db, paths, *file);
    if (!new_id) return std::unexpected(new_id.error());
    // Needs the id from the registration, so it cannot come earlier.
    if (auto linked = link_derived_to_source(*db, request.id, *new_id); !linked) return std::unexpected(linked.error());
    auto size = asset_dimensions(*db, *new_id, *file);
    if (!size) return std::unexpected(size.error());
    return DerivedAsset{file->string(), *new_id, 1, size->first, size->second};
}

}  // namespace

CommandOutcome cmd_save_video_frame(Invocation& inv) {
    SnapshotRequest request;
    request.id = LK_TRY(arg<std::int64_t>(inv, "id"));
    // Must be sent even when the page has no pixels: an empty string is what selects extraction
    // from the file.
    request.image_base64 = LK_TRY(arg<std::string>(inv, "imageBase64"));
    request.format = LK_TRY(arg<std::string>(inv, "snapshotFormat"));
    request.frame = LK_TRY(arg<std::uint64_t>(inv, "frameNumber"));
    request.time = LK_TRY(opt_arg<double>(inv, "time"));
    // Overwrites the struct's default in every call, so the two values of 95 have to be changed
    // together.
    request.jpeg_quality = LK_TRY(opt_arg<std::int32_t>(inv, "jpegQuality")).value_or(95);
    AppState* state = LK_TRY(inv.state());
    CatalogPaths paths = catalog_paths_of(*state);
    App& app = inv.app();
    return reply_record(LK_TRY(app.runtime().run_blocking([&] { return save_video_frame_file(app, paths, request); })));
}

CommandOutcome cmd_video_technical_metadata(Invocation& inv) {
    auto id = LK_TRY(arg<std::int64_t>(inv, "assetId"));
    AppState* state = LK_TRY(inv.state());
    auto catalog = state->catalog_path;
    App& app = inv.app();
    auto info = LK_TRY(app.runtime().run_blocking(
        [&]() -> std::expected<std::optional<VideoTechnicalInfo>, std::string> {
            // Declared outside the block below so that the path and extension outlive the
            // connection.
            AssetListItem item;
            {
                // The connection lives only in this block and is closed before FFprobe runs, so
                // none is held open here during the probe.
                auto db = open_catalog_connection(catalog);
                if (!db) return std::unexpected(db.error());
                auto cached = load_cached_video_technical_info(*db, id);
                // Returns both a failure and a hit; only a successful read that found nothing goes
                // on to the asset.
                if (!cached || *cached) return cached;
                auto loaded = load_asset_item(*db, id);
                if (!loaded) return std::unexpected(sql_error_text(loaded.error()));
                // An unknown id is a success with an empty result, not an error.
                if (!*loaded) return std::nullopt;
                item = std::move(**loaded);
            }
            // Without usable stored facts FFprobe runs once and its findings are stored.
            return probe_video_technical_info(app, catalog, id, item.path, item.extension);
        }));
    return reply_record(info);
}

}  // namespace lumarko
