// Shared pieces of the media tests: temporary folders, fake tools and environment guards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "media_tools/media_tools.h"
#include "support/temp_dir.h"

namespace lumarko::testing {

// Sets an environment variable for one scope.
class EnvGuard {
public:
    EnvGuard(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~EnvGuard() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// A copy of a video whose picture stream says it is shown a quarter turned, as a phone's upright
// clip is stored: lying, with a rotate tag of 90.
inline bool copy_turned_a_quarter(const std::filesystem::path& from, const std::filesystem::path& to) {
    return std::system(("/usr/bin/ffmpeg -nostdin -v error -i '" + from.string() +
                        "' -c copy -metadata:s:v:0 rotate=90 -y '" + to.string() + "'").c_str()) == 0;
}

inline void write_file(const std::filesystem::path& p, const std::string& text, bool executable = false) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    if (executable) ::chmod(p.c_str(), 0755);
}

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A folder whose ffmpeg and ffprobe are links to the real tools.
inline void link_real_tools(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    std::filesystem::create_symlink("/usr/bin/ffmpeg", folder / "ffmpeg");
    std::filesystem::create_symlink("/usr/bin/ffprobe", folder / "ffprobe");
}

// Forgets any configured FFmpeg folder, so tools come from PATH again.
inline void clear_ffmpeg_folder() { load_media_tools_config("/nonexistent/media-tools.json"); }

}  // namespace lumarko::testing
