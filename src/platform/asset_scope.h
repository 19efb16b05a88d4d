// The folders whose files the web view may show and stream: the home folder, the mount roots
// and the folders added at run time (the source roots). The asset:// scheme, the UI bridge and
// the media server all judge requests by these rules.
#pragma once

#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "base/path_key.h"

namespace lumarko::platform {

// Where removable and network drives appear: /mnt and, for a known login name ($USER, else
// the password database), /media/<user> and /run/media/<user>.
std::vector<std::filesystem::path> mount_roots();

// The home folder (when $HOME is usable) followed by the mount roots, as written.
std::vector<std::filesystem::path> asset_scope_roots();

// "/" and the system's own folders (/etc, /usr, /proc, /root, /run but for /run/media, …) and
// everything below them: never a source root, or the media server would serve the system's files.
bool is_system_folder(const std::filesystem::path& folder);

// The folders added at run time, each holding itself and everything below it. One list for the
// process behind one lock; every check reads it as it stands then. Only absolute paths without
// a NUL that are no system folder are kept, and a folder whose link now leads to a system folder
// holds nothing.
void allow_scope_folder(const PathKey& folder);
void forget_scope_folder(const PathKey& folder);
// Replaces the whole list (the roots of a catalogue that has just become active).
void set_scope_folders(std::span<const std::string> folders);
std::vector<std::filesystem::path> scope_folders();

// The fixed roots followed by the folders added at run time, as they stand now; an added folder
// that resolves to a system folder (a link re-pointed at "/") is left out.
std::vector<std::filesystem::path> current_scope_roots();

// Whether a root itself counts as lying in the scope.
enum class ScopeRoots { included, excluded };

// Whether an already resolved path lies at or below one of the roots. Each root is compared in
// its canonical form, so a linked /mnt or home folder holds the files its link leads to; a root
// that cannot be resolved holds nothing.
bool in_asset_scope(const std::filesystem::path& resolved, std::span<const std::filesystem::path> roots,
                    ScopeRoots root_itself = ScopeRoots::included);

}  // namespace lumarko::platform
