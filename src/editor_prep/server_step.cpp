// The first step of every prepared file: a file that a file server with analyses covers is handed
// to that server (its complete local package published, or the server asked to prepare it) and
// nothing is computed here.
#include <nlohmann/json.hpp>

#include "editor_data/editor_data.h"
#include "editor_prep/internal.h"
#include "remote_editor/remote_editor.h"

namespace lumarko::editor_prep {

std::expected<ServerStep, std::string> prepare_on_file_server(PreparationState& s, const EditorPreparationItem& item) {
    set_preparation_stage(s, "An Dateiserver übergeben");
    auto found = find_server_for_path(item.settings_path, item.source);
    if (!found) return std::unexpected(found.error());
    if (!*found) return ServerStep::not_applicable;
    const auto& [server, server_path] = **found;

    // A paused or cancelled run sends nothing more to the server.
    if (auto w = wait_while_paused(s); !w) return std::unexpected(w.error());
    auto handed = hand_over_to_file_server(server, server_path, item.source, item.editor_data_root);
    if (!handed) return std::unexpected(handed.error());
    if (*handed) return ServerStep::handed_over;

    auto identity = local_file_identity(item.source);
    if (!identity) return std::unexpected(identity.error());
    if (auto w = wait_while_paused(s); !w) return std::unexpected(w.error());
    nlohmann::json submit{{"action", "submit"},
                          {"source", server_path},
                          {"expected", std::move(*identity)},
                          {"ffmpeg", server.ffmpeg.string()},
                          {"ffprobe", server.ffprobe.string()}};
    auto answer = file_server_request(server, submit);
    if (!answer) return std::unexpected(answer.error());
    auto job = read_job_from_value(*answer);
    if (!job) return std::unexpected(job.error());
    if (job->state == "ready")
        if (auto imported = fetch_server_analysis(server, job->key, item.source, item.editor_data_root); !imported)
            return std::unexpected(imported.error());
    return ServerStep::handed_over;
}

}  // namespace lumarko::editor_prep
