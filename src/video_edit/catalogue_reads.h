// The video editor's read of the stored video facts.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sql/sqlite.h"

namespace lumarko {

struct VideoCodecRow {
    std::string extension;
    std::optional<std::string> container;
    std::optional<std::string> codec;
    std::optional<std::string> duration;  // the stored duration text
};

// Absent when the video facts were never probed.
SqlResult<std::optional<VideoCodecRow>> query_video_codec_info(SqlConnection& db, std::int64_t id);

}  // namespace lumarko
