// Command functions of the asset metadata edits: ratings, keywords and their undo snapshots,
// manual capture dates and audio tags; the address backfill, place lookup and map link.
#include "app/app.h"
#include "app/app_state.h"
#include "app/command_args.h"
#include "app/jobs.h"
#include "catalogue/catalogue.h"
#include "catalogue/navigation_records.h"
#include "file_ops/snapshot_records.h"
#include "metadata/catalogue_reads.h"
#include "metadata/metadata.h"
#include "platform/open.h"

namespace lumarko {

// Turns the page's metadata calls into catalogue calls, one function per command. Arguments are
// read first and the app state is asked for after them, so a malformed argument ends a command
// before anything is touched. Edits of ratings, keywords, dates and audio tags hand the catalogue
// path on, while the two snapshot commands open a connection themselves and pass that. An edit
// answers null or an error text, so the page has to read the assets again to see the new values.
// Place lookup and map link work without the app state.
CommandOutcome cmd_set_rating(Invocation& inv) {
    auto id = LK_TRY(arg<std::int64_t>(inv, "id"));
    auto rating = LK_TRY(arg<std::int64_t>(inv, "rating"));
    AppState* st = LK_TRY(inv.state());
    return reply_null_or_error(set_rating(st->catalog_path, id, rating));
}

// One keyword text goes to all the listed assets. append is read with arg and not opt_arg, so no
// default is picked here: the caller has to say which of the two modes it wants.
CommandOutcome cmd_set_asset_keywords(Invocation& inv) {
    auto ids = LK_TRY(arg<std::vector<std::int64_t>>(inv, "assetIds"));
    auto keywords = LK_TRY(arg<std::string>(inv, "keywords"));
    auto append = LK_TRY(arg<bool>(inv, "append"));
    AppState* st = LK_TRY(inv.state());
    return reply_null_or_error(set_asset_keywords(st->catalog_path, ids, keywords, append));
}

// previous and replacement are both plain strings, so swapping them in the call below would still
// compile and would turn the edit round.
CommandOutcome cmd_modify_asset_keywords(Invocation& inv) {
    auto ids = LK_TRY(arg<std::vector<std::int64_t>>(inv, "assetIds"));
    auto previous = LK_TRY(arg<std::string>(inv, "previous"));
    auto replacement = LK_TRY(arg<std::string>(inv, "replacement"));
    AppState* st = LK_TRY(inv.state());
    return reply_null_or_error(modify_asset_keywords(st->catalog_path, ids, previous, replacement));
}

CommandOutcome cmd_asset_keyword_snapshots(Invocation& inv) {
    auto ids = LK_TRY(arg<std::vector<std::int64_t>>(inv, "assetIds"));
    AppState* st = LK_TRY(inv.state());
    auto db = LK_TRY(open_catalog_connection(st->catalog_path));
    // Errors up to here are already text and leave through LK_TRY; this one is an SQL error and
    // has to pass through sql_error_text first.
    auto snapshots = asset_keyword_snapshots(db, ids);
    if (!snapshots) return std::unexpected(sql_error_text(snapshots.error()));
    return reply_record(*snapshots);
}

// The snapshots come back as an argument: the page holds them in between, and nothing is
// remembered here from one call to the next.
CommandOutcome cmd_restore_asset_keyword_snapshots(Invocation& inv) {
    auto snapshots = LK_TRY(arg<std::vector<AssetKeywordSnapshot>>(inv, "snapshots"));
    AppState* st = LK_TRY(inv.state());
    auto db = LK_TRY(open_catalog_connection(st->catalog_path));
    if (auto r = restore_asset_keyword_snapshots(db, snapshots); !r) return std::unexpected(sql_error_text(r.error()));
    return reply_null();
}

CommandOutcome cmd_set_asset_manual_date(Invocation& inv) {
    auto ids = LK_TRY(arg<std::vector<std::int64_t>>(inv, "assetIds"));
    auto date = LK_TRY(arg<std::string>(inv, "date"));
    AppState* st = LK_TRY(inv.state());
    return reply_null_or_error(set_asset_manual_date(st->catalog_path, ids, date));
}

CommandOutcome cmd_set_audio_metadata(Invocation& inv) {
    auto ids = LK_TRY(arg<std::vector<std::int64_t>>(inv, "assetIds"));
    auto field = LK_TRY(arg<std::string>(inv, "field"));
    auto value = LK_TRY(arg<std::string>(inv, "value"));
    AppState* st = LK_TRY(inv.state());
    return reply_null_or_error(set_audio_tag_field(st->catalog_path, ids, field, value));
}

CommandOutcome cmd_missing_location_address_count(Invocation& inv) {
    AppState* st = LK_TRY(inv.state());
    return reply_record(LK_TRY(missing_location_address_count(st->catalog_path)));
}

CommandOutcome cmd_start_location_address_backfill(Invocation& inv) {
    AppState* st = LK_TRY(inv.state());
    return reply_null_or_error(start_location_address_backfill(inv.app(), *st));
}

// The coordinates are optional one by one. A call with only one of them is not refused here but
// handed on as it is.
CommandOutcome cmd_resolve_location(Invocation& inv) {
    auto query = LK_TRY(arg<std::string>(inv, "query"));
    auto latitude = LK_TRY(opt_arg<double>(inv, "latitude"));
    auto longitude = LK_TRY(opt_arg<double>(inv, "longitude"));
    return reply_record(LK_TRY(resolve_location(query, latitude, longitude)));
}

CommandOutcome cmd_open_map_coordinates(Invocation& inv) {
    auto latitude = LK_TRY(arg<double>(inv, "latitude"));
    auto longitude = LK_TRY(arg<double>(inv, "longitude"));
    // The address is built before the shell is used, so coordinates that map_search_url refuses
    // end the command with nothing opened.
    auto url = LK_TRY(map_search_url(latitude, longitude));
    return reply_null_or_error(platform::open_with_shell_start(inv.app().shell(), url));
}

}  // namespace lumarko
