// The private temporary folder: checked at every use, since a cleaner may remove it meanwhile
// and another user may have made a folder of its name first.
#include "platform/temp_folder.h"

#include <cerrno>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "base/uuid.h"
#include "platform/process.h"

namespace lumarko::platform {

namespace fs = std::filesystem;

namespace {

// Ours, a real folder and closed to everybody else; one with more bits of ours is narrowed.
bool private_folder(const fs::path& folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
    if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return false;
    return true;
}

std::mutex fallback_mutex;
std::optional<fs::path> fallback;  // the random folder once the named one could not be used

}  // namespace

std::expected<fs::path, std::string> private_temp_folder() {
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    if (ec) return std::unexpected(system_error_text(ec.value()));
    const fs::path named = base / ("lumarko-" + std::to_string(::geteuid()));
    if (::mkdir(named.c_str(), 0700) == 0 || errno == EEXIST)
        if (private_folder(named)) return named;
    std::lock_guard lock(fallback_mutex);
    if (fallback && private_folder(*fallback)) return *fallback;
    std::string pattern = (base / ("lumarko-" + std::to_string(::geteuid()) + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) return std::unexpected(system_error_text(errno));
    fallback = fs::path(pattern);
    return *fallback;
}

std::expected<fs::path, std::string> make_private_temp_subfolder(std::string_view prefix) {
    auto folder = private_temp_folder();
    if (!folder) return folder;
    fs::path sub = *folder / (std::string(prefix) + new_uuid_v4());
    if (::mkdir(sub.c_str(), 0700) != 0) return std::unexpected(system_error_text(errno));
    return sub;
}

}  // namespace lumarko::platform
