// File steps every conversion and export shares: names taken by exclusive creation and the
// source's modification time carried over.
#include "conversion/conversion.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumarko {

std::expected<void, int> create_new_file(const std::filesystem::path& path) {
    // 0666 less the umask, like any new file of the folder, which the moved result keeps.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(errno);
    ::close(fd);
    return {};
}

void copy_modification_time(const std::filesystem::path& from, const std::filesystem::path& to) {
    struct stat st {};
    if (::stat(from.c_str(), &st) != 0) return;
    const timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
    (void)::utimensat(AT_FDCWD, to.c_str(), times, 0);
}

}  // namespace lumarko
