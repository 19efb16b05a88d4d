// Finding test processes by the program name they were started under (argv[0]).
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <unistd.h>

namespace lumarko::testing {

// A name no other process on the machine has.
inline std::string unique_process_name(const std::string& tag) {
    static int counter = 0;
    return "lumarko-test-" + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

inline int processes_named(const std::string& name) {
    int found = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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
