// The preparation state of one running program, which the control commands, the run and the
// media runs of the preparation thread share.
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
#include "media_tools/media_tools.h"
#include "platform/process.h"

namespace lumarko::editor_prep {

struct EditorPreparationItem {
    std::filesystem::path source;
    std::filesystem::path editor_data_root;
    std::filesystem::path settings_path;
};

struct PreparationState;

enum class ServerStep { handed_over, not_applicable };

// Offers the file to the file server that covers it; runs on the preparation thread.
std::expected<ServerStep, std::string> prepare_on_file_server(PreparationState& s, const EditorPreparationItem& item);

struct ActivityReport {
    bool busy = false;
    std::chrono::steady_clock::time_point reported_at;
};

// Every field is read and written under `lock` only, and the lock is never held while anyone
// sleeps, waits for a child or signals a process; no other lock is taken while it is held.
// The cancel flag itself is shared with the media operations and read without the lock.
// The media runs of the preparation thread take part in it (PreparationRunScope).
struct PreparationState final : PreparationRuns {
    std::mutex lock;
    std::deque<EditorPreparationItem> queue;
    EditorPreparationStatus status;  // its `paused` and `waiting_for_user` stay false
    std::optional<std::filesystem::path> current_source;
    std::optional<pid_t> child_process_id;
    platform::Fd child_handle;  // names the recorded child even after it ended
    std::map<std::string, ActivityReport, std::less<>> activity;
    CancelFlag cancel_flag;  // present from a run's start to its end
    bool paused = false;

    std::optional<pid_t> register_child(platform::Child& child) override;
    void unregister_child(std::optional<pid_t> id) override;
    std::chrono::nanoseconds hold_while_paused(platform::Child& child) override;
    bool cancelled() override;
};

// The context's own; made on first use, gone with the context.
PreparationState& state(JobContext& context);

// ---- What the run uses ----

void set_preparation_stage(PreparationState& s, std::string_view stage);
// The current file's percent only grows: the larger of it and the clamped whole value.
void raise_file_percent(PreparationState& s, double value);
// Returns once the run need not yield; "Vorbereitung abgebrochen" when it was cancelled.
std::expected<void, std::string> wait_while_paused(PreparationState& s);
bool preparation_must_yield(PreparationState& s);
bool is_preparation_cancelled(PreparationState& s);

}  // namespace lumarko::editor_prep
