// A handle on a running process (a pidfd) that keeps naming that process after it has ended,
// so a signal sent through it later never reaches a process that took over its id.
#pragma once

#include <expected>
#include <string>

#include <sys/types.h>

#include "platform/process.h"

namespace lumarko::platform {

// Opens a handle on the process with this id; only sound while the caller knows the process
// has not been reaped (its own unawaited child).
std::expected<Fd, std::string> open_process_handle(pid_t pid);
// Sends the signal through the handle; false when the process has ended or the signal failed.
bool signal_process_handle(const Fd& handle, int sig);

}  // namespace lumarko::platform
