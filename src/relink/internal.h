// What both file searches share: reading a file's facts and telling attached volumes from
// detached ones.
#pragma once

#include <cerrno>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "relink/relink.h"

namespace lumarko::relink_detail {

// The facts of a path, links followed; `error` is the errno of a failed stat, else 0.
struct FileFacts {
    int error = 0;
    bool is_folder = false;
    bool is_regular = false;
    std::int64_t size = 0;
};
FileFacts read_file_facts(const std::string& path);

// "Not found": the path or one of its folders does not exist.
constexpr bool is_not_found(int error) { return error == ENOENT || error == ENOTDIR; }

// The volume test of one search: each volume root is tested once and the mount table is read
// at most once.
class VolumeCheck {
public:
    explicit VolumeCheck(const VolumeParents& parents);
    // False when the folder lies on a volume below one of the parents that is not attached.
    bool folder_attached(std::string_view folder);

private:
    bool root_attached(const std::string& root);

    std::vector<std::string> parents_;
    std::map<std::string, bool, std::less<>> roots_;
    std::optional<std::set<std::string>> mount_points_;
};

// The folder part of a slash path ("/" for "/a"); none when the path has no "/".
std::optional<std::string_view> parent_folder(std::string_view path);

}  // namespace lumarko::relink_detail
