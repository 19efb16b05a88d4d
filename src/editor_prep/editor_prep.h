// The editor preparation: editor data of picked videos and audio files made in the background,
// one file after another, that yields while the user works with media and pauses, resumes and
// cancels on request; its shared state, its control and the hooks of the media runners.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/record.h"

namespace lumarko {

class JobContext;

// The run's status as the status command answers it.
struct EditorPreparationStatus {
    bool running = false;
    bool paused = false;
    bool waiting_for_user = false;
    std::uint64_t completed = 0;
    std::uint64_t submitted = 0;
    std::uint32_t file_percent = 0;  // 0 to 100
    std::uint64_t total = 0;
    std::uint64_t failed = 0;
    std::string filename;
    std::string stage;
    std::optional<std::string> error;
    std::string run_id;
    std::vector<std::string> sources;
    bool operator==(const EditorPreparationStatus&) const = default;
};
LK_RECORD(EditorPreparationStatus, LK_M(running), LK_M(paused), LK_M(waiting_for_user), LK_M(completed),
          LK_M(submitted), LK_M(file_percent), LK_M(total), LK_M(failed), LK_M(filename), LK_M(stage),
          LK_M(error), LK_M(run_id), LK_M(sources))

// ---- Control and status (of the context's preparation) ----

EditorPreparationStatus editor_preparation_status(JobContext& context);
// "pause", "resume" or "cancel"; anything else is refused.
std::expected<void, std::string> editor_preparation_control(JobContext& context, std::string_view action);
void editor_preparation_activity(JobContext& context, std::string_view window, bool busy);
std::string serialize_preparation_status(const EditorPreparationStatus& status);

// The application's exit: empties the queue, cancels the run and kills its running child.
void terminate_preparation_process(JobContext& context);
// Waits at most `limit` for a run to end; true when none runs.
bool wait_for_preparation_end(JobContext& context, std::chrono::milliseconds limit);

// ---- The run ----

// Queues the audio and video files among the assets and starts the run when none is running.
std::expected<EditorPreparationStatus, std::string> queue_editor_preparation(
    JobContext& context, const std::filesystem::path& catalog_file, const std::filesystem::path& editor_root,
    std::span<const std::int64_t> asset_ids, const std::filesystem::path& settings_path);

}  // namespace lumarko
