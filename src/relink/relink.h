// Missing and relocated files: which catalogued files are gone, where moved files went, and
// pointing the catalogue at them.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/record.h"
#include "relink/relocation_records.h"

namespace lumarko {

class SqlConnection;

// Payload of "missing-search-progress".
struct MissingSearchProgress {
    std::uint64_t processed = 0;
    std::uint64_t total = 0;
    std::uint64_t missing = 0;
    std::uint64_t unavailable = 0;  // on a volume that is not attached, counted a whole group at once
};
LK_RECORD(MissingSearchProgress, LK_M(processed), LK_M(total), LK_M(missing), LK_M(unavailable))
std::string payload_json(const MissingSearchProgress& payload);

inline constexpr std::string_view kSearchCancelledText = "Suche abgebrochen";
inline constexpr std::string_view kFileSearchRunningText = "Eine Dateisuche läuft bereits";
inline constexpr std::string_view kActiveCatalogChangedText = "Der aktive Katalog hat sich geändert. Bitte erneut suchen.";

// The folders in which drives appear (platform::mount_roots() in the program). A file below
// "<parent>/<volume>/" counts unavailable, never missing, while that volume is not attached:
// not a mount point and no non-empty folder (what an unplugged drive leaves behind).
using VolumeParents = std::vector<std::string>;

struct MissingSearch {
    const std::atomic<bool>& cancel;
    VolumeParents volume_parents;
    // Empty: no progress is reported and a single file is checked directly.
    std::function<void(const MissingSearchProgress&)> progress;
};

// Ids of the requested assets whose file is gone, in request order; unknown ids are left out,
// files in unreadable folders or on detached volumes are counted but not answered.
std::expected<std::vector<std::int64_t>, std::string> find_missing_assets(SqlConnection& db,
                                                                          const std::vector<std::int64_t>& asset_ids,
                                                                          const MissingSearch& search);

// The plan (without its database member) of relinking the missing files of `folder` to files of
// the same name and size below `search_folder`.
std::expected<relink::Plan, std::string> search_folder_for_relocated(SqlConnection& db, std::string_view folder,
                                                                     std::string_view search_folder,
                                                                     const std::atomic<bool>& cancel,
                                                                     const VolumeParents& volume_parents);

// Checks the plan against a new search and the disk, then rewrites the matched assets' paths in
// one transaction; answers the number of moved assets. Files on disk are not touched.
std::expected<std::uint64_t, std::string> apply_relocation_plan(SqlConnection& db, const relink::Plan& plan,
                                                                const std::atomic<bool>& cancel,
                                                                const VolumeParents& volume_parents);

}  // namespace lumarko
