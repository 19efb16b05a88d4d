// Command functions of the uninstaller: the preview, the choice of further catalogues and the
// hand-over to the helper, which first waits for no background job to run.
#include "app/app.h"
#include "app/app_state.h"
#include "app/command_args.h"
#include "base/progress.h"
#include "uninstall/uninstall.h"

namespace lumarko {

namespace {

// Each record is read under its own lock, one after the other; a job between two phases still
// holds its lane and counts as running.
std::expected<void, std::string> no_job_running(AppState& st) {
    const std::pair<ProgressSlot*, const std::atomic<bool>*> jobs[] = {
        {&st.import_status, &st.import_active},       {&st.thumbnail_status, &st.thumbnail_active},
        {&st.analysis_status, &st.analysis_active},   {&st.location_status, &st.location_active},
        {&st.loudness_status, &st.loudness_active},   {&st.party_silence_status, &st.party_silence_active}};
    for (const auto& [slot, active] : jobs) {
        auto record = snapshot_progress(*slot);
        if (!record) return std::unexpected(std::string(poisoned_lock_text));
        if (record->running || active->load()) return std::unexpected(std::string(kUninstallJobsRunningText));
    }
    return {};
}

}  // namespace

CommandOutcome cmd_uninstall_plan(Invocation& inv) {
    auto catalogs = LK_TRY(arg<bool>(inv, "catalogs"));
    auto affinity = LK_TRY(arg<bool>(inv, "affinity"));
    auto extra = LK_TRY(arg<std::vector<std::filesystem::path>>(inv, "extraCatalogs"));
    return reply_record(LK_TRY(uninstall_plan(inv.app(), catalogs, affinity, extra)));
}

CommandOutcome cmd_uninstall_select_catalogs(Invocation& inv) {
    return reply_record(LK_TRY(uninstall_select_catalogs(inv.app().shell())));
}

CommandOutcome cmd_uninstall_execute(Invocation& inv) {
    auto token = LK_TRY(arg<std::string>(inv, "token"));
    if (AppState* st = inv.app().state())
        if (auto idle = no_job_running(*st); !idle) return std::unexpected(idle.error());
    // Answers only when the hand-over failed: otherwise the program has ended.
    return reply_null_or_error(uninstall_execute(inv.app(), inv.app().shell(), token));
}

}  // namespace lumarko
