// The catalogue switch guard: before a new file replaces the active catalogue, the jobs that
// write into it are asked to stop and waited for.
#include "catalogue/catalogue.h"

#include <thread>

#include "app/app.h"
#include "app/app_state.h"
#include "base/progress.h"

namespace lumarko {

namespace {

constexpr int kWaitRounds = 300;
constexpr auto kWaitStep = std::chrono::milliseconds(100);

// Marks a running job as stopping and announces its record (also when it is idle).
std::expected<void, std::string> announce_stop(App& app, ProgressSlot& slot, const char* message) {
    return update_progress(app, slot, true, [&](JobProgress& p) {
        if (p.running) p.message = message;
    });
}

}  // namespace

std::expected<bool, std::string> job_is_idle(ProgressSlot& slot) {
    auto running = slot.with([](JobProgress& p) { return p.running; });
    if (!running) return std::unexpected("Hintergrundstatus nicht verfügbar");
    return !*running;
}

std::expected<void, std::string> stop_background_jobs_for_catalog_switch(App& app, AppState& state) {
    state.thumbnail_cancel.store(true);
    state.thumbnail_rescan.store(false);
    state.analysis_cancel.store(true);
    if (auto r = announce_stop(app, state.thumbnail_status, "Vorschauerzeugung wird beendet …"); !r) return r;
    if (auto r = announce_stop(app, state.analysis_status, "Bildanalyse wird beendet …"); !r) return r;
    for (int round = 0; round < kWaitRounds; ++round) {
        auto thumbs = job_is_idle(state.thumbnail_status);
        if (!thumbs) return std::unexpected(thumbs.error());
        if (*thumbs) {
            auto analysis = job_is_idle(state.analysis_status);
            if (!analysis) return std::unexpected(analysis.error());
            if (*analysis) return {};
        }
        std::this_thread::sleep_for(kWaitStep);
    }
    return std::unexpected(
        "Hintergrundarbeiten konnten nicht rechtzeitig beendet werden. Der Katalog wurde nicht verändert.");
}

std::expected<void, std::string> prepare_catalog_switch(App& app, AppState& state) {
    if (state.relink_search.busy.load())
        return std::unexpected(
            "Bitte die Suche nach verschobenen Dateien vor dem Katalogwechsel abschließen oder abbrechen.");
    // Folder and edit watches are stopped here once folder watching exists.
    state.import_cancel.store(true);
    if (auto r = announce_stop(app, state.import_status, "Katalogimport wird beendet …"); !r) return r;
    if (auto r = stop_background_jobs_for_catalog_switch(app, state); !r) return r;
    for (int round = 0; round < kWaitRounds; ++round) {
        auto idle = job_is_idle(state.import_status);
        if (!idle) return std::unexpected(idle.error());
        if (*idle) return {};
        std::this_thread::sleep_for(kWaitStep);
    }
    return std::unexpected(
        "Der Katalogimport konnte nicht rechtzeitig beendet werden. Der Katalog wurde nicht verändert.");
}

}  // namespace lumarko
