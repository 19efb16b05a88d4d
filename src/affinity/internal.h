// What the Affinity files share inside the area: the store's folder and checks, the operation
// lock and the launch of Affinity with a job's document.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>

#include "affinity/affinity.h"
#include "affinity/mcp.h"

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

}  // namespace lumarko
