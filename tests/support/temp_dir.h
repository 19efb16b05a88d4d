// A temporary folder of its own for one test or fixture, removed with everything in it at the end.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include <unistd.h>

namespace lumarko::testing {

class TempFolder {
public:
    explicit TempFolder(const std::string& prefix = "lumarko-test") {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        // Canonical, so that paths built on it compare equal to the ones the core resolves.
        path_ = std::filesystem::canonical(pattern);
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Also passed where a path is asked for.
    operator const std::filesystem::path&() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// True when a temporary folder holds nothing the program left: at most its own private folder
// ("lumarko-<uid>", which stays for the next use), and that with nothing in use.
inline bool holds_no_leftovers(const std::filesystem::path& folder) {
    const std::string own = "lumarko-" + std::to_string(::getuid());
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        if (e.path().filename() != own || !e.is_directory()) return false;
        // The process's own folder in it stays while the process runs; empty, with its lock file.
        for (const auto& inner : std::filesystem::directory_iterator(e.path())) {
            const std::string name = inner.path().filename().string();
            if (!name.starts_with("lumarko-run-")) return false;
            if (inner.is_directory() ? !std::filesystem::is_empty(inner.path()) : !name.ends_with(".lock")) return false;
        }
    }
    return true;
}

// The name most fixtures use.
using TempDir = TempFolder;

}  // namespace lumarko::testing
