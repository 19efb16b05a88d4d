// Preparing the data folder and registering the application state.
#include "app/app_data.h"

#include <fmt/format.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "catalogue/catalogue.h"
#include "app/app.h"
#include "app/app_context.h"
#include "app/app_state.h"
#include "app/source_scope.h"
#include "platform/paths.h"

namespace lumarko {

namespace {

constexpr std::string_view kInitLocked = "App-Initialisierung ist gesperrt.";

// One initialisation at a time per process; a call that ended abnormally while holding it
// breaks it for good, because the state it left behind is unknown.
std::mutex g_init_mutex;
std::atomic<bool> g_init_broken{false};

std::expected<void, std::string> create_folder(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (!ec && !std::filesystem::is_directory(dir, ec))
        ec = std::make_error_code(std::errc::not_a_directory);
    if (ec) return std::unexpected(fmt::format("Ordner {} konnte nicht angelegt werden: {}", dir.string(), ec.message()));
    return {};
}

}  // namespace

std::expected<std::filesystem::path, std::string> resolve_data_dir() { return platform::app_data_dir(kAppIdentifier); }

std::expected<void, std::string> initialize_app_state(App& app) {
    auto data_dir = resolve_data_dir();
    if (!data_dir) return std::unexpected(data_dir.error());
    for (const char* name : kDataSubfolders)
        if (auto r = create_folder(*data_dir / name); !r) return r;

    auto catalog = *data_dir / "catalog.sqlite3";
    remove_catalog_leftovers(catalog, *data_dir / "backups");
    if (auto r = open_and_migrate_catalog(catalog); !r) return r;
    set_scope_from_catalog(catalog);

    auto state = std::make_shared<AppState>();
    state->data_dir = *data_dir;
    state->catalog_path = catalog;
    state->catalog_caches_dir = *data_dir / "catalog-caches";
    state->backups_dir = *data_dir / "backups";
    state->sonolink_sync_path = *data_dir / "sonolink-sync.json";
    app.register_state(std::move(state));
    return {};
}

std::expected<void, std::string> initialize_app(App& app) {
    if (g_init_broken.load()) return std::unexpected(std::string(kInitLocked));
    std::unique_lock lock(g_init_mutex);
    if (g_init_broken.load()) return std::unexpected(std::string(kInitLocked));
    if (app.state()) return {};
    try {
        return initialize_app_state(app);
    } catch (const std::exception& e) {
        g_init_broken = true;
        return std::unexpected(fmt::format("App-Initialisierung fehlgeschlagen: {}", e.what()));
    } catch (...) {
        g_init_broken = true;
        return std::unexpected(std::string("App-Initialisierung fehlgeschlagen"));
    }
}

}  // namespace lumarko
