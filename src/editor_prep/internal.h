// The one preparation state the control commands, the run and the media runners' hooks share.
#pragma once

#include <chrono>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "base/request_registry.h"
#include "editor_prep/editor_prep.h"
#include "platform/process.h"

namespace lumarko::editor_prep {

struct EditorPreparationItem {
    std::filesystem::path source;
    std::filesystem::path editor_data_root;
    std::filesystem::path settings_path;
};

enum class ServerStep { handed_over, not_applicable };

// Offers the file to the file server that covers it; runs on the preparation thread.
std::expected<ServerStep, std::string> prepare_on_file_server(const EditorPreparationItem& item);

struct ActivityReport {
    bool busy = false;
    std::chrono::steady_clock::time_point reported_at;
};

// Every field is read and written under `lock` only, and the lock is never held while anyone
// sleeps, waits for a child or signals a process; no other lock is taken while it is held.
// The cancel flag itself is shared with the media operations and read without the lock.
struct PreparationState {
    std::mutex lock;
    std::deque<EditorPreparationItem> queue;
    EditorPreparationStatus status;  // its `paused` and `waiting_for_user` stay false
    std::optional<std::filesystem::path> current_source;
    std::optional<pid_t> child_process_id;
    platform::Fd child_handle;  // names the recorded child even after it ended
    std::map<std::string, ActivityReport, std::less<>> activity;
    CancelFlag cancel_flag;  // present from a run's start to its end
    bool paused = false;
};

PreparationState& state();
// Marks the calling thread as the preparation thread (or clears the mark).
void mark_preparation_thread(bool on);
bool on_preparation_thread();
// Installs the hooks the media runners call; once per process.
void install_preparation_hooks();

}  // namespace lumarko::editor_prep
