// Reaching a file below a source root the way the import walk does: the root opened as given
// (a root that is itself a link is followed), every folder below it opened without following a
// link, so that what is checked is the folder the operation then acts in.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/process.h"

namespace lumarko::platform {

enum class BeneathFailure {
    link,         // a link on the way below the root, or the place itself is one
    system_root,  // the root leads to "/", or is a link that leads to a system folder
    unreachable,  // a folder on the way is missing or cannot be opened (err says why)
};
struct BeneathError {
    BeneathFailure kind;
    int err = 0;
};

// A folder reached through real folders and the name of the place in it.
struct PlaceBeneath {
    Fd folder;
    std::string name;
    // A path that reaches the checked folder through its descriptor, for calls that take paths;
    // valid while this lives.
    std::string through() const;
    std::string folder_through() const;
};

// A path that reaches an open folder through its descriptor ("/proc/self/fd/<n>"), for calls that
// take paths; valid while the descriptor is open.
std::string folder_through(const Fd& folder);

// The folder `folder` itself, reached from `root`; without a root the walk starts at "/" and no
// link at all is followed.
std::expected<Fd, BeneathError> reach_folder_beneath(const std::optional<std::filesystem::path>& root,
                                                     const std::filesystem::path& folder);
// The folder holding `path` and its name there; a place that exists must be no link.
std::expected<PlaceBeneath, BeneathError> reach_beneath(const std::optional<std::filesystem::path>& root,
                                                        const std::filesystem::path& path);

}  // namespace lumarko::platform
