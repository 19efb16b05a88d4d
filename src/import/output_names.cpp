// Names for files derived from a source image: the first free one of a fixed series in the
// source's folder, reserved at once so that two edits never get the same name.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>

#include <fmt/format.h>

#include "base/messages.h"
#include "base/text.h"
#include "catalogue/catalogue.h"
#include "import/import.h"

namespace lumarko {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNoFreeName = "Kein freier Name für die Ausgabedatei gefunden";
constexpr int kCandidates = 10'000;

enum class Claim { reserved, taken, failed };

// O_EXCL makes the test and the reservation one step; a folder, a dangling link or any other
// entry of that name counts as taken. Other errors leave the name to the caller's write, whose
// error then names the cause.
Claim claim(const fs::path& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
        ::close(fd);
        return Claim::reserved;
    }
    return errno == EEXIST ? Claim::taken : Claim::failed;
}

std::string stem_of(const fs::path& source) {
    std::string name = source.filename().string();
    if (name.empty() || name == "." || name == "..") return "Bild";
    auto dot = name.rfind('.');
    std::string stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
    if (!is_valid_utf8(stem)) return "Bild";
    return stem;
}

}  // namespace

namespace {

using Take = std::function<std::expected<bool, std::string>(const fs::path&)>;

// The first of the candidates 1 … 10,000 that `take` could have (false: taken), else the time name.
std::expected<fs::path, std::string> first_free(const fs::path& folder,
                                                const std::function<std::string(int)>& candidate,
                                                const std::function<std::string(long long)>& by_time,
                                                const Take& take) {
    for (int k = 1; k <= kCandidates; ++k) {
        fs::path path = folder / candidate(k);
        auto got = take(path);
        if (!got) return std::unexpected(got.error());
        if (*got) return path;
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch()).count();
    fs::path last = folder / by_time(seconds);
    // Even the last resort never replaces an existing file.
    auto got = take(last);
    if (!got) return std::unexpected(got.error());
    if (!*got) return std::unexpected(std::string(kNoFreeName));
    return last;
}

std::expected<bool, std::string> reserve(const fs::path& path) { return claim(path) != Claim::taken; }

// The part after the last "." of the final name, kept as it is; "jpg" when there is none.
std::string extension_of(const fs::path& source) {
    std::string name = source.filename().string();
    auto dot = name.rfind('.');
    if (name == "." || name == ".." || dot == std::string::npos || dot == 0) return "jpg";
    std::string ext = name.substr(dot + 1);
    return is_valid_utf8(ext) ? ext : "jpg";
}

}  // namespace

std::expected<fs::path, std::string> next_edit_output_path(const fs::path& source, std::string_view suffix,
                                                          std::string_view ext) {
    return place_edit_output(source, suffix, ext, reserve);
}

std::expected<fs::path, std::string> place_edit_output(const fs::path& source, std::string_view suffix,
                                                      std::string_view ext, const Take& take) {
    if (source.empty() || !source.has_relative_path()) return std::unexpected(output_folder_error());
    const std::string stem = stem_of(source);
    const bool crop = suffix == "_crop";
    const std::string_view sep = suffix.starts_with('_') ? "" : "-";
    return first_free(
        source.parent_path(),
        [&](int k) {
            if (crop) return fmt::format("{}{}_{}.{}", stem, suffix, k, ext);
            if (k == 1) return fmt::format("{}{}{}.{}", stem, sep, suffix, ext);
            return fmt::format("{}{}{}-{}.{}", stem, sep, suffix, k - 1, ext);
        },
        [&](long long seconds) { return fmt::format("{}{}{}-{}.{}", stem, sep, suffix, seconds, ext); }, take);
}

std::expected<fs::path, std::string> next_tagged_output_path(const fs::path& source, std::string_view tag) {
    if (source.empty() || !source.has_relative_path()) return std::unexpected(output_folder_error());
    const std::string stem = stem_of(source);
    const std::string ext = extension_of(source);
    return first_free(
        source.parent_path(),
        [&](int k) {
            if (k == 1) return fmt::format("{}.{}.{}", stem, tag, ext);
            return fmt::format("{}.{}-{}.{}", stem, tag, k - 1, ext);
        },
        [&](long long seconds) { return fmt::format("{}.{}-{}.{}", stem, tag, seconds, ext); }, reserve);
}

std::expected<fs::path, std::string> next_topaz_output_path(const fs::path& source) {
    return next_edit_output_path(source, "topaz-2x", ascii_lower(extension_of(source)));
}

}  // namespace lumarko
