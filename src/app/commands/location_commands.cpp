// Command functions of places: the place tree, the remembered place names and the addresses of
// assets.
#include "app/app_state.h"
#include "app/command_args.h"
#include "location_tree/location_tree.h"

namespace lumarko {

// The tree is worked out from the catalogue on each call; nothing is kept between calls in this
// function.
CommandOutcome cmd_list_location_buckets(Invocation& inv) {
    AppState* st = LK_TRY(inv.state());
    return reply_record(LK_TRY(list_location_buckets(st->catalog_path)));
}

// One place text is applied to all the given assets in a single call. An empty list and an empty
// text are both passed on, so their meaning is settled in set_asset_manual_location.
CommandOutcome cmd_set_asset_manual_location(Invocation& inv) {
    auto ids = LK_TRY(arg<std::vector<std::int64_t>>(inv, "assetIds"));
    auto location = LK_TRY(arg<std::string>(inv, "location"));
    AppState* st = LK_TRY(inv.state());
    // Changes to places return no data: success is the null reply and a failure its error text. A
    // page that shows the places has to ask for the list again.
    return reply_null_or_error(set_asset_manual_location(st->catalog_path, ids, location));
}

CommandOutcome cmd_list_manual_locations(Invocation& inv) {
    AppState* st = LK_TRY(inv.state());
    return reply_record(LK_TRY(list_manual_locations(st->catalog_path)));
}

CommandOutcome cmd_create_manual_location(Invocation& inv) {
    auto name = LK_TRY(arg<std::string>(inv, "name"));
    AppState* st = LK_TRY(inv.state());
    return reply_null_or_error(create_manual_location(st->catalog_path, name));
}

// The wanted value is sent, not a request to flip it, so the caller does not need to know the
// current one and a repeated request asks for the same state again.
CommandOutcome cmd_set_manual_location_pinned(Invocation& inv) {
    auto name = LK_TRY(arg<std::string>(inv, "name"));
    auto pinned = LK_TRY(arg<bool>(inv, "pinned"));
    AppState* st = LK_TRY(inv.state());
    return reply_null_or_error(set_manual_location_pinned(st->catalog_path, name, pinned));
}

// Places are addressed by name here, as in pinning and renaming, so the name must be the stored
// one; this function does not trim or fold it.
CommandOutcome cmd_hide_manual_location(Invocation& inv) {
    auto name = LK_TRY(arg<std::string>(inv, "name"));
    AppState* st = LK_TRY(inv.state());
    return reply_null_or_error(hide_manual_location(st->catalog_path, name));
}

// Both names are required strings of the same type, so swapping them in the call would compile and
// rename in the wrong direction.
CommandOutcome cmd_rename_manual_location(Invocation& inv) {
    auto previous = LK_TRY(arg<std::string>(inv, "previous"));
    auto replacement = LK_TRY(arg<std::string>(inv, "replacement"));
    AppState* st = LK_TRY(inv.state());
    return reply_null_or_error(rename_manual_location(st->catalog_path, previous, replacement));
}

// Sets the address of one asset by its id. The address is required as text; leaving it out is an
// argument error, while an empty string is passed on.
CommandOutcome cmd_set_asset_location_address(Invocation& inv) {
    auto id = LK_TRY(arg<std::int64_t>(inv, "assetId"));
    auto address = LK_TRY(arg<std::string>(inv, "address"));
    AppState* st = LK_TRY(inv.state());
    return reply_null_or_error(set_asset_location_address(st->catalog_path, id, address));
}

// The variant for several assets sends the list in one call instead of repeating the single
// command, so there is one reply and at most one error text for the whole group.
CommandOutcome cmd_set_asset_location_addresses(Invocation& inv) {
    auto ids = LK_TRY(arg<std::vector<std::int64_t>>(inv, "assetIds"));
    auto address = LK_TRY(arg<std::string>(inv, "address"));
    AppState* st = LK_TRY(inv.state());
    return reply_null_or_error(set_asset_location_addresses(st->catalog_path, ids, address));
}

}  // namespace lumarko
