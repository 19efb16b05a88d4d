// A temporary folder of its own for one test, removed with everything in it at the end.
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
    explicit TempFolder(const std::string& prefix = "lumarko") {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// True when a temporary folder holds nothing the program left: at most its own private folder
// ("lumarko-<uid>", which stays for the next use), and that empty.
inline bool holds_no_leftovers(const std::filesystem::path& folder) {
    const std::string own = "lumarko-" + std::to_string(::getuid());
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        if (e.path().filename() != own || !e.is_directory() || !std::filesystem::is_empty(e.path())) return false;
    }
    return true;
}

// The suites' fixtures' folder: also passed where a path is asked for.
class TempDir : public TempFolder {
public:
    TempDir() : TempFolder("lumarko-test") {}
    operator const std::filesystem::path&() const { return path(); }
    std::filesystem::path operator/(std::string_view name) const { return path() / name; }
};

}  // namespace lumarko::testing
