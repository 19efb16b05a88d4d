// Starting the catalogue's background jobs from commands, and the guard that stops them before
// another catalogue file takes the active one's place.
#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <string>

#include "base/progress.h"
#include "import/import.h"
#include "thumbnails/thumbnails.h"

namespace lumarko {

class App;
class JobContext;
struct AppState;

// Runs one phase of a background job; an exception that escapes it ends the job with its
// record no longer running and the reason in its message.
void run_guarded(JobContext& context, ProgressSlot& slot, const std::function<void()>& work);

// One job kind's record, cancel flag and active mark (see AppState).
struct JobLane {
    JobKind kind;
    ProgressSlot& status;
    std::atomic<bool>& cancel;
    std::atomic<bool>& active;
};
JobLane job_lane(AppState& state, JobKind kind);

enum class Claim { claimed, active, declined };

// Takes the lane for a new job in one step under its record's lock. While a job of the lane is
// active, `when_active` runs under that lock and nothing else changes. Otherwise `prepare` sets
// the record (false declines and leaves everything as it was); then the cancel flag is cleared,
// the record set running and the lane marked active.
std::expected<Claim, std::string> claim_job(JobLane lane, const std::function<bool(JobProgress&)>& prepare,
                                            const std::function<void()>& when_active = {});

// Ends one round of the lane's job under its record's lock: when `again` (may be empty) answers
// true the job keeps the lane for one more round and its changed record is announced; otherwise
// the lane is free.
std::expected<bool, std::string> end_job_round(JobContext& context, JobLane lane,
                                               const std::function<bool(JobProgress&)>& again = {});

// What a job is: how its record starts, its phases, and what the starter does meanwhile.
struct JobPlan {
    std::function<bool(JobProgress&)> prepare;  // under the lock; false: nothing is started
    std::function<void()> run;                  // the job's phases, on the blocking pool
    std::function<void()> when_active;          // under the lock when the lane is taken already
    std::function<bool(JobProgress&)> again;    // under the lock at the end: run once more
};

// The one way a background job starts: claims the lane (see claim_job), announces the record,
// and runs the job on the blocking pool with the background counter held until its last round
// has ended; an exception ends the record. Answers whether the job was started.
std::expected<bool, std::string> start_job(App& app, JobLane lane, JobPlan plan);

// Neither running nor owned by a job between two of its phases.
std::expected<bool, std::string> lane_is_idle(JobLane lane);

// The three paths of the active catalogue.
CatalogPaths catalog_paths_of(const AppState& state);

// Refuses while an import runs, else starts the job.
std::expected<void, std::string> start_import(App& app, AppState& state, const std::string& path, bool refresh);
// Nothing when nothing is due or an import or backfill runs.
std::expected<void, std::string> start_metadata_backfill(App& app, AppState& state);
// Starts the backfill on the blocking pool without waiting, or asks a running one for one more scan.
std::expected<void, std::string> begin_thumbnail_backfill(App& app, AppState& state,
                                                          const ThumbnailPassLimits& limits = {});
// The analysis pass on the blocking pool; a running one is left alone.
std::expected<void, std::string> begin_analysis_backfill(App& app, AppState& state);

// "Präziser Adressabgleich" on the blocking pool; refused while it runs.
std::expected<void, std::string> start_location_address_backfill(App& app, AppState& state);

// Refuses during a search for relocated files, stops the import, address backfill, thumbnail
// pass and image analysis and waits (at most about a minute) until they are idle: no
// background work may still write into a file being replaced.
std::expected<void, std::string> prepare_catalog_switch(App& app, AppState& state);
// After the switch's file step, whatever its outcome: the media caches held for the catalogue
// that was active start empty.
void finish_catalog_switch(App& app);
std::expected<void, std::string> stop_background_jobs_for_catalog_switch(App& app, AppState& state);

}  // namespace lumarko
