// Process handles on pidfds.
#include "platform/process_handle.h"

#include <cerrno>

#include <sys/syscall.h>
#include <unistd.h>

namespace lumarko::platform {

// Thin wrappers over the raw pidfd system calls: opening yields an owned Fd or the errno text, and
// an empty handle is refused before the kernel is asked.
std::expected<Fd, std::string> open_process_handle(pid_t pid) {
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return std::unexpected(os_error_text(errno));
    return Fd(fd);
}

bool signal_process_handle(const Fd& handle, int sig) {
    if (!handle) return false;
    return ::syscall(SYS_pidfd_send_signal, handle.get(), sig, nullptr, 0) == 0;
}

}  // namespace lumarko::platform
