// Affinity job files, the session and take-over replies, the export quality and the document
// status that Affinity's status script reports.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json/record.h"

namespace lumarko {

struct AffinityJob {
    std::string id;
    std::string catalog;  // cache id of the job's catalogue
    std::int64_t asset_id = 0;
    std::filesystem::path source;
    std::filesystem::path directory;
    std::filesystem::path input;
    std::filesystem::path work;
    // A take-over in progress: the AF copy, then the JPEG.
    std::optional<std::pair<std::filesystem::path, std::filesystem::path>> output;
    std::optional<std::filesystem::path> af_destination;
    std::optional<std::filesystem::path> last_output;
    std::uint32_t next_snapshot = 1;
    std::optional<std::string> saved_work_hash;
    bool retained_closed = false;
    bool operator==(const AffinityJob&) const = default;
};
LK_RECORD(AffinityJob, LK_M(id), LK_M(catalog), LK_M(asset_id), LK_M(source), LK_M(directory), LK_M(input), LK_M(work),
          LK_M(output), LK_M(af_destination, jsonio::with_default), LK_M(last_output, jsonio::with_default),
          LK_M(next_snapshot, jsonio::with_default), LK_M(saved_work_hash, jsonio::with_default),
          LK_M(retained_closed, jsonio::with_default))

enum class AffinityQuality { highest, high, medium, low };
LK_ENUM_NAMES(AffinityQuality, "highest", "high", "medium", "low")

struct AffinitySessionStatus {
    bool available = false;
    std::vector<std::string> open_ids;
    std::optional<std::string> current_id;
    std::optional<std::string> message;
    std::vector<std::string> ended_ids;
    std::vector<std::string> retained_ids;
};
LK_RECORD(AffinitySessionStatus, LK_M(available), LK_M(open_ids), LK_M(current_id), LK_M(message), LK_M(ended_ids),
          LK_M(retained_ids))

struct AffinityAssetLink {
    std::int64_t asset_id = 0;
    std::filesystem::path path;
    std::filesystem::path af_path;
    std::int64_t af_asset_id = 0;
};
LK_RECORD(AffinityAssetLink, LK_M(asset_id), LK_M(path), LK_M(af_path), LK_M(af_asset_id))

// A program the desktop offers for opening assets: its desktop id is the app name the open
// commands take.
struct OpenWithApp {
    std::string id;
    std::string name;
    bool is_default = false;
    bool operator==(const OpenWithApp&) const = default;
};
LK_RECORD(OpenWithApp, LK_M(id), LK_M(name), LK_M(is_default))

struct DocumentStatus {
    std::vector<std::string> paths;
    std::optional<std::string> current;
    bool operator==(const DocumentStatus&) const = default;
};
LK_RECORD(DocumentStatus, LK_M(paths), LK_M(current))

inline constexpr std::string_view kAffinityStatusScript =
    "const {Document}=require('/document.js');console.log('LK_DOCUMENT_STATUS:'+JSON.stringify({paths:Document.all."
    "map(d=>d.path),current:Document.current?.path||null}));";
inline constexpr std::string_view kAffinityStatusMarker = "LK_DOCUMENT_STATUS:";
inline constexpr std::string_view kAffinityNoStatus = "Affinity meldet keinen Dokumentstatus";

// The status on the first line of the script's output that begins with the marker.
std::expected<DocumentStatus, std::string> parse_document_status(std::string_view output);

}  // namespace lumarko
