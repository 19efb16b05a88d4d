// The asset scope: the home folder, the mount roots and the folders added at run time, compared
// after links are resolved.
#include "platform/asset_scope.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/paths.h"

namespace lumarko::platform {

namespace {

// Two sets of roots make up the scope: fixed ones, worked out anew on each call from the home
// folder and the login name, and a run-time list of folders behind a lock. Folders are screened
// when they enter the list, and current_scope_roots screens them again after resolving links,
// since a link can be re-pointed later. The final check, in_asset_scope, resolves only the roots,
// so its caller must hand it a path that is already resolved.
std::string user_name() {
    if (const char* u = std::getenv("USER"); u && *u) return u;
    if (const passwd* pw = getpwuid(getuid())) return pw->pw_name;
    return {};
}

// The NUL test matters because file calls taking C strings stop at the first NUL and would act on
// a shorter path than the one judged here.
bool usable_folder_entry(const PathKey& folder) {
    return folder.is_absolute() && folder.text().find('\0') == std::string::npos && !is_system_folder(folder.path());
}

constexpr std::string_view kSystemFolders[] = {"/bin", "/boot", "/dev",  "/etc",  "/lib", "/lib32", "/lib64", "/libx32",
                                               "/proc", "/root", "/run", "/sbin", "/sys", "/usr",  "/var",  "/lost+found"};

// The run-time list; changed and copied only under its lock, never held during a file check.
std::mutex added_mutex;
std::vector<PathKey> added_folders;

}  // namespace

void allow_scope_folder(const PathKey& folder) {
    if (!usable_folder_entry(folder)) return;
    std::lock_guard lock(added_mutex);
    if (std::find(added_folders.begin(), added_folders.end(), folder) == added_folders.end())
        added_folders.push_back(folder);
}

void forget_scope_folder(const PathKey& folder) {
    std::lock_guard lock(added_mutex);
    std::erase(added_folders, folder);
}

void set_scope_folders(std::span<const std::string> folders) {
    std::vector<PathKey> next;
    // The new list is built before the lock is taken, so readers see the old list or the new one,
    // never a mixture. Unusable and repeated entries are dropped silently, and an empty span
    // clears the list.
    for (const auto& f : folders) {
        PathKey p(f);
        if (usable_folder_entry(p) && std::find(next.begin(), next.end(), p) == next.end()) next.push_back(std::move(p));
    }
    std::lock_guard lock(added_mutex);
    added_folders = std::move(next);
}

std::vector<std::filesystem::path> scope_folders() {
    std::lock_guard lock(added_mutex);
    std::vector<std::filesystem::path> out;
    out.reserve(added_folders.size());
    for (const PathKey& f : added_folders) out.push_back(f.path());
    return out;
}

bool is_system_folder(const std::filesystem::path& folder) {
    const PathKey key = PathKey::of(folder);
    if (!key.is_absolute() || key.text() == "/") return true;  // "/" itself
    // Removable drives appear below /run/media/<user>.
    const PathKey media("/run/media");
    // Must come before the table, which holds /run: /run/media/anna leaves here as allowed, while
    // /run/media itself falls through and is refused as part of /run.
    if (key.is_within(media) && key != media) return false;
    for (std::string_view system : kSystemFolders)
        if (key.is_within(PathKey(system))) return true;
    return false;
}

std::vector<std::filesystem::path> current_scope_roots() {
    auto roots = asset_scope_roots();
    for (auto& folder : scope_folders()) {
        std::error_code ec;
        const auto real = std::filesystem::weakly_canonical(folder, ec);
        if (!ec && is_system_folder(real)) continue;
        roots.push_back(std::move(folder));
    }
    return roots;
}

std::vector<std::filesystem::path> mount_roots() {
    std::vector<std::filesystem::path> roots{"/mnt"};
    // With an empty name the joined paths would be /media/ and /run/media/, which would take in
    // the mounts of every user.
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
        const PathKey root_key = PathKey::of(real_root), key = PathKey::of(resolved);
        if (!key.is_within(root_key)) continue;
        // An excluded root does not end the search: with the roots /mnt/fotos and /mnt, the path
        // /mnt/fotos is passed over at its own root but still counts as lying below /mnt.
        if (root_itself == ScopeRoots::included || key != root_key) return true;
    }
    return false;
}

}  // namespace lumarko::platform
