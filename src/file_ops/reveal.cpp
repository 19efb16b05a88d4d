// Showing an asset's file or the saved catalogue file in the file manager.
#include "file_ops/file_ops.h"

#include "platform/open.h"

namespace lumarko {

// Both reveal functions open the catalogue just long enough to look up one path, and the inner
// block ends the connection's life before the file manager is asked to select that path. A failed
// open or lookup returns its error early, so the file manager is not called.
std::expected<void, std::string> reveal_asset_file(const std::filesystem::path& catalog, std::int64_t asset_id) {
    std::string path;
    {
        auto db = LK_TRY(open_catalog_connection(catalog));
        path = LK_TRY(query_asset_path_row(db, asset_id));
    }
    return platform::select_file_in_file_manager(path);
}

std::expected<void, std::string> reveal_saved_catalog(const std::filesystem::path& catalog) {
    std::optional<std::string> saved;
    {
        auto db = LK_TRY(open_catalog_connection(catalog));
        saved = LK_TRY(get_catalog_meta(db, "saved_path"));
    }
    // The entry is optional: without one there is no path to show, so the caller gets this text.
    if (!saved) return std::unexpected(std::string("Der aktuelle Katalog wurde noch nicht extern gespeichert"));
    return platform::select_file_in_file_manager(*saved);
}

std::expected<void, std::string> copy_asset_file(const std::filesystem::path& catalog, std::int64_t asset_id) {
    auto db = LK_TRY(open_catalog_connection(catalog));
    LK_TRY(query_asset_path_row(db, asset_id));
    return std::unexpected(std::string("Dateien kopieren wird unter Linux noch nicht unterstützt."));
}

}  // namespace lumarko
