// The program's own temporary folder, private to the user (0700), for files that must never be
// readable by others while they exist: cut audio, extracted covers, video frames; and the run
// locks by which the processes of one catalogue know of each other.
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

// A normal end: this process's run folder goes and its run lock is let go, its file left for the
// next start's sweep_stale_run_locks (a killed one leaves both to the sweeps).
void remove_own_run_folder();

// Removes the folders of the private folder whose process has ended without removing them
// (killed), with everything in them; the folders of running processes stay. At start-up.
void sweep_stale_temp_folders();

// Run locks live beside the catalogue they guard, in "<data folder>/running" (0700), so that every
// process of one catalogue sees every other whatever its temporary folder. This process takes
// its own there (and gives up one it held in another data folder).
std::expected<void, std::string> use_run_locks_in(const std::filesystem::path& data_folder);

// The lock file this process holds while it lives, made anew (under the same name) where a
// cleaner took it. What the process leaves in places other processes look at names it as the
// owner. An error before use_run_locks_in.
std::expected<std::string, std::string> own_run_lock();

enum class RunOwner { alive, gone, unknown };
// Whether the process that took the lock file `lock_path` (as own_run_lock answered it) still
// runs: alive while the file is held or cannot be read, gone once it is free; unknown where it is
// missing (swept after its process ended, or taken by a cleaner) and for a text that names no
// run lock.
RunOwner run_lock_owner(std::string_view lock_path);

// Whether another process works on this process's data folder (or may: unreadable counts). It
// holds the folder's own lock, which no cleaner takes from it, or a lock file there.
bool other_run_lock_held();

// Removes the lock files of the data folder's processes that have ended. At start-up, once the
// file journal is settled: a batch whose owner's file went is then unknown.
void sweep_stale_run_locks();

}  // namespace lumarko::platform
