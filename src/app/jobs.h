// Starting the catalogue's background jobs from commands, and the guard that stops them before
// another catalogue file takes the active one's place.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "import/import.h"
#include "thumbnails/thumbnails.h"

namespace lumarko {

class App;
class JobContext;
class ProgressSlot;
struct AppState;

// Runs one phase of a background job; an exception that escapes it ends the job with its
// record no longer running and the reason in its message.
void run_guarded(JobContext& context, ProgressSlot& slot, const std::function<void()>& work);

// The three paths of the active catalogue.
CatalogPaths catalog_paths_of(const AppState& state);

// The job that start_import starts on the blocking pool.
void import_job(App& app, AppState& state, std::string path, bool refresh, CatalogPaths paths);
// Refuses while an import runs, else starts the job.
std::expected<void, std::string> start_import(App& app, AppState& state, const std::string& path, bool refresh);
// Nothing when nothing is due or an import or backfill runs.
std::expected<void, std::string> start_metadata_backfill(App& app, AppState& state);
// Starts the backfill on the blocking pool without waiting, or asks a running one for one more scan.
std::expected<void, std::string> begin_thumbnail_backfill(App& app, AppState& state,
                                                          const ThumbnailPassLimits& limits = {});
// The analysis pass on the blocking pool; a running one is left alone.
std::expected<void, std::string> begin_analysis_backfill(App& app, AppState& state);

// Refuses during a search for relocated files, stops the import, thumbnail pass and image
// analysis and waits (at most about a minute) until they are idle: no background work may still
// write into a file being replaced.
std::expected<void, std::string> prepare_catalog_switch(App& app, AppState& state);
std::expected<void, std::string> stop_background_jobs_for_catalog_switch(App& app, AppState& state);
std::expected<bool, std::string> job_is_idle(ProgressSlot& slot);

}  // namespace lumarko
