// The application handle.
#include "app/app.h"

#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "editor_prep/editor_prep.h"
#include "file_ops/file_ops.h"
#include "folder_watch/folder_watch.h"
#include "import/import.h"
#include "remote_catalogue/remote_catalogue.h"
#include "remote_editor/remote_editor.h"

namespace lumarko {

App::App(Shell& shell) : shell_(shell) {
    Services& lent = services();
    // The statistics and the replacement of the catalogue follow the desktop trash.
    lent.reconcile_trashed_assets = reconcile_trashed_assets;
    // The editors fetch finished packages of files that a file server analyses.
    lent.fetch_server_package = make_server_package_fetch();
    // The folder import lets file servers prepare its new files.
    lent.prepare_folder_on_servers = [](JobContext& context, const std::filesystem::path& caches,
                                        const std::vector<std::string>& files, ProgressSlot& progress,
                                        const std::atomic<bool>& cancel) {
        return prepare_remote_catalogue_data(context, caches, files, progress, cancel, file_server_request);
    };
}
namespace {

// Cancel flags only: nobody reads the records any more.
void ask_jobs_to_stop(AppState& st) {
    st.thumbnail_rescan.store(false);
    for (auto* flag : {&st.import_cancel, &st.thumbnail_cancel, &st.analysis_cancel, &st.location_cancel,
                       &st.party_silence_cancel, &st.loudness_cancel, &st.missing_search_cancel,
                       &st.relink_search.cancel})
        flag->store(true);
}

}  // namespace

// Every job and thread reports through this handle and most use the state: all of them end
// here, before the members go (the state would otherwise be freed while a pass still runs).
App::~App() {
    (void)stop_all_folder_watches(*this);
    if (AppState* st = state()) ask_jobs_to_stop(*st);
    terminate_preparation_process(*this);
    runtime_.shutdown();
    threads().join_all();
}

AppState* App::state() const {
    std::lock_guard lock(state_mutex_);
    return state_.get();
}

bool App::register_state(std::shared_ptr<AppState> state) {
    std::lock_guard lock(state_mutex_);
    if (state_) return false;
    state_ = std::move(state);
    init_changed_.notify_all();
    return true;
}

void App::begin_initialization() {
    std::lock_guard lock(state_mutex_);
    ++initializing_;
}

void App::end_initialization(std::optional<std::string> failure) {
    std::lock_guard lock(state_mutex_);
    --initializing_;
    init_failure_ = std::move(failure);
    init_changed_.notify_all();
}

std::expected<AppState*, std::optional<std::string>> App::await_state() const {
    std::unique_lock lock(state_mutex_);
    init_changed_.wait(lock, [this] { return state_ || initializing_ == 0; });
    if (state_) return state_.get();
    return std::unexpected(init_failure_);
}

std::size_t App::runtime_busy() const { return runtime_.busy(); }

}  // namespace lumarko
