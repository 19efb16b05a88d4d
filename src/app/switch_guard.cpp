// The catalogue switch guard: before a new file replaces the active catalogue, the jobs that
// write into it are asked to stop and waited for.
#include "catalogue/catalogue.h"

#include <functional>
#include <initializer_list>

#include <thread>

#include "app/app.h"
#include "app/app_state.h"
#include "app/jobs.h"
#include "base/progress.h"
#include "folder_watch/folder_watch.h"

namespace lumarko {

namespace {

constexpr int kWaitRounds = 300;
constexpr auto kWaitStep = std::chrono::milliseconds(100);

// Sets the job's cancel flag under its record's lock (so a start that takes the lane at the same
// moment cannot clear it unseen), marks a running job as stopping and announces its record
// (only while the job runs when `announce_idle` is false).
std::expected<void, std::string> announce_stop(App& app, JobLane lane, const char* message,
                                               const std::function<void()>& also = {}, bool announce_idle = true) {
    bool busy = false;
    auto r = update_progress(app, lane.status, announce_idle, [&](JobProgress& p) {
        lane.cancel.store(true);
        if (also) also();
        busy = p.running || lane.active.load();
        if (p.running) p.message = message;
    });
    if (!r || announce_idle || !busy) return r;
    if (auto copy = snapshot_progress(lane.status)) emit_progress(app, lane.kind, *copy);
    return {};
}

// Waits until every lane is idle (no record running, no job between two phases).
std::expected<bool, std::string> wait_idle(std::initializer_list<JobLane> lanes) {
    for (int round = 0; round < kWaitRounds; ++round) {
        bool idle = true;
        for (const JobLane& lane : lanes) {
            auto r = lane_is_idle(lane);
            if (!r) return std::unexpected(r.error());
            idle = idle && *r;
        }
        if (idle) return true;
        std::this_thread::sleep_for(kWaitStep);
    }
    return false;
}

}  // namespace

std::expected<void, std::string> stop_background_jobs_for_catalog_switch(App& app, AppState& state) {
    const JobLane thumbs = job_lane(state, JobKind::thumbnail);
    const JobLane analysis = job_lane(state, JobKind::analysis);
    if (auto r = announce_stop(app, thumbs, "Vorschauerzeugung wird beendet …",
                               [&] { state.thumbnail_rescan.store(false); });
        !r)
        return r;
    if (auto r = announce_stop(app, analysis, "Bildanalyse wird beendet …"); !r) return r;
    auto idle = wait_idle({thumbs, analysis});
    if (!idle) return std::unexpected(idle.error());
    if (*idle) return {};
    return std::unexpected(
        "Hintergrundarbeiten konnten nicht rechtzeitig beendet werden. Der Katalog wurde nicht verändert.");
}

std::expected<void, std::string> prepare_catalog_switch(App& app, AppState& state) {
    if (state.relink_search.busy.load())
        return std::unexpected(
            "Bitte die Suche nach verschobenen Dateien vor dem Katalogwechsel abschließen oder abbrechen.");
    // A watch would go on writing into the file about to be replaced.
    if (auto r = stop_all_folder_watches(app); !r) return r;
    const JobLane import = job_lane(state, JobKind::import);
    if (auto r = announce_stop(app, import, "Katalogimport wird beendet …"); !r) return r;
    // The address backfill writes into the catalogue too; an import leaves it running.
    const JobLane addresses = job_lane(state, JobKind::location);
    if (auto r = announce_stop(app, addresses, "Adressabgleich wird beendet …", {}, false); !r) return r;
    if (auto r = stop_background_jobs_for_catalog_switch(app, state); !r) return r;
    // The import lane stays taken through the import's thumbnail phase, so this also waits for it.
    auto idle = wait_idle({import, job_lane(state, JobKind::thumbnail), addresses});
    if (!idle) return std::unexpected(idle.error());
    if (*idle) return {};
    return std::unexpected(
        "Der Katalogimport konnte nicht rechtzeitig beendet werden. Der Katalog wurde nicht verändert.");
}

void finish_catalog_switch(App& app) { app.media_caches().reset(); }

}  // namespace lumarko
