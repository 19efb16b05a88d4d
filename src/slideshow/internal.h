// Steps the slideshow files share: turning database and text failures into message text, and
// the SQL test for audio members.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "catalogue/sqlite.h"

namespace lumarko::slideshow_detail {

inline std::string error_text(const SqlError& e) { return sql_error_text(e); }
inline std::string error_text(std::string e) { return e; }

// Unwraps a database or text result, answering its message text.
#define LK_SHOW_TRY(...)                                                          \
    ({                                                                            \
        auto&& lk_show_result_ = (__VA_ARGS__);                                   \
        if (!lk_show_result_)                                                     \
            return std::unexpected(::lumarko::slideshow_detail::error_text(       \
                std::move(lk_show_result_).error()));                             \
        *std::move(lk_show_result_);                                              \
    })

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
