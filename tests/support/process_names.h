// Finding test processes by the program name they were started under (argv[0]).
#pragma once

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>

namespace lumarko::testing {

// A name no other process on the machine has.
inline std::string unique_process_name(const std::string& tag) {
    static int counter = 0;
    return "lumarko-test-" + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

// A process's command line; empty when it ends while being read (its /proc entry then fails
// the read with ESRCH, which the stream would throw).
inline std::string process_cmdline(const std::filesystem::path& proc_entry) {
    std::string text;
    const int fd = ::open((proc_entry / "cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

inline int processes_named(const std::string& name) {
    int found = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string cmdline = process_cmdline(entry.path());
        if (cmdline.substr(0, cmdline.find('\0')) == name) ++found;
    }
    return found;
}

// A killed process may take a moment to vanish from /proc.
inline bool no_process_named(const std::string& name) {
    for (int i = 0; i < 100; ++i) {
        if (processes_named(name) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace lumarko::testing
