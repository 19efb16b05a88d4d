// The desktop trash of the freedesktop layout: the home trash below the user's data folder, and
// a trash at the top of every other device.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/beneath.h"

namespace lumarko::platform {

// Moves a file into the trash of its own device (never copied across devices), with its
// ".trashinfo" written first; answers where the file lies now.
std::expected<std::filesystem::path, std::string> move_to_trash(const std::filesystem::path& file);
// The same for a file reached below its root: the rename takes it from the folder checked on the
// way, `file` (an absolute path) is where it lies for the trash's note.
std::expected<std::filesystem::path, std::string> move_to_trash(const PlaceBeneath& source,
                                                                const std::filesystem::path& file);

// Renames a trashed file back to `original`; nothing there may be replaced.
std::expected<void, std::string> move_out_of_trash(const std::filesystem::path& trashed,
                                                   const std::filesystem::path& original);
// The same, and then deletes its ".trashinfo".
std::expected<void, std::string> restore_from_trash(const std::filesystem::path& trashed,
                                                    const std::filesystem::path& original);

// Deletes the ".trashinfo" of a file in a trash's "files" folder; true when none is left.
bool remove_trash_info(const std::filesystem::path& trashed);

// What the trash of a path's device holds for a file that lay at `original`.
struct TrashedCopies {
    std::vector<std::filesystem::path> files;         // newest deletion first
    // ".trashinfo" files whose file is not in "files": those of `original`, and those of its
    // trash names that a crash left without their text
    std::vector<std::filesystem::path> orphan_infos;
};
// Reads each trash's "info" folder once and answers from what it read; for the settling of
// operations a crash interrupted, not for a trash that changes meanwhile.
class TrashIndex {
public:
    TrashedCopies find(const std::filesystem::path& original);

private:
    struct Entry {
        std::string original;
        std::string deleted_at;
        std::filesystem::path info;
        std::filesystem::path file;
        bool file_present = false;
    };
    const std::vector<Entry>& entries_of(const std::filesystem::path& trash, const std::filesystem::path& base);
    std::map<std::filesystem::path, std::vector<Entry>> read_;
};

// True when the path lies in the "files" folder of a trash of this user: the home trash,
// "$topdir/.Trash/$uid" below a real sticky ".Trash", or "$topdir/.Trash-$uid"; a trash at the
// top of a device must be a real folder of the user that nobody else may write, and no name
// below "files" may be a link. A trash that is not there at all is judged by the path alone.
bool lies_in_trash_files(std::string_view path);

// The original path the trash's own note gives for a file directly in the "files" folder of a
// trash lies_in_trash_files accepts; none without a readable note.
std::optional<std::string> noted_original_of(std::string_view trashed);

}  // namespace lumarko::platform
