// The viewer's preview of an asset: rendered once per modification time into the previews
// folder, answered as a JPEG data URL.
#include <fmt/format.h>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

#include "base/text.h"
#include "catalogue/catalogue.h"
#include "thumbnails/catalogue_reads.h"
#include "thumbnails/internal.h"

namespace lumarko {

std::expected<std::optional<std::string>, std::string> load_viewer_preview(const CatalogPaths& paths,
                                                                           std::int64_t asset_id) {
    auto db = open_catalog_connection(paths.catalog_file);
    if (!db) return std::unexpected(db.error());
    auto identity = query_asset_preview_identity(*db, asset_id);
    if (!identity) return std::unexpected(sql_error_text(identity.error()));
    if (!*identity) return std::optional<std::string>{};
    auto dirs = ensure_catalog_cache_dirs(paths, *db);
    if (!dirs) return std::unexpected(dirs.error());

    const std::filesystem::path preview =
        dirs->second / (thumbnails_detail::viewer_preview_key((*identity)->asset_uuid, asset_id) + "-" +
                        std::to_string((*identity)->modified_at) + ".jpg");
    std::error_code ec;
    struct stat st {};
    if (::stat(preview.c_str(), &st) != 0) {
        // Rendered under a hidden name of its own and renamed into place, so that concurrent
        // requests and readers only ever see complete files.
        const std::filesystem::path temp = dirs->second / (".viewer-" + new_uuid_v4() + ".jpg");
        auto rendered = render_preview_jpeg((*identity)->path, temp, kViewerPreviewEdge, kViewerPreviewQuality, nullptr);
        if (!rendered) {
            std::filesystem::remove(temp, ec);
            return std::unexpected(rendered.error());
        }
        std::filesystem::rename(temp, preview, ec);
        if (ec) {
            std::error_code ignored;
            std::filesystem::remove(temp, ignored);
            return std::unexpected(thumbnails_detail::system_error_text(ec.value()));
        }
    }

    std::ifstream in(preview, std::ios::binary);
    if (!in) return std::unexpected(thumbnails_detail::system_error_text(errno ? errno : ENOENT));
    std::string bytes{std::istreambuf_iterator<char>(in), {}};
    if (in.bad()) return std::unexpected(thumbnails_detail::system_error_text(EIO));
    return std::optional<std::string>("data:image/jpeg;base64," + encode_base64(bytes));
}

}  // namespace lumarko
