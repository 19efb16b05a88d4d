// The folders the uninstaller never moves: the root, the system folders outside $HOME, and the
// user's base folders together with every folder that holds one of them.
#include <algorithm>
#include <array>

#include "platform/paths.h"
#include "uninstall/internal.h"

namespace lumarko::uninstall {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 7> kSystemFolders = {"bin", "boot", "etc", "opt", "sbin", "usr", "var"};

fs::path normal_absolute(const fs::path& p) {
    std::error_code ec;
    fs::path a = p.is_absolute() ? p : fs::absolute(p, ec);
    a = a.lexically_normal();
    if (a.has_relative_path() && a.filename().empty()) a = a.parent_path();  // "x/" names x
    return a;
}

// The path with the links of its parent resolved: what a rename of it would really move.
fs::path resolved_form(const fs::path& p) {
    std::error_code ec;
    if (!p.has_relative_path()) return p;
    fs::path parent = fs::weakly_canonical(p.parent_path(), ec);
    return ec ? p : parent / p.filename();
}

bool in_system_folder(const fs::path& p) {
    auto it = p.begin();
    if (it == p.end() || ++it == p.end()) return false;
    const std::string first = it->string();
    return first.starts_with("lib") ||
           std::find(kSystemFolders.begin(), kSystemFolders.end(), first) != kSystemFolders.end();
}

}  // namespace

bool is_same_or_inside(const fs::path& inner, const fs::path& outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty()) continue;  // the empty last element of "a/"
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

std::vector<fs::path> base_folders() {
    std::vector<fs::path> out;
    auto add = [&](const std::expected<fs::path, std::string>& p) {
        if (!p) return;
        for (const fs::path& form : {normal_absolute(*p), resolved_form(normal_absolute(*p))})
            if (std::find(out.begin(), out.end(), form) == out.end()) out.push_back(form);
    };
    auto home = platform::home_dir();
    add(home);
    if (home) {
        add(*home / ".local");
        add(*home / ".local" / "bin");
        add(*home / "bin");
    }
    add(platform::user_data_dir());
    add(platform::user_cache_dir());
    add(platform::user_config_dir());
    add(platform::desktop_dir());
    return out;
}

bool is_protected_target(const fs::path& path) {
    const fs::path lexical = normal_absolute(path);
    const std::vector<fs::path> bases = base_folders();
    std::vector<fs::path> homes;
    if (auto home = platform::home_dir()) homes = {normal_absolute(*home), resolved_form(normal_absolute(*home))};
    for (const fs::path& p : {lexical, resolved_form(lexical)}) {
        if (!p.has_relative_path()) return true;  // "/"
        if (in_system_folder(p) &&
            std::none_of(homes.begin(), homes.end(), [&](const fs::path& h) { return is_same_or_inside(p, h); }))
            return true;
        for (const auto& base : bases)
            if (is_same_or_inside(base, p)) return true;
    }
    return false;
}

}  // namespace lumarko::uninstall
