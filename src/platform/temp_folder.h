// The program's own temporary folder, private to the user (0700), for files that must never be
// readable by others while they exist: cut audio, extracted covers, video frames.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace lumarko::platform {

// "<temporary folder>/lumarko-<uid>" (the temporary folder from $TMPDIR, else /tmp), made 0700
// when missing. A folder of that name that is a link, not ours or open to others is never used:
// then the process makes one of its own with a random name and keeps it.
std::expected<std::filesystem::path, std::string> private_temp_folder();

// A new folder "<prefix><uuid>" inside this process's own folder of the private folder, 0700;
// the caller removes it. A process that is killed leaves it to sweep_stale_temp_folders.
std::expected<std::filesystem::path, std::string> make_private_temp_subfolder(std::string_view prefix);

// The lock file this process holds while it lives, made with its run folder when missing. What
// the process leaves in places other processes look at names it as the owner.
std::expected<std::string, std::string> own_run_lock();

enum class RunOwner { alive, gone, unknown };
// Whether the process that took the lock file `lock_path` (as own_run_lock answered it) still
// runs: gone once the file is unlocked or missing, alive while it is held or cannot be read;
// unknown for a text that names no run lock.
RunOwner run_lock_owner(std::string_view lock_path);

// Whether another process holds a run lock in the private folder (or may: unreadable counts).
bool other_run_lock_held();

// A normal end: this process's run folder and lock file go (a killed one leaves them to
// sweep_stale_temp_folders).
void remove_own_run_folder();

// Removes the folders of the private folder whose process has ended without removing them
// (killed), with everything in them; the folders of running processes stay. At start-up.
void sweep_stale_temp_folders();

}  // namespace lumarko::platform
