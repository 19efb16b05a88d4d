// The application state, registered once by initialize_app and shared by every command.
#pragma once

#include <filesystem>

namespace lumarko {

struct AppState {
    // Paths of the data folder; they never change after registration.
    std::filesystem::path data_dir;
    std::filesystem::path catalog_path;
    std::filesystem::path catalog_caches_dir;
    std::filesystem::path backups_dir;
    std::filesystem::path sonolink_sync_path;
};

}  // namespace lumarko
