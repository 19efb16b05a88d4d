// The per-user data folder and the one-time registration of the application state.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace lumarko {

class App;
struct CatalogPaths;

// $XDG_DATA_HOME/de.tovi.lumarko (not created here).
std::expected<std::filesystem::path, std::string> resolve_data_dir();
// Finishes or reverses what a killed file operation left in the catalogue's journal; at the
// start and whenever another file becomes the active catalogue.
void settle_catalog_file_journal(const CatalogPaths& paths);
// Creates the folders, opens and migrates the catalogue, settles its journal, registers the state.
std::expected<void, std::string> initialize_app_state(App& app);
// The work of the command: once per process under the initialisation lock.
std::expected<void, std::string> initialize_app(App& app);

inline constexpr const char* kDataSubfolders[] = {"thumbnails", "previews", "catalog-caches", "backups"};

}  // namespace lumarko
