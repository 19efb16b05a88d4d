// Waiting in tests for a condition (a file, a count, a process's end) instead of a fixed time.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <signal.h>
#include <sys/types.h>

namespace lumarko::testing {

// A bound for a stuck test, stretched by LUMARKO_TEST_WAIT_SCALE (the sanitizer runs set it,
// since everything there runs several times slower).
inline std::chrono::milliseconds scaled(std::chrono::milliseconds limit) {
    const char* text = std::getenv("LUMARKO_TEST_WAIT_SCALE");
    const long factor = text ? std::strtol(text, nullptr, 10) : 1;
    return factor > 1 ? limit * factor : limit;
}

// True once `check()` holds; false if it still does not after `limit` (a bound for a stuck
// test, far above what a busy machine needs).
template <class Check>
bool eventually(Check check, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto until = std::chrono::steady_clock::now() + scaled(limit);
    for (;;) {
        if (check()) return true;
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The process id a test script wrote into `file` ("echo $$ > file"), or 0 while there is none.
inline pid_t pid_in(const std::filesystem::path& file) {
    long pid = 0;
    std::ifstream(file) >> pid;
    return static_cast<pid_t>(pid);
}

// True once the process has ended and was reaped (a zombie still counts as there).
inline bool process_gone(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return eventually([pid] { return ::kill(pid, 0) != 0 && errno == ESRCH; }, limit);
}

}  // namespace lumarko::testing
