// What the Affinity files share inside the area: the store's folder and checks, the operation
// lock and the launch of Affinity with a job's document.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>

#include "affinity/affinity.h"
#include "affinity/mcp.h"
#include "sql/sqlite.h"

namespace lumarko {

std::filesystem::path affinity_jobs_dir(const AffinityContext& ctx);
// A job id that names one file in the store: not empty, not "." or "..", no "/" and no NUL.
bool is_plain_job_id(std::string_view id);
// A real folder (not a link) strictly below the workspace, links of both resolved.
bool lies_in_affinity_workspace(const std::filesystem::path& directory, const std::filesystem::path& workspace);
std::expected<void, std::string> delete_affinity_job_file(const AffinityContext& ctx, const std::string& id);

// The process-wide lock of the Affinity operations.
std::unique_lock<std::mutex> affinity_operation_lock();
std::unique_lock<std::mutex> try_affinity_operation_lock();

inline constexpr std::string_view kPickAffinity = "Bitte Affinity unter Voreinstellungen → Sonstiges → Öffnen mit auswählen";

// Starts the document opener with Affinity and the document and waits for the opener's exit.
// `opener` answers the opener's exit code or the system's error text.
using AffinityOpener = std::function<std::expected<int, std::string>(const std::vector<std::string>& args)>;
std::expected<void, std::string> launch_affinity(std::string_view app_name, const std::filesystem::path& document,
                                                 const AffinityOpener& opener);
// The opener of this platform: there is none, so the start fails with the mac-only text.
std::expected<int, std::string> platform_affinity_opener(const std::vector<std::string>& args);

struct LaunchWaitLimits {
    std::chrono::milliseconds ready{90000};
    std::chrono::milliseconds attempt{8000};
    std::chrono::milliseconds pause{500};
    std::chrono::milliseconds open{120000};
};
std::expected<affinity::AffinitySession, std::string> launch_affinity_and_wait(
    std::string_view app_name, const AffinityJob& job, const AffinityOpener& opener,
    const affinity::ConnectOptions& connect = {}, const LaunchWaitLimits& limits = {});

// The scripts of ending and reopening a job.
std::string build_affinity_close_script(const AffinityJob& job);
std::string build_affinity_reopen_script(const AffinityJob& job, const std::string& marker);
// The reopen with its opener and limits given (tests start nothing).
std::expected<void, std::string> affinity_reopen(const AffinityContext& ctx, const std::string& id,
                                                 const std::string& app_name, const AffinityOpener& opener,
                                                 const affinity::ConnectOptions& connect,
                                                 const LaunchWaitLimits& limits);

// ---- Finish outputs ----

inline constexpr std::string_view kAfMoved = "Die zugehörige AF-Arbeitsdatei fehlt oder wurde verschoben";

struct AffinityFinishOutputs {
    std::filesystem::path af_path;
    std::filesystem::path jpeg_path;
    std::uint32_t next_snapshot = 1;
};

// The two preset names a quality asks Affinity for, German first.
std::vector<std::string_view> affinity_preset_names(AffinityQuality quality);
std::string build_affinity_export_script(const AffinityJob& job, const std::filesystem::path& export_path,
                                         std::string_view marker, AffinityQuality quality, bool require_current);
// Creates the Affinity file (unless the job has one) and the next snapshot beside the source,
// the snapshot a copy of the export and the Affinity file a copy of the work file.
std::expected<AffinityFinishOutputs, std::string> plan_affinity_finish_outputs(
    const std::filesystem::path& source, const std::filesystem::path& work, const std::filesystem::path& exported,
    const std::optional<std::filesystem::path>& af_destination, std::uint32_t next_snapshot);
std::expected<std::optional<std::string>, std::string> read_affinity_thumb_path(SqlConnection& db, std::int64_t asset_id);

}  // namespace lumarko
