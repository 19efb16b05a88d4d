// Catalogue data prepared by a file server: the cache of checked results ("catalogue-data"), read
// by the import and the thumbnail pass, and the preparation run of a folder import.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/records/remote_worker_records.h"
#include "base/records/server_settings_records.h"

namespace lumarko {

class JobContext;
class ProgressSlot;

// One worker request to a server entry: the answer's value or one message text.
using FileServerRequest =
    std::function<std::expected<nlohmann::json, std::string>(const remote::Server&, const nlohmann::json&)>;

// "catalogue-data" beside the catalogue-cache folder (in the per-user data folder).
std::filesystem::path catalogue_data_folder(const std::filesystem::path& catalog_caches_dir);

// Checks a fetched catalogue package ({"job", "files"}) against the local file and stores it as
// the file's record; the first failed check's text, and then nothing is written.
std::expected<void, std::string> accept_catalogue_result(const std::filesystem::path& catalog_caches_dir,
                                                         const std::filesystem::path& local_file,
                                                         std::string_view job_key, const nlohmann::json& answer);
// The record of the file as it is now; none for a changed, unknown or unreadable one.
std::optional<worker::Prepared> read_remote_catalogue_entry(const std::filesystem::path& catalog_caches_dir,
                                                            const std::filesystem::path& local_file);
// The identity's "size" and "mtimeSec" are the file's size and whole modification second.
bool catalogue_identity_matches(const std::filesystem::path& local_file, const nlohmann::json& identity);

// Local file -> message of each new file the server could not prepare.
using CatalogueFailures = std::map<std::string, std::string>;

// Lets the servers with catalogue preparation prepare the candidates among the new files, in
// batches of 32 per server, and stores each result. Blocks; stops at the cancel flag.
std::expected<CatalogueFailures, std::string> prepare_remote_catalogue_data(
    JobContext& context, const std::filesystem::path& catalog_caches_dir, const std::vector<std::string>& new_files,
    ProgressSlot& progress, const std::atomic<bool>& cancel, const FileServerRequest& request);

}  // namespace lumarko
