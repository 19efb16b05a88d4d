// Small commands answered inside the dispatcher: cancel requests and macOS-only refusals.
#include "lib/app.h"
#include "lib/app_state.h"
#include "lib/command_args.h"
#include "lib/progress.h"

namespace lumarko {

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
