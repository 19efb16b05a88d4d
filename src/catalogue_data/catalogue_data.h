// The catalogue-data cache: results a file server prepared for the catalogue ("catalogue-data"),
// checked against the local file on their way in and read by the import and the thumbnail pass.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/records/remote_worker_records.h"

namespace lumarko {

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

}  // namespace lumarko
