// Command functions of the companion player Sonolink: pairing, its state and removal, and the
// playlists pulled into collections and published from one.
#include "app/app.h"
#include "app/app_state.h"
#include "app/command_args.h"
#include "sonolink/sonolink.h"

namespace lumarko {

namespace {

// Passes the pairing and playlist commands on to the Sonolink functions. places_of gathers the
// data folder, the sync path and the catalogue path from the state; they are matched by position,
// so their order has to follow the members of SonolinkPlaces. Calls that can fail answer through
// reply_result.
SonolinkPlaces places_of(const AppState& st) { return {st.data_dir, st.sonolink_sync_path, st.catalog_path}; }

// Serves every result type with a text error: the error is passed on, the value is written as a
// record.
template <class T>
CommandOutcome reply_result(const std::expected<T, std::string>& r) {
    if (!r) return std::unexpected(r.error());
    return reply_record(*r);
}

}  // namespace

// The status is written directly, as it arrives as a plain value and not as a result with an
// error.
CommandOutcome cmd_sonolink_sync_status(Invocation& inv) {
    AppState* st = LK_TRY(inv.state());
    return reply_record(sonolink_sync_status(places_of(*st)));
}

CommandOutcome cmd_sonolink_pair(Invocation& inv) {
    auto code = LK_TRY(arg<std::string>(inv, "code"));
    AppState* st = LK_TRY(inv.state());
    return reply_result(sonolink_pair(places_of(*st), code));
}

CommandOutcome cmd_sonolink_unpair(Invocation& inv) {
    AppState* st = LK_TRY(inv.state());
    return reply_result(sonolink_unpair(places_of(*st)));
}

CommandOutcome cmd_sonolink_pull_playlists(Invocation& inv) {
    AppState* st = LK_TRY(inv.state());
    return reply_result(sonolink_pull_playlists(places_of(*st)));
}

CommandOutcome cmd_sonolink_publish_collection(Invocation& inv) {
    auto node_id = LK_TRY(arg<std::int64_t>(inv, "nodeId"));
    AppState* st = LK_TRY(inv.state());
    return reply_result(sonolink_publish_collection(places_of(*st), node_id));
}

}  // namespace lumarko
