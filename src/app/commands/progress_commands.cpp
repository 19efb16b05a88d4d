// Commands that read the catalogue jobs' progress records and ask running work to stop.
#include "app/app.h"
#include "app/app_state.h"
#include "app/command_args.h"
#include "base/progress.h"
#include "base/request_registry.h"

namespace lumarko {

namespace {

CommandOutcome snapshot_reply(ProgressSlot& slot, std::string_view unavailable_text) {
    auto copy = snapshot_progress(slot);
    if (!copy) return std::unexpected(std::string(unavailable_text));
    return JsonText{job_progress_json(*copy)};
}

}  // namespace

CommandOutcome cmd_import_progress(Invocation& inv) {
    AppState* st = LK_TRY(inv.state());
    return snapshot_reply(st->import_status, "Importstatus nicht verfügbar");
}

CommandOutcome cmd_thumbnail_progress(Invocation& inv) {
    AppState* st = LK_TRY(inv.state());
    return snapshot_reply(st->thumbnail_status, "Thumbnailstatus nicht verfügbar");
}

CommandOutcome cmd_analysis_progress(Invocation& inv) {
    AppState* st = LK_TRY(inv.state());
    return snapshot_reply(st->analysis_status, "Analysestatus nicht verfügbar");
}

CommandOutcome cmd_location_address_progress(Invocation& inv) {
    AppState* st = LK_TRY(inv.state());
    return snapshot_reply(st->location_status, "Adressstatus nicht verfügbar");
}

CommandOutcome cmd_loudness_progress(Invocation& inv) {
    AppState* st = LK_TRY(inv.state());
    return snapshot_reply(st->loudness_status, "Lautheitsstatus nicht verfügbar");
}

CommandOutcome cmd_party_silence_progress(Invocation& inv) {
    AppState* st = LK_TRY(inv.state());
    return snapshot_reply(st->party_silence_status, "Audioblenden-Status nicht verfügbar");
}

CommandOutcome cmd_cancel_loudness_analysis(Invocation& inv) {
    AppState* st = LK_TRY(inv.state());
    st->loudness_cancel.store(true);
    // Emitted also when nothing runs, so the page's panel shows the record as it stands.
    auto updated = update_progress(inv.app(), st->loudness_status, true, [](JobProgress& p) {
        if (p.running) p.message = "Lautheitsanalyse wird nach dem aktuellen Titel beendet …";
    });
    if (!updated) return std::unexpected(updated.error());
    return reply_null();
}

CommandOutcome cmd_cancel_import(Invocation& inv) {
    AppState* st = LK_TRY(inv.state());
    st->import_cancel.store(true);
    return reply_null();
}

CommandOutcome cmd_cancel_thumbnail_backfill(Invocation& inv) {
    AppState* st = LK_TRY(inv.state());
    st->thumbnail_cancel.store(true);
    st->thumbnail_rescan.store(false);
    // A broken record still leaves the flags set: the pass stops at its next test. Set again and
    // counted under the lock, so that a pass claimed meanwhile cannot clear the cancel unseen.
    (void)update_progress(inv.app(), st->thumbnail_status, true, [&](JobProgress& p) {
        st->thumbnail_cancel.store(true);
        st->thumbnail_rescan.store(false);
        st->thumbnail_cancels.fetch_add(1);
        if (p.running) p.message = "Vorschauerzeugung wird beendet …";
    });
    return reply_null();
}

CommandOutcome cmd_cancel_analysis_backfill(Invocation& inv) {
    AppState* st = LK_TRY(inv.state());
    st->analysis_cancel.store(true);
    return reply_null();
}

CommandOutcome cmd_cancel_relink_search(Invocation& inv) {
    AppState* st = LK_TRY(inv.state());
    st->relink_search.cancel.store(true);
    return reply_null();
}

CommandOutcome cmd_cancel_media_analysis(Invocation& inv) {
    auto request_id = LK_TRY(arg<std::string>(inv, "requestId"));
    cancel_analysis_request(inv.app(), request_id);
    return reply_null();
}

}  // namespace lumarko
