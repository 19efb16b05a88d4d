// Catalogue data prepared by a file server: the preparation run of a folder import, which fills
// the catalogue-data cache below it.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/records/server_settings_records.h"
#include "catalogue_data/catalogue_data.h"

namespace lumarko {

class JobContext;
class ProgressSlot;

// One worker request to a server entry: the answer's value or one message text.
using FileServerRequest =
    std::function<std::expected<nlohmann::json, std::string>(const remote::Server&, const nlohmann::json&)>;

// Lets the servers with catalogue preparation prepare the candidates among the new files, in
// batches of 32 per server, and stores each result. Blocks; stops at the cancel flag.
std::expected<CatalogueFailures, std::string> prepare_remote_catalogue_data(
    JobContext& context, const std::filesystem::path& catalog_caches_dir, const std::vector<std::string>& new_files,
    ProgressSlot& progress, const std::atomic<bool>& cancel, const FileServerRequest& request);

}  // namespace lumarko
