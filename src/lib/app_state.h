// The application state, registered once by initialize_app and shared by every command.
#pragma once

#include <filesystem>

namespace lumarko {

struct AppState {
    std::filesystem::path data_dir;
    std::filesystem::path catalog_path;
};

}  // namespace lumarko
