// Command functions of the asset queries: read the arguments in their table order, call the
// query area, write the answer.
#include <cmath>

#include "app/app.h"
#include "app/app_state.h"
#include "app/command_args.h"
#include "app/reply_records.h"
#include "audio_edit/catalogue_reads.h"
#include "collections/collections.h"
#include "query/query.h"

namespace lumarko {

namespace {

// collectionId … assetIds, the members every list command reads before its own.
std::expected<AssetScope, std::string> read_scope_head(const Invocation& inv) {
    // The first member that cannot be read ends the function with its error, so a caller never
    // sees a half-filled scope. Members that were not sent stay empty optionals: a missing
    // assetIds is therefore different from a list sent with no entries.
    AssetScope scope;
    scope.collection_id = LK_TRY(opt_arg<std::int64_t>(inv, "collectionId"));
    scope.collection_all = LK_TRY(opt_arg<bool>(inv, "collectionAll")).value_or(false);
    scope.folder_path = LK_TRY(opt_arg<std::string>(inv, "folderPath"));
    // Missing counts as true here, but as false for collectionAll. A call with only a folderPath
    // takes in the subfolders; to get the one folder alone the page has to send false.
    scope.include_subfolders = LK_TRY(opt_arg<bool>(inv, "includeSubfolders")).value_or(true);
    scope.time_key = LK_TRY(opt_arg<std::string>(inv, "timeKey"));
    scope.location_key = LK_TRY(opt_arg<std::string>(inv, "locationKey"));
    scope.asset_ids = LK_TRY(opt_arg<std::vector<std::int64_t>>(inv, "assetIds"));
    return scope;
}

// Completes the scope that read_scope_head began. The two are apart because some commands read
// members of their own in between, and the reading order decides which error is reported: if both
// sortOrder and mediaTypes are malformed, cmd_list_assets names sortOrder.
std::expected<AssetScope, std::string> read_scope_tail(const Invocation& inv, AssetScope scope) {
    scope.aspect_ratios = LK_TRY(opt_arg<std::vector<std::string>>(inv, "aspectRatios"));
    scope.media_types = LK_TRY(opt_arg<std::vector<std::string>>(inv, "mediaTypes"));
    return scope;
}

}  // namespace

// Answers one page of the list. sortOrder is required here, whereas cmd_list_asset_ids also
// accepts a call without it. offset and limit go to the query as they came.
CommandOutcome cmd_list_assets(Invocation& inv) {
    auto offset = LK_TRY(arg<std::int64_t>(inv, "offset"));
    auto limit = LK_TRY(arg<std::int64_t>(inv, "limit"));
    auto query = LK_TRY(arg<std::string>(inv, "query"));
    AssetScope scope = LK_TRY(read_scope_head(inv));
    auto sort = LK_TRY(arg<std::string>(inv, "sortOrder"));
    // The scope is moved in and comes back completed. If the reading fails, the command returns
    // before the assignment, so the emptied scope is not used again.
    scope = LK_TRY(read_scope_tail(inv, std::move(scope)));
    AppState* st = LK_TRY(inv.state());
    return reply_record(LK_TRY(query_asset_page(st->catalog_path, offset, limit, query, scope, sort)));
}

// Reads the same query and scope members as cmd_list_assets, without offset, limit and order. A
// filter added to only one of the two would make the count disagree with the pages.
CommandOutcome cmd_count_assets(Invocation& inv) {
    auto query = LK_TRY(arg<std::string>(inv, "query"));
    AssetScope scope = LK_TRY(read_scope_head(inv));
    scope = LK_TRY(read_scope_tail(inv, std::move(scope)));
    AppState* st = LK_TRY(inv.state());
    return reply_record(LK_TRY(query_asset_count(st->catalog_path, query, scope)));
}

CommandOutcome cmd_list_asset_ids(Invocation& inv) {
    auto query = LK_TRY(arg<std::string>(inv, "query"));
    AssetScope scope = LK_TRY(read_scope_head(inv));
    auto sort = LK_TRY(opt_arg<std::string>(inv, "sortOrder"));
    auto max_results = LK_TRY(opt_arg<std::int64_t>(inv, "maxResults"));
    scope = LK_TRY(read_scope_tail(inv, std::move(scope)));
    AppState* st = LK_TRY(inv.state());
    // Stays empty when no order was sent, which the query can tell from an order sent as empty
    // text. When set, it only points into sort, so sort has to live until the query has returned.
    std::optional<std::string_view> sort_view;
    if (sort) sort_view = *sort;
    return reply_record(LK_TRY(query_asset_ids(st->catalog_path, query, scope, sort_view, max_results)));
}

CommandOutcome cmd_asset_stats(Invocation& inv) {
    auto query = LK_TRY(arg<std::string>(inv, "query"));
    AssetScope scope = LK_TRY(read_scope_head(inv));
    scope = LK_TRY(read_scope_tail(inv, std::move(scope)));
    AppState* st = LK_TRY(inv.state());
    auto totals = LK_TRY(query_asset_stats(st->catalog_path, query, scope));
    // The values are matched to the record by position alone, so their order here has to follow
    // the order of its members.
    return reply_record(AssetStatsReply{totals.asset_count, totals.collection_count, totals.total_bytes,
                                        totals.total_duration_seconds});
}

// There are three outcomes: a failed read is an error, an id without an asset is null, and
// otherwise the item itself is sent. The double star below unwraps first the result and then the
// optional.
CommandOutcome cmd_asset_data(Invocation& inv) {
    auto id = LK_TRY(arg<std::int64_t>(inv, "id"));
    AppState* st = LK_TRY(inv.state());
    auto db = LK_TRY(open_catalog_connection(st->catalog_path));
    auto item = load_asset_item(db, id);
    if (!item) return std::unexpected(sql_error_text(item.error()));
    if (!*item) return reply_null();
    return reply_record(**item);
}

// The item is loaded first because the gain is looked up by id, file size and modification time
// together. Null stands for an unknown id, for no gain stored under those three values and for a
// gain that is not finite; the page cannot tell these apart.
CommandOutcome cmd_cached_loudness_gain(Invocation& inv) {
    auto id = LK_TRY(arg<std::int64_t>(inv, "assetId"));
    AppState* st = LK_TRY(inv.state());
    auto db = LK_TRY(open_catalog_connection(st->catalog_path));
    auto item = load_asset_item(db, id);
    if (!item) return std::unexpected(sql_error_text(item.error()));
    if (!*item) return reply_null();
    // A gain measured for an older state of the file does not count.
    auto gain = query_cached_loudness_gain(db, {(*item)->id, (*item)->file_size, (*item)->modified_at});
    if (!gain) return std::unexpected(sql_error_text(gain.error()));
    // A silent track's infinite gain is stored but is no gain.
    if (!*gain || !std::isfinite(**gain)) return reply_null();
    return reply_record(**gain);
}

// Same outcomes as cmd_asset_data, with the path as the key. It is used just as the page sent it;
// nothing here brings it into another form.
CommandOutcome cmd_asset_data_for_path(Invocation& inv) {
    auto path = LK_TRY(arg<std::string>(inv, "path"));
    AppState* st = LK_TRY(inv.state());
    auto db = LK_TRY(open_catalog_connection(st->catalog_path));
    auto item = load_asset_item_by_path(db, path);
    if (!item) return std::unexpected(sql_error_text(item.error()));
    if (!*item) return reply_null();
    return reply_record(**item);
}

CommandOutcome cmd_list_time_buckets(Invocation& inv) {
    AppState* st = LK_TRY(inv.state());
    auto db = LK_TRY(open_catalog_connection(st->catalog_path));
    auto buckets = collect_time_buckets(db);
    if (!buckets) return std::unexpected(sql_error_text(buckets.error()));
    return reply_record(*buckets);
}

CommandOutcome cmd_list_folders(Invocation& inv) {
    AppState* st = LK_TRY(inv.state());
    // A copy, so that the work below does not read the shared state while it runs.
    std::filesystem::path catalog = st->catalog_path;
    auto folders = inv.app().runtime().run_blocking([&]() -> std::expected<std::vector<FolderNode>, std::string> {
        // Inside the lambda LK_TRY returns from the lambda only. The error lands in folders and
        // leaves the command at the last line.
        auto db = LK_TRY(open_catalog_connection(catalog));
        // r carries an SQL error while the lambda promises a text, so r cannot be returned as it
        // is: the error is converted and the list moved out.
        auto r = collect_known_folders(db);
        if (!r) return std::unexpected(sql_error_text(r.error()));
        return std::move(*r);
    });
    return reply_record(LK_TRY(std::move(folders)));
}

// load_catalog_navigation takes the path and not a connection, so the work needs no opening step
// here. The locals captured by reference outlive it, because run_blocking returns only with the
// result.
CommandOutcome cmd_catalog_navigation(Invocation& inv) {
    AppState* st = LK_TRY(inv.state());
    std::filesystem::path catalog = st->catalog_path;
    auto navigation = inv.app().runtime().run_blocking([&] { return load_catalog_navigation(catalog); });
    return reply_record(LK_TRY(std::move(navigation)));
}

}  // namespace lumarko
