// Command functions of image editing: crops, quarter turns, scaled and sharpened copies.
#include "app/app.h"
#include "app/app_state.h"
#include "app/command_args.h"
#include "app/jobs.h"
#include "image_edit/image_edit.h"

namespace lumarko {

CommandOutcome cmd_crop_asset(Invocation& inv) {
    CropRequest q;
    q.asset_id = LK_TRY(arg<std::int64_t>(inv, "assetId"));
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
    q.fixed_output = LK_TRY(opt_arg<bool>(inv, "fixedOutput")).value_or(false);
    AppState* state = LK_TRY(inv.state());
    return reply_record(LK_TRY(crop_image_file(inv.app(), catalog_paths_of(*state), q)));
}

CommandOutcome cmd_rotate_asset(Invocation& inv) {
    auto id = LK_TRY(arg<std::int64_t>(inv, "id"));
    auto direction = LK_TRY(arg<std::string>(inv, "direction"));
    AppState* state = LK_TRY(inv.state());
    CatalogPaths paths = catalog_paths_of(*state);
    auto turned = inv.app().runtime().run_blocking([paths, id, direction] { return run_rotate_asset(paths, id, direction); });
    if (!turned) return std::unexpected(turned.error());
    inv.app().emit("catalog-changed", "null");
    return reply_null();
}

CommandOutcome cmd_scale_image_asset(Invocation& inv) {
    auto id = LK_TRY(arg<std::int64_t>(inv, "assetId"));
    auto width = LK_TRY(arg<std::uint32_t>(inv, "width"));
    auto height = LK_TRY(arg<std::uint32_t>(inv, "height"));
    AppState* state = LK_TRY(inv.state());
    return reply_record(LK_TRY(scale_image_file(id, width, height, inv.app(), catalog_paths_of(*state))));
}

CommandOutcome cmd_sharpen_image_asset(Invocation& inv) {
    auto id = LK_TRY(arg<std::int64_t>(inv, "assetId"));
    auto strength = LK_TRY(arg<std::string>(inv, "strength"));
    AppState* state = LK_TRY(inv.state());
    return reply_record(LK_TRY(sharpen_image_file(inv.app(), catalog_paths_of(*state), id, strength)));
}

}  // namespace lumarko
