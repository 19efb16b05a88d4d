// Keyword snapshots, file moves and iPhone files: small records that travel both ways between
// the interface and the core.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json/record.h"

namespace lumarko {

// The keywords of one asset at one moment, kept by the interface as an undo entry.
struct AssetKeywordSnapshot {
    std::int64_t id = 0;
    std::optional<std::string> keywords;  // as stored: joined by ", "
    bool operator==(const AssetKeywordSnapshot&) const = default;
};
LK_RECORD(AssetKeywordSnapshot, LK_M(id), LK_M(keywords))

// One asset file that was, or is to be, moved or renamed.
struct AssetFileMove {
    std::int64_t asset_id = 0;
    std::string old_path;
    std::string new_path;
    bool operator==(const AssetFileMove&) const = default;
};
LK_RECORD(AssetFileMove, LK_M(asset_id), LK_M(old_path), LK_M(new_path))

// The answer of one move into a folder with a clash choice.
struct ResolvedFolderMove {
    bool conflict = false;
    std::string source;
    std::string destination;
    std::optional<AssetFileMove> moved;
    bool replaced = false;
    bool operator==(const ResolvedFolderMove&) const = default;
};
LK_RECORD(ResolvedFolderMove, LK_M(conflict), LK_M(source), LK_M(destination), LK_M(moved), LK_M(replaced))

// One file offered by an attached iPhone; only ever read.
struct IPhoneFile {
    std::string id;
    std::string filename;
    std::int64_t createdAt = 0;
    std::int64_t fileSize = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    double duration = 0;
    bool isVideo = false;
    bool downloaded = false;
    bool operator==(const IPhoneFile&) const = default;
};
LK_RECORD(IPhoneFile, LK_M(id), LK_M(filename), LK_M(createdAt), LK_M(fileSize), LK_M(width), LK_M(height),
          LK_M(duration), LK_M(isVideo), LK_M(downloaded, jsonio::with_default))

}  // namespace lumarko
