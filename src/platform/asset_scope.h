// The folders whose files the web view may show and stream: the home folder and the mount
// roots. The asset:// scheme and the media server both judge requests by these rules.
#pragma once

#include <filesystem>
#include <span>
#include <vector>

namespace lumarko::platform {

// Where removable and network drives appear: /mnt and, for a known login name ($USER, else
// the password database), /media/<user> and /run/media/<user>.
std::vector<std::filesystem::path> mount_roots();

// The home folder (when $HOME is usable) followed by the mount roots, as written.
std::vector<std::filesystem::path> asset_scope_roots();

// Whether a root itself counts as lying in the scope.
enum class ScopeRoots { included, excluded };

// Whether an already resolved path lies at or below one of the roots. Each root is compared in
// its canonical form, so a linked /mnt or home folder holds the files its link leads to; a root
// that cannot be resolved holds nothing.
bool in_asset_scope(const std::filesystem::path& resolved, std::span<const std::filesystem::path> roots,
                    ScopeRoots root_itself = ScopeRoots::included);

}  // namespace lumarko::platform
