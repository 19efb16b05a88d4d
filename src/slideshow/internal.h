// Steps the slideshow files share: the SQL test for audio members and the package file writes.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "sql/sqlite.h"

namespace lumarko::slideshow_detail {

// 1 for an asset (alias a) whose extension is one of the audio extensions, else 0; leading
// dots are ignored as is_audio_extension ignores them.
inline constexpr const char* kAudioMemberSql =
    "(ltrim(lower(a.extension), '.') IN ('mp3','m4a','aac','wav','aif','aiff','flac','ogg','opus','wma','alac','sd2'))";

// Package files are written under a temporary name in the target's folder and renamed over
// the target, so a failed write leaves no truncated file and a link there is replaced, not
// written through. Failures are file error texts ("<text> (os error n)").
std::expected<void, std::string> replace_file_with_text(const std::filesystem::path& target, std::string_view text);
std::expected<void, std::string> replace_file_with_copy(const std::filesystem::path& source,
                                                        const std::filesystem::path& target);
// A JPEG of at most 2400 px on its longest side, quality 90; a failure is the image library's text.
std::expected<void, std::string> replace_file_with_rendering(const std::filesystem::path& source,
                                                             const std::filesystem::path& target);

}  // namespace lumarko::slideshow_detail
