// What the OpenAI retouch and the Topaz upscale share: checks of returned image bytes, writing
// them into a name reserved for them, the words for a service out of reach, and the Topaz job row.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/beneath.h"
#include "platform/http.h"
#include "platform/process.h"

namespace lumarko {

class SqlConnection;

// The bytes begin like a file of `format` ("jpeg", "png", "webp" or "tiff").
bool has_image_signature(std::string_view bytes, std::string_view format);

// Opens the empty file reserved at `path` for writing and reading back; anything else found
// there is left alone.
std::expected<platform::Fd, std::string> open_reserved_file(const std::filesystem::path& path);
// The file reserved at `path` as reached below its root, so that it is written only there; where
// its folder lies through a link below the root the reservation is removed and refused.
std::expected<platform::PlaceBeneath, std::string> reach_reserved_output(const std::filesystem::path& catalog,
                                                                         const std::filesystem::path& path);
// Writes the bytes into the empty file reserved at `path`; on failure the reservation is
// removed again and the file error's text answered.
std::expected<void, std::string> write_reserved_file(const std::filesystem::path& path, std::string_view bytes);

// A service's words for a request that got no answer, followed by the HTTP client's cause
// ("Verbindung abgelehnt (127.0.0.1, Port 9)"), as both services say it.
std::string unreachable_text(std::string_view what, const platform::HttpError& error);
inline constexpr std::string_view kOpenAiUnreachable = "OpenAI konnte nicht erreicht werden";

// Stores a new state of a Topaz job row; an absent output path keeps the stored one.
std::expected<void, std::string> update_topaz_job(SqlConnection& db, const std::string& process_id,
                                                  std::string_view state, std::string_view message,
                                                  std::optional<std::string> error,
                                                  std::optional<std::string> output_path);

}  // namespace lumarko
