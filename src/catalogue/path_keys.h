// File names and extensions of path keys (base/path_key.h), the media kinds told by an
// extension, and the SQL form of the containment rule.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/path_key.h"

namespace lumarko {

// The final component of a path (after the last "/"); none for "", "/", "..".
std::optional<std::string_view> path_final_name(std::string_view path);
// The text after the last "." of the final name; none when there is no "." or the only one
// leads the name (".mp3"); empty for a name ending in ".".
std::optional<std::string_view> path_extension(std::string_view path);


// One of the 37 extensions (given without the dot, leading dots not removed).
bool is_supported_media_extension(std::string_view extension);
// One of the 12 audio extensions, after leading dots are removed.
bool is_audio_extension(std::string_view extension);
bool is_audio_path(std::string_view path);
bool is_video_path(std::string_view path);
bool is_psd_path(std::string_view path);

// SQL condition "column is the folder or lies below it", byte-exact (Linux paths are
// case-sensitive; LIKE would fold ASCII case and treat _ and % as wildcards). `param` is the
// number of the bound folder parameter, e.g. sql_path_in_folder("a.path", 1).
std::string sql_path_in_folder(std::string_view column, int param);

}  // namespace lumarko
