// The uninstaller: the preview of what goes to the trash and what stays, the hand-over to a
// helper copy of the program, and that helper (the internal uninstall mode).
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/shell.h"
#include "uninstall/uninstall_records.h"

namespace lumarko {

class JobContext;

inline constexpr std::string_view kUninstallJobsRunningText =
    "Bitte laufende Hintergrundaufträge vor der Deinstallation abschließen oder abbrechen.";

// The entry's file name is "de.tovi.lumarko", "lumarko" or "de.tovi.lumarko." and more (exact case).
bool is_app_named_entry(const std::filesystem::path& entry);
// The entries of `folder` that is_app_named_entry accepts; none when it cannot be read.
std::vector<std::filesystem::path> collect_app_named_paths(const std::filesystem::path& folder);
// A regular file, not a link, that opens read-only as SQLite and has at least two of the
// tables assets, catalog_meta and collections.
bool is_catalog_database(const std::filesystem::path& path);

// Builds the plan, keeps it as the latest preview (replacing the one before) and answers it.
std::expected<uninstall::Plan, std::string> uninstall_plan(JobContext& context, bool catalogs, bool affinity,
                                                           const std::vector<std::filesystem::path>& extra_catalogs);
// The multi-file dialog for further catalogues; empty when cancelled.
std::expected<std::vector<std::filesystem::path>, std::string> uninstall_select_catalogs(Shell& shell);

// Writes the latest preview's plan and a copy of the program to a new private temporary folder,
// starts that copy in the internal uninstall mode and ends the program through the shell.
// Answers only when something failed; the caller checks the background jobs first.
std::expected<void, std::string> uninstall_execute(JobContext& context, Shell& shell, std::string_view token);

// Moves one path to the trash of its device, never deleting it; protected system and base
// folders are refused.
std::expected<void, std::string> recycle_uninstall_target(const std::filesystem::path& path);

using UninstallMessageBox = std::function<void(std::string_view title, std::string_view text, MessageKind kind)>;
// True when the first argument is "--internal-uninstall": the mode has then run to its end (or
// stopped with a message) and the program ends with 0 without building anything else.
bool run_internal_uninstall(int argc, char** argv, const UninstallMessageBox& show);

}  // namespace lumarko
