// Files the program reads because the user picked them or put them in a folder of the user's:
// catalogues, manifests, packages, presets, settings, analysis files. Each must be a regular
// file after its links are followed and no larger than what its kind can hold, so that a FIFO,
// a device or a huge sparse file is refused at once instead of blocking or filling memory.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "platform/process.h"

namespace lumarko::platform {

// Largest sizes per kind of document.
inline constexpr std::uint64_t kCatalogueFileLimit = std::uint64_t{32} << 30;      // catalogues, backups
inline constexpr std::uint64_t kListDocumentLimit = std::uint64_t{64} << 20;       // manifests, analysis imports
inline constexpr std::uint64_t kPackageDocumentLimit = std::uint64_t{16} << 20;    // slideshow package files
inline constexpr std::uint64_t kSettingsDocumentLimit = std::uint64_t{4} << 20;    // presets and settings

// Opens without blocking (O_NONBLOCK: a FIFO never waits for a writer) and refuses what is not
// a regular file or is larger than `limit`. The texts are German causes naming the file.
std::expected<Fd, std::string> open_user_document(const std::filesystem::path& file, std::uint64_t limit);
// The same check without keeping the file open, for files another library opens itself.
std::expected<void, std::string> check_user_document(const std::filesystem::path& file, std::uint64_t limit);
// The whole file, at most `limit` bytes (a file that grows past it while read is refused too).
std::expected<std::string, std::string> read_user_document(const std::filesystem::path& file, std::uint64_t limit);

}  // namespace lumarko::platform
