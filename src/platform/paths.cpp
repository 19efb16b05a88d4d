// Resolution of the freedesktop base folders from the environment.
#include "platform/paths.h"

#include <cstdlib>
#include <fstream>
#include <optional>

namespace lumarko::platform {

namespace {

// Works out each folder anew on every call, caching nothing and creating nothing. The base folders
// take their own variable when it is absolute and need HOME only otherwise. The desktop and music
// folders go through user_dir, which needs HOME in any case and looks into user-dirs.dirs in the
// config folder before using the fixed name.
constexpr std::string_view kNoHome =
    "Der Ordner für Programmdaten konnte nicht bestimmt werden: HOME ist nicht gesetzt";

// The base-directory rules ignore relative values.
std::optional<std::filesystem::path> absolute_env(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    std::filesystem::path p(v);
    if (!p.is_absolute()) return std::nullopt;
    return p;
}

std::expected<std::filesystem::path, std::string> base_dir(const char* env, const char* fallback) {
    if (auto p = absolute_env(env)) return *p;
    auto home = home_dir();
    if (!home) return home;
    return *home / fallback;
}

// One value of user-dirs.dirs: "$HOME/Desktop" or an absolute path, in double quotes.
std::optional<std::filesystem::path> user_dirs_value(std::string_view line, std::string_view key,
                                                     const std::filesystem::path& home) {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    // The equals sign must follow the key directly, so a longer key with the same beginning does
    // not match, nor does a commented-out line.
    if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != '=') return std::nullopt;
    std::string_view v = line.substr(key.size() + 1);
    if (v.size() < 2 || v.front() != '"' || v.back() != '"') return std::nullopt;
    v = v.substr(1, v.size() - 2);
    if (v.starts_with("$HOME")) {
        std::string_view rest = v.substr(5);
        if (rest.empty()) return home;
        // Refuses names that merely begin like the variable, such as "$HOMES/x".
        if (rest.front() != '/') return std::nullopt;
        // The slash is dropped because joining an absolute path would replace home: "$HOME/Musik"
        // leaves "Musik" to append.
        return home / std::filesystem::path(rest.substr(1));
    }
    if (v.empty() || v.front() != '/') return std::nullopt;
    return std::filesystem::path(v);
}

}  // namespace

std::expected<std::filesystem::path, std::string> home_dir() {
    if (auto p = absolute_env("HOME")) return *p;
    return std::unexpected(std::string(kNoHome));
}

std::expected<std::filesystem::path, std::string> user_data_dir() { return base_dir("XDG_DATA_HOME", ".local/share"); }

std::expected<std::filesystem::path, std::string> user_cache_dir() { return base_dir("XDG_CACHE_HOME", ".cache"); }

std::expected<std::filesystem::path, std::string> user_config_dir() { return base_dir("XDG_CONFIG_HOME", ".config"); }

namespace {

std::expected<std::filesystem::path, std::string> user_dir(std::string_view key, std::string_view fallback) {
    auto home = home_dir();
    if (!home) return home;
    auto config = user_config_dir();
    if (config) {
        std::ifstream in(*config / "user-dirs.dirs");
        std::string line;
        // The first line with a usable value wins. A missing file yields no lines and leads to the
        // fallback, as does a malformed value.
        while (std::getline(in, line))
            if (auto p = user_dirs_value(line, key, *home)) return *p;
    }
    return *home / std::filesystem::path(fallback);
}

}  // namespace

std::expected<std::filesystem::path, std::string> desktop_dir() { return user_dir("XDG_DESKTOP_DIR", "Desktop"); }

std::expected<std::filesystem::path, std::string> music_dir() { return user_dir("XDG_MUSIC_DIR", "Music"); }

std::expected<std::filesystem::path, std::string> app_data_dir(std::string_view identifier) {
    auto base = user_data_dir();
    if (!base) return base;
    // The identifier must be relative; an absolute one would replace the base folder.
    return *base / std::filesystem::path(identifier);
}

}  // namespace lumarko::platform
