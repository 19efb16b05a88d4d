// The asset scope: the home folder and the mount roots, compared after links are resolved.
#include "platform/asset_scope.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/paths.h"

namespace lumarko::platform {

namespace {

std::string user_name() {
    if (const char* u = std::getenv("USER"); u && *u) return u;
    if (const passwd* pw = getpwuid(getuid())) return pw->pw_name;
    return {};
}

// Component-wise, so "/home/u2" never lies below "/home/u".
bool at_or_below(const std::filesystem::path& path, const std::filesystem::path& root) {
    auto [r, p] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    return r == root.end();
}

}  // namespace

std::vector<std::filesystem::path> mount_roots() {
    std::vector<std::filesystem::path> roots{"/mnt"};
    if (std::string user = user_name(); !user.empty()) {
        roots.push_back(std::filesystem::path("/media") / user);
        roots.push_back(std::filesystem::path("/run/media") / user);
    }
    return roots;
}

std::vector<std::filesystem::path> asset_scope_roots() {
    std::vector<std::filesystem::path> roots;
    if (auto home = home_dir()) roots.push_back(*home);
    auto mounts = mount_roots();
    roots.insert(roots.end(), mounts.begin(), mounts.end());
    return roots;
}

bool in_asset_scope(const std::filesystem::path& resolved, std::span<const std::filesystem::path> roots,
                    ScopeRoots root_itself) {
    for (const auto& root : roots) {
        std::error_code ec;
        // Weakly: a root that is missing for now still holds what lies below it, so the media
        // server answers a file on an unplugged drive with "not found".
        auto real_root = std::filesystem::weakly_canonical(root, ec);
        if (ec) continue;
        // A trailing separator would leave an empty last component that no path matches.
        if (!real_root.has_filename() && real_root.has_relative_path()) real_root = real_root.parent_path();
        if (!at_or_below(resolved, real_root)) continue;
        if (root_itself == ScopeRoots::included || resolved != real_root) return true;
    }
    return false;
}

}  // namespace lumarko::platform
