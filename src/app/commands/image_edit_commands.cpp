// Command functions of image editing: crops, quarter turns, scaled and sharpened copies, texture
// maps, effect presets and panorama sources.
#include "app/app.h"
#include "app/app_state.h"
#include "app/command_args.h"
#include "app/jobs.h"
#include "image_edit/image_edit.h"
#include "panorama/panorama.h"

#include <nlohmann/json.hpp>

namespace lumarko {

// Gathers the request field by field, so the first missing or malformed argument ends the command
// before the state is read or an image is touched.
CommandOutcome cmd_crop_asset(Invocation& inv) {
    CropRequest q;
    q.asset_id = LK_TRY(arg<std::int64_t>(inv, "assetId"));
    // The origin is signed while the sizes are unsigned, so a crop that begins left of or above
    // the image can be expressed, for example cropX -20 with cropWidth 300.
    q.crop_x = LK_TRY(arg<std::int32_t>(inv, "cropX"));
    q.crop_y = LK_TRY(arg<std::int32_t>(inv, "cropY"));
    q.crop_width = LK_TRY(arg<std::uint32_t>(inv, "cropWidth"));
    q.crop_height = LK_TRY(arg<std::uint32_t>(inv, "cropHeight"));
    q.output_width = LK_TRY(arg<std::uint32_t>(inv, "outputWidth"));
    q.output_height = LK_TRY(arg<std::uint32_t>(inv, "outputHeight"));
    q.crop_zoom = LK_TRY(arg<double>(inv, "cropZoom"));
    q.crop_offset_x = LK_TRY(arg<double>(inv, "cropOffsetX"));
    q.crop_offset_y = LK_TRY(arg<double>(inv, "cropOffsetY"));
    q.crop_rotation = LK_TRY(arg<double>(inv, "cropRotation"));
    // The only optional field; a request without it counts as false.
    q.fixed_output = LK_TRY(opt_arg<bool>(inv, "fixedOutput")).value_or(false);
    AppState* state = LK_TRY(inv.state());
    return reply_record(LK_TRY(crop_image_file(inv.app(), catalog_paths_of(*state), q)));
}

CommandOutcome cmd_rotate_asset(Invocation& inv) {
    auto id = LK_TRY(arg<std::int64_t>(inv, "id"));
    auto direction = LK_TRY(arg<std::string>(inv, "direction"));
    AppState* state = LK_TRY(inv.state());
    CatalogPaths paths = catalog_paths_of(*state);
    // The job gets its own copies of the paths, the id and the direction, so it does not depend on
    // the locals of this frame.
    auto turned = inv.app().runtime().run_blocking([paths, id, direction] { return run_rotate_asset(paths, id, direction); });
    if (!turned) return std::unexpected(turned.error());
    // Sent only after the turn has succeeded, so a failed turn does not make listeners reload. The
    // payload is JSON text, hence the quoted null. The reply itself carries no data, so this event
    // is what announces the change from here.
    inv.app().emit("catalog-changed", "null");
    return reply_null();
}

// The width and height are both required and passed on as given; the ratio between them is not
// adjusted here.
CommandOutcome cmd_scale_image_asset(Invocation& inv) {
    auto id = LK_TRY(arg<std::int64_t>(inv, "assetId"));
    auto width = LK_TRY(arg<std::uint32_t>(inv, "width"));
    auto height = LK_TRY(arg<std::uint32_t>(inv, "height"));
    AppState* state = LK_TRY(inv.state());
    return reply_record(LK_TRY(scale_image_file(id, width, height, inv.app(), catalog_paths_of(*state))));
}

// The strength is a word, not a number, and is left to sharpen_image_file to interpret.
CommandOutcome cmd_sharpen_image_asset(Invocation& inv) {
    auto id = LK_TRY(arg<std::int64_t>(inv, "assetId"));
    auto strength = LK_TRY(arg<std::string>(inv, "strength"));
    AppState* state = LK_TRY(inv.state());
    return reply_record(LK_TRY(sharpen_image_file(inv.app(), catalog_paths_of(*state), id, strength)));
}

namespace {

using MapWriter = std::expected<std::vector<DerivedAsset>, std::string> (*)(const std::vector<std::int64_t>&,
                                                                            JobContext&, const CatalogPaths&);

// Shared body of the two map commands. They differ only in the writer, a plain function pointer,
// and in the message for an empty selection, so a further kind of map needs just a function with
// the MapWriter signature.
CommandOutcome generate_maps(Invocation& inv, MapWriter write, std::string_view empty_text) {
    auto ids = LK_TRY(arg<std::vector<std::int64_t>>(inv, "assetIds"));
    // An empty selection is an error here and not an empty success. It is tested before the state
    // is read, and the text is copied because the error owns its string while the parameter is
    // only a view.
    if (ids.empty()) return std::unexpected(std::string(empty_text));
    AppState* state = LK_TRY(inv.state());
    CatalogPaths paths = catalog_paths_of(*state);
    App& app = inv.app();
    // The app is captured by reference and the other values by copy. The writer takes a
    // JobContext, and the app itself is passed in that role.
    return reply_record(LK_TRY(app.runtime().run_blocking([&app, ids, paths, write] { return write(ids, app, paths); })));
}

}  // namespace

CommandOutcome cmd_generate_normal_maps(Invocation& inv) {
    return generate_maps(inv, write_normal_maps, "Mindestens ein Bild für Normal Maps auswählen");
}

CommandOutcome cmd_generate_specular_maps(Invocation& inv) {
    return generate_maps(inv, write_specular_maps, "Mindestens ein Bild für Specular Maps auswählen");
}

// The source and the final asset are named next to the list of ids, so delete_effect_intermediates
// can tell the two ends of the chain from the steps between them. All three arguments are
// required.
CommandOutcome cmd_discard_effect_intermediates(Invocation& inv) {
    auto ids = LK_TRY(arg<std::vector<std::int64_t>>(inv, "assetIds"));
    auto source = LK_TRY(arg<std::int64_t>(inv, "sourceAssetId"));
    auto final_id = LK_TRY(arg<std::int64_t>(inv, "finalAssetId"));
    AppState* state = LK_TRY(inv.state());
    return reply_record(LK_TRY(delete_effect_intermediates(ids, source, final_id, catalog_paths_of(*state))));
}

CommandOutcome cmd_load_user_effect_presets(Invocation& inv) {
    AppState* state = LK_TRY(inv.state());
    // The presets are already JSON, so they go out through reply_value and not through
    // reply_record.
    return reply_value(LK_TRY(load_effect_presets_file(state->data_dir)));
}

CommandOutcome cmd_save_user_effect_presets(Invocation& inv) {
    // Read as raw JSON, so the presets need no C++ type here and reach the file function in the
    // form the page sent.
    auto presets = LK_TRY(arg<nlohmann::json>(inv, "presets"));
    AppState* state = LK_TRY(inv.state());
    // Success brings nothing worth returning, so only the error is taken from the result and the
    // reply is null.
    if (auto saved = save_effect_presets_file(state->data_dir, presets); !saved) return std::unexpected(saved.error());
    return reply_null();
}

// Looks up the sources of one panorama by its id on a connection opened for this command.
CommandOutcome cmd_panorama_source_asset_ids(Invocation& inv) {
    auto id = LK_TRY(arg<std::int64_t>(inv, "id"));
    AppState* state = LK_TRY(inv.state());
    auto db = LK_TRY(open_catalog_connection(state->catalog_path));
    return reply_record(LK_TRY(resolve_panorama_source_ids(db, id)));
}

}  // namespace lumarko
