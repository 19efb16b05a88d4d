// What the thumbnails store that the catalogue's migration reads again: the failure text it
// retries and the version of the visual hashes it clears when older.
#pragma once

#include <cstdint>
#include <string_view>

namespace lumarko {

// The failure text of an audio file without an embedded picture, as thumbnail_failures keeps it.
inline constexpr std::string_view kNoAlbumCoverText = "Kein eingebettetes Albumcover vorhanden";

// The version of the visual hashes; a row of an older version is made again.
inline constexpr std::int64_t kVisualHashVersion = 2;

}  // namespace lumarko
