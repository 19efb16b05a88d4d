// Command functions of the collections: the tree and its moves, membership, and the manual
// order of collections and folders. Each reads its arguments in table order and calls the area.
#include "app/app.h"
#include "app/app_state.h"
#include "app/command_args.h"
#include "collections/collections.h"

namespace lumarko {

namespace {

using Ids = std::vector<std::int64_t>;

// Maps a result of the collections area to a command reply in one place, so the handlers below
// need no error branch of their own. An error text is passed on unchanged, a success without a
// value becomes the null reply, and a success with a value is written through reply_record.
template <class T>
CommandOutcome collections_commands_reply_done(const std::expected<T, std::string>& r) {
    if (!r) return std::unexpected(r.error());
    // The choice has to be made at compile time: for a void result *r has no value that
    // reply_record could take, so the other branch must not be instantiated at all. A plain if
    // would not compile for the void case.
    if constexpr (std::is_void_v<T>) return reply_null();
    else return reply_record(*r);
}

}  // namespace

// Shows the pattern of the handlers here: LK_TRY ends the command with the error of the first step
// that fails. Where there are arguments, they are read before the state, so a malformed argument
// is reported ahead of an unavailable state, and the area is called only when both are at hand.
CommandOutcome cmd_list_collections(Invocation& inv) {
    AppState* st = LK_TRY(inv.state());
    return collections_commands_reply_done(list_collections(st->catalog_path));
}

CommandOutcome cmd_create_collection(Invocation& inv) {
    auto name = LK_TRY(arg<std::string>(inv, "name"));
    // A missing parentId is no error. It stays an empty optional and reaches create_collection as
    // such, which keeps it distinct from every real id, 0 included.
    auto parent = LK_TRY(opt_arg<std::int64_t>(inv, "parentId"));
    AppState* st = LK_TRY(inv.state());
    return collections_commands_reply_done(create_collection(st->catalog_path, name, parent));
}

CommandOutcome cmd_rename_collection(Invocation& inv) {
    auto id = LK_TRY(arg<std::int64_t>(inv, "nodeId"));
    auto name = LK_TRY(arg<std::string>(inv, "name"));
    AppState* st = LK_TRY(inv.state());
    return collections_commands_reply_done(rename_collection(st->catalog_path, id, name));
}

CommandOutcome cmd_delete_collection(Invocation& inv) {
    auto id = LK_TRY(arg<std::int64_t>(inv, "nodeId"));
    AppState* st = LK_TRY(inv.state());
    return collections_commands_reply_done(delete_collection(st->catalog_path, id));
}

CommandOutcome cmd_move_collection(Invocation& inv) {
    auto id = LK_TRY(arg<std::int64_t>(inv, "nodeId"));
    auto parent = LK_TRY(opt_arg<std::int64_t>(inv, "parentId"));
    AppState* st = LK_TRY(inv.state());
    return collections_commands_reply_done(move_collection(st->catalog_path, id, parent));
}

// The parent and the target are optional independently of each other, so four combinations can
// arrive here, and all of them are passed on. The placement is required, but its text is not
// interpreted at this level; the known words belong to move_collection_at.
CommandOutcome cmd_move_collection_at(Invocation& inv) {
    auto id = LK_TRY(arg<std::int64_t>(inv, "nodeId"));
    auto parent = LK_TRY(opt_arg<std::int64_t>(inv, "parentId"));
    auto target = LK_TRY(opt_arg<std::int64_t>(inv, "targetId"));
    auto placement = LK_TRY(arg<std::string>(inv, "placement"));
    AppState* st = LK_TRY(inv.state());
    return collections_commands_reply_done(move_collection_at(st->catalog_path, id, parent, target, placement));
}

CommandOutcome cmd_add_assets_to_collection(Invocation& inv) {
    auto id = LK_TRY(arg<std::int64_t>(inv, "nodeId"));
    auto assets = LK_TRY(arg<Ids>(inv, "assetIds"));
    AppState* st = LK_TRY(inv.state());
    return collections_commands_reply_done(add_assets_to_collection(st->catalog_path, id, assets));
}

CommandOutcome cmd_remove_assets_from_collection(Invocation& inv) {
    auto id = LK_TRY(arg<std::int64_t>(inv, "nodeId"));
    auto assets = LK_TRY(arg<Ids>(inv, "assetIds"));
    AppState* st = LK_TRY(inv.state());
    return collections_commands_reply_done(remove_assets_from_collection(st->catalog_path, id, assets));
}

CommandOutcome cmd_list_collection_asset_order(Invocation& inv) {
    auto id = LK_TRY(arg<std::int64_t>(inv, "nodeId"));
    AppState* st = LK_TRY(inv.state());
    return collections_commands_reply_done(list_collection_asset_order(st->catalog_path, id));
}

// The ids go on exactly in the sequence in which they were sent. Nothing is sorted, filtered or
// merged here, so an empty list and repeated ids arrive at the area as they are.
CommandOutcome cmd_set_collection_asset_order(Invocation& inv) {
    auto id = LK_TRY(arg<std::int64_t>(inv, "nodeId"));
    auto assets = LK_TRY(arg<Ids>(inv, "assetIds"));
    AppState* st = LK_TRY(inv.state());
    return collections_commands_reply_done(set_collection_asset_order(st->catalog_path, id, assets));
}

// Describes a drag relative to one asset instead of sending a full order: the dragged ids, the
// asset they were dropped on, and the side of it. Both the target and the side are required, so a
// drop without a target asset cannot be expressed.
CommandOutcome cmd_reorder_assets(Invocation& inv) {
    auto id = LK_TRY(arg<std::int64_t>(inv, "nodeId"));
    auto dragged = LK_TRY(arg<Ids>(inv, "assetIds"));
    auto target = LK_TRY(arg<std::int64_t>(inv, "targetAssetId"));
    auto after = LK_TRY(arg<bool>(inv, "placeAfter"));
    AppState* st = LK_TRY(inv.state());
    return collections_commands_reply_done(reorder_collection_assets(st->catalog_path, id, dragged, target, after));
}

CommandOutcome cmd_list_folder_asset_order(Invocation& inv) {
    auto folder = LK_TRY(arg<std::string>(inv, "folderPath"));
    auto subfolders = LK_TRY(arg<bool>(inv, "includeSubfolders"));
    AppState* st = LK_TRY(inv.state());
    // The folder listing takes an open connection where the collection calls take the catalogue
    // path, so it is opened here. If opening fails, the command ends with that error and the
    // listing is not tried.
    auto db = LK_TRY(open_catalog_connection(st->catalog_path));
    return collections_commands_reply_done(list_folder_asset_ids(db, folder, subfolders));
}

CommandOutcome cmd_set_folder_asset_order(Invocation& inv) {
    auto folder = LK_TRY(arg<std::string>(inv, "folderPath"));
    auto assets = LK_TRY(arg<Ids>(inv, "assetIds"));
    AppState* st = LK_TRY(inv.state());
    return collections_commands_reply_done(set_folder_asset_order(st->catalog_path, folder, assets));
}

CommandOutcome cmd_reorder_folder_assets(Invocation& inv) {
    auto folder = LK_TRY(arg<std::string>(inv, "folderPath"));
    auto dragged = LK_TRY(arg<Ids>(inv, "assetIds"));
    auto target = LK_TRY(arg<std::int64_t>(inv, "targetAssetId"));
    auto after = LK_TRY(arg<bool>(inv, "placeAfter"));
    auto subfolders = LK_TRY(arg<bool>(inv, "includeSubfolders"));
    // Absent and empty differ: without initialOrder the optional holds nothing, while [] gives an
    // optional that holds a list of zero ids. apply_folder_reorder receives the optional itself
    // and can tell the two apart, so do not flatten it with value_or.
    auto initial = LK_TRY(opt_arg<Ids>(inv, "initialOrder"));
    AppState* st = LK_TRY(inv.state());
    return collections_commands_reply_done(apply_folder_reorder(st->catalog_path, folder, dragged, target, after, subfolders, initial));
}

}  // namespace lumarko
