// The per-user data folder and the one-time registration of the application state.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace lumarko {

class App;

// $XDG_DATA_HOME/de.tovi.lumarko (not created here).
std::expected<std::filesystem::path, std::string> resolve_data_dir();
// Creates the folders, opens and migrates the catalogue, registers the state.
std::expected<void, std::string> initialize_app_state(App& app);
// The work of the command: once per process under the initialisation lock.
std::expected<void, std::string> initialize_app(App& app);

inline constexpr const char* kDataSubfolders[] = {"thumbnails", "previews", "catalog-caches", "backups"};

}  // namespace lumarko
