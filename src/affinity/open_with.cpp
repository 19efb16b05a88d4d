// Opening catalogued assets in a program of the user's choice, one argument per file, and the
// programs the desktop offers for their types.
#include <algorithm>

#include "affinity/affinity.h"
#include "catalogue/catalogue.h"
#include "file_ops/file_ops.h"
#include "sql/sqlite.h"
#include "folder_watch/folder_watch.h"
#include "platform/desktop_apps.h"
#include "platform/open.h"

namespace lumarko {

namespace {

// The stored paths of the assets, each id once in the given order.
std::expected<std::vector<std::string>, std::string> asset_files(const std::filesystem::path& catalog_file,
                                                                 const std::vector<std::int64_t>& ids) {
    std::vector<std::string> files;
    auto db = open_catalog_connection(catalog_file);
    if (!db) return std::unexpected(db.error());
    std::vector<std::int64_t> seen;
    for (std::int64_t id : ids) {
        if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
        seen.push_back(id);
        auto path = query_asset_path_row(*db, id);
        if (!path) return std::unexpected(sql_error_text(path.error()));
        // A program is handed only files the import would reach: none through a link below its root.
        if (auto reached = reach_catalog_file(*db, *path); !reached && reached.error().kind == ReachEnd::refused)
            return std::unexpected(std::move(reached.error().text));
        files.push_back(std::move(*path));
    }
    return files;
}

}  // namespace

std::expected<void, std::string> open_assets_with(const std::filesystem::path& catalog_file,
                                                  const std::vector<std::int64_t>& ids,
                                                  std::optional<bool> watch_outputs, const std::string& app_name) {
    auto files = asset_files(catalog_file, ids);
    if (!files) return std::unexpected(files.error());
    if (auto mode = edit_watch_mode_for_app(app_name, watch_outputs); !mode) return mode;
    return platform::launch_app_with_files(*files, app_name);
}

std::expected<std::vector<OpenWithApp>, std::string> open_with_apps(const std::filesystem::path& catalog_file,
                                                                    const std::vector<std::int64_t>& ids) {
    auto files = asset_files(catalog_file, ids);
    if (!files) return std::unexpected(files.error());
    std::vector<OpenWithApp> apps;
    for (platform::DesktopApp& a : platform::desktop_apps_for_files(*files))
        apps.push_back({std::move(a.id), std::move(a.name), a.is_default});
    return apps;
}

}  // namespace lumarko
