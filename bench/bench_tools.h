// Small helpers the benchmarks share: a peer program run to its end with its output thrown
// away, and the median of timed rounds.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"

namespace lumarko::bench {

// True when the program ran and exited with 0.
inline bool run(const std::filesystem::path& program, std::vector<std::string> args) {
    platform::ProcessCommand command;
    command.program = program;
    command.args = std::move(args);
    command.stdout_mode = platform::Stdio::null;
    command.stderr_mode = platform::Stdio::null;
    auto child = platform::Child::spawn(command);
    if (!child) return false;
    auto code = child->wait();
    return code && *code == 0;
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace lumarko::bench
