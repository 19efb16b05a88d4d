// Pieces of the uninstaller shared by its files (and its tests): the plan slot, the plan
// builder with its program file handed in, the folders that are never moved, and the helper
// with adjustable waits.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/progress.h"
#include "uninstall/uninstall.h"

namespace lumarko::uninstall {

// The latest preview. Rule: replaced only by a successful plan build, emptied only once the
// helper has started; the execution holds the lock until the program has ended.
// The latest preview of the context's program.
PoisonLock<std::optional<Plan>>& plan_slot(JobContext& context);

// The plan for the program file `executable` (the running one in uninstall_plan); not stored.
std::expected<Plan, std::string> build_plan(bool catalogs, bool affinity,
                                            const std::vector<std::filesystem::path>& extra_catalogs,
                                            const std::filesystem::path& executable);

// The user's base folders ($HOME, ~/.local, ~/.local/bin, ~/bin, data, cache, config, Desktop),
// each as given and, where it differs, resolved.
std::vector<std::filesystem::path> base_folders();
// "/", a path in a system folder outside $HOME, or a base folder or one that holds one; the
// path is judged as written and with its parent's links resolved.
bool is_protected_target(const std::filesystem::path& path);
// `inner` is `outer` or lies inside it, component by component.
bool is_same_or_inside(const std::filesystem::path& inner, const std::filesystem::path& outer);

struct HelperTiming {
    std::chrono::milliseconds wait_for_program{30000};
    std::chrono::milliseconds settle{1200};  // lets the ended program's files go
};
// The internal uninstall mode on the whole argument list (program path first).
bool run_uninstall_helper(const std::vector<std::string>& args, const UninstallMessageBox& show,
                          const HelperTiming& timing);

}  // namespace lumarko::uninstall
