// Small commands answered inside the dispatcher: the catalogue's name and path, cancel requests
// and macOS-only refusals.
#include "catalogue/catalogue.h"
#include "app/app.h"
#include "app/app_state.h"
#include "app/command_args.h"
#include "app/reply_records.h"
#include "base/progress.h"

namespace lumarko {

namespace {

std::expected<CatalogInfo, std::string> read_catalog_info(const std::filesystem::path& catalog_path) {
    auto db = open_catalog_connection(catalog_path);
    if (!db) return std::unexpected(db.error());
    CatalogInfo info;
    info.name = LK_TRY(read_catalog_name(*db));
    info.path = catalog_path.string();
    info.saved_path = LK_TRY(get_catalog_meta(*db, "saved_path"));
    return info;
}

}  // namespace

CommandOutcome cmd_catalog_info(Invocation& inv) {
    AppState* st = LK_TRY(inv.state());
    return reply_record(LK_TRY(read_catalog_info(st->catalog_path)));
}

CommandOutcome cmd_cancel_party_silence_analysis(Invocation& inv) {
    AppState* st = LK_TRY(inv.state());
    st->party_silence_cancel.store(true);
    // Emitted also when nothing runs, so the page's panel shows the record as it stands.
    auto updated = update_progress(inv.app(), st->party_silence_status, true, [](JobProgress& p) {
        if (p.running) p.message = "Audioblenden-Analyse wird nach dem aktuellen Titel beendet …";
    });
    if (!updated) return std::unexpected(updated.error());
    return reply_null();
}

CommandOutcome cmd_cancel_location_address_backfill(Invocation& inv) {
    AppState* st = LK_TRY(inv.state());
    st->location_cancel.store(true);
    return reply_null();
}

CommandOutcome cmd_iphone_delete_files(Invocation& inv) {
    auto item_ids = LK_TRY(arg<std::vector<std::string>>(inv, "itemIds"));
    if (item_ids.empty()) return JsonText{"0"};
    return std::unexpected(std::string("Die iPhone-Ansicht ist nur unter macOS verfügbar."));
}

}  // namespace lumarko
