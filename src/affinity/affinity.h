// The external editors: opening assets in another program, and the Affinity hand-off (its job
// store, the session status, finish, end and reopen) over Affinity's local MCP server.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "affinity/affinity_records.h"

namespace lumarko {

class JobContext;
struct CatalogPaths;

// ---- Opening in another program ----

// Starts `app_name` (a path, a name looked up on PATH, or a desktop entry's id) with the files of
// the assets, each id once in the given order; a request to take the program's outputs back is
// refused here.
std::expected<void, std::string> open_assets_with(const std::filesystem::path& catalog_file,
                                                  const std::vector<std::int64_t>& ids,
                                                  std::optional<bool> watch_outputs, const std::string& app_name);

// The desktop's programs for the assets' file types (default first), each id once in order.
std::expected<std::vector<OpenWithApp>, std::string> open_with_apps(const std::filesystem::path& catalog_file,
                                                                    const std::vector<std::int64_t>& ids);

// ---- Affinity ----

// Where the Affinity commands find the open catalogue and the job store.
struct AffinityContext {
    std::filesystem::path catalog_file;
    std::filesystem::path catalog_caches_dir;
    // "<Desktop>/Lumarko-Affinity": the only place whose folders the program moves to the trash;
    // empty when the desktop folder is unknown.
    std::filesystem::path workspace;
};

inline constexpr std::string_view kAffinityWorkspaceName = "Lumarko-Affinity";
inline constexpr std::string_view kAffinityMacOnly = "Die Affinity-Anbindung ist derzeit für macOS verfügbar";

// The jobs of the open catalogue, sorted by their source paths.
std::expected<std::vector<AffinityJob>, std::string> load_affinity_jobs(const AffinityContext& ctx);
// The job-order file in the working folder, then the job file in the store.
std::expected<void, std::string> save_affinity_job(const AffinityContext& ctx, const AffinityJob& job);
std::expected<std::string, std::string> file_sha256_hex(const std::filesystem::path& path);
// The path as one JSON string literal (invalid UTF-8 as U+FFFD): how paths enter scripts.
std::string affinity_path_literal(const std::filesystem::path& path);
// Ends or retains the jobs whose documents are no longer open; answers the ended ids.
std::expected<std::vector<std::string>, std::string> sweep_closed_affinity_jobs(
    const AffinityContext& ctx, std::vector<AffinityJob>& jobs, const std::vector<std::string>& open_paths);

// True for Affinity's bundle identifier or a program named Affinity (with at most one extension).
bool is_affinity_app(std::string_view name);

// The commands' work; each takes the Affinity operation lock (the status only tries it).
std::expected<AffinityJob, std::string> affinity_start(const AffinityContext& ctx, std::int64_t asset_id,
                                                       const std::string& app_name);
std::expected<AffinitySessionStatus, std::string> affinity_session_status(const AffinityContext& ctx);
// Exports the job's current document and catalogues it with the Affinity file beside the source.
std::expected<AffinityAssetLink, std::string> affinity_finish(JobContext& context, const AffinityContext& ctx,
                                                              const CatalogPaths& paths, const std::string& id,
                                                              AffinityQuality quality);
// Answers one of the two fixed texts of an ended (or already ended) job.
std::expected<std::string, std::string> affinity_end(const AffinityContext& ctx, const std::string& id);
std::expected<void, std::string> affinity_reopen(const AffinityContext& ctx, const std::string& id,
                                                 const std::string& app_name);

}  // namespace lumarko
