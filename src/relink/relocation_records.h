// The relocation plan: the result of the search for relocated files, handed back unchanged
// to apply it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/json/record.h"

namespace lumarko::relink {

// One catalogued file found again.
struct Match {
    std::int64_t asset_id = 0;
    std::string old_path;
    std::string new_path;  // slash form
    std::int64_t file_size = 0;
    bool operator==(const Match&) const = default;
};
LK_RECORD(Match, LK_M(asset_id), LK_M(old_path), LK_M(new_path), LK_M(file_size))

struct Plan {
    std::string database;    // the active catalogue file when the search ran
    std::string catalog_id;  // its cache id
    std::string folder;
    std::string search_folder;
    std::uint64_t missing = 0;
    std::uint64_t ambiguous = 0;
    std::uint64_t not_found = 0;
    std::uint64_t unavailable = 0;
    std::uint64_t unreadable_entries = 0;
    std::vector<Match> matches;  // by asset_id ascending
    bool operator==(const Plan&) const = default;
};
LK_RECORD(Plan, LK_M(database), LK_M(catalog_id), LK_M(folder), LK_M(search_folder), LK_M(missing), LK_M(ambiguous),
          LK_M(not_found), LK_M(unavailable), LK_M(unreadable_entries), LK_M(matches))

}  // namespace lumarko::relink
