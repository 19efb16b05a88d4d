// Shared helpers of the application-shell tests: a temporary home and JSON line lookups.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/temp_dir.h"

namespace lumarko::testing {

// A fresh HOME with XDG folders inside it, removed at the end of the test.
class TempHome {
public:
    TempHome() {
        setenv("HOME", root_.c_str(), 1);
        setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    }
    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path data_dir() const { return root_ / "data" / "de.tovi.lumarko"; }

private:
    TempFolder folder_{"lumarko-app"};
    std::filesystem::path root_ = folder_.path();
};

inline std::vector<nlohmann::json> parsed(const std::vector<std::string>& lines) {
    std::vector<nlohmann::json> out;
    for (const auto& l : lines) out.push_back(nlohmann::json::parse(l));
    return out;
}

inline std::vector<std::string> event_names(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const auto& j : parsed(lines))
        if (j.contains("event")) out.push_back(j["event"].get<std::string>());
    return out;
}

}  // namespace lumarko::testing
