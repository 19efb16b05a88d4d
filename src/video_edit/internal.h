// What the video-facts, key-frame, cut-plan and frame-rate files of this area share.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/records/editor_records.h"
#include "editor_data/editor_data.h"

namespace lumarko::video_internal {

inline constexpr std::string_view kVideoInfoName = "video-info.json";
inline constexpr std::string_view kNotAVideo = "Bitte ein Video wählen";

struct FileStamp {
    std::uint64_t size = 0;
    std::filesystem::file_time_type modified;
};
// Size and modification time of a file, or the system's error text.
std::expected<FileStamp, std::string> file_stamp(const std::filesystem::path& path);

// "video-info.json" of the entry; a missing, too large or unreadable file counts as absent.
std::optional<VideoEditInfo> read_video_info(const EditorDataEntry& entry);
// The stored path of the asset, read on a connection of its own.
std::expected<std::string, std::string> load_asset_path(const std::filesystem::path& catalog_file,
                                                        std::int64_t asset_id);

}  // namespace lumarko::video_internal
