// Making one asset's thumbnail again on request, and reading a thumbnail as a data URL.
#include <fstream>
#include <iterator>

#include "base/text.h"
#include "catalogue/catalogue.h"
#include "thumbnails/catalogue_reads.h"
#include "thumbnails/internal.h"

namespace lumarko {

using namespace thumbnails_detail;
namespace fs = std::filesystem;

namespace {

// The render half: the picture goes to a temporary file in the thumbnails folder, and its
// hashes are taken from it, before any row changes.
Previewed<RenderedThumbnail> render_ahead(SqlConnection& db, const CatalogPaths& paths, const fs::path& source) {
    auto dirs = ensure_catalog_cache_dirs(paths, db);
    if (!dirs) return preview_failure(PreviewFailure::lasting, dirs.error());
    RenderedThumbnail out;
    // A fresh name keeps two renders of the same asset apart, and the thumbnails folder itself is
    // used so that the later rename stays within one folder. The name is set before rendering, so
    // the destructor also removes a half-written file.
    out.file = dirs->first / (".refresh-" + new_uuid_v4() + ".jpg");
    auto rendered = render_preview_jpeg_checked(source, out.file, kThumbnailEdge, kThumbnailQuality, nullptr);
    if (!rendered) return std::unexpected(rendered.error());
    out.width = rendered->first;
    out.height = rendered->second;
    out.hashes = compute_visual_hashes(out.file);
    return out;
}

// regenerate_asset_thumbnail with the kind of a render failure; other failures are lasting.
Previewed<RegeneratedThumbnail> regenerate(SqlConnection& db, const CatalogPaths& paths, std::int64_t asset_id,
                                           const fs::path& source, const std::optional<fs::path>& old_thumb_path) {
    // Rendering comes first because it is the step a bad source breaks: until it succeeds, the old
    // picture, the asset's row and its hashes stay untouched.
    auto rendered = render_ahead(db, paths, source);
    if (!rendered) return std::unexpected(rendered.error());
    auto made = install_rendered_thumbnail(db, paths, asset_id, source, old_thumb_path, *rendered);
    if (!made) return preview_failure(PreviewFailure::lasting, made.error());
    // The hashes describe the thumbnail; the old ones would keep matching the old picture.
    auto saved = save_asset_analysis(db, asset_id, rendered->hashes);
    if (!saved) return preview_failure(PreviewFailure::lasting, saved.error());
    return std::move(*made);
}

}  // namespace

// Owns the temporary file for as long as `file` is set; install_rendered_thumbnail clears it after
// the rename. A result that is dropped without being installed therefore leaves nothing behind.
RenderedThumbnail::~RenderedThumbnail() {
    if (file.empty()) return;
    std::error_code ec;
    fs::remove(file, ec);
}

// Lets a caller do the slow half first and pass the result to install_rendered_thumbnail later.
std::expected<RenderedThumbnail, std::string> render_thumbnail_ahead(SqlConnection& db, const CatalogPaths& paths,
                                                                     const fs::path& source) {
    return text_only(render_ahead(db, paths, source));
}

// Settles the asset's identity, removes its old cache files, moves the rendered file to its final
// name and only then updates the row, so the row never names a file that is not yet there. If a
// step before the rename fails, `rendered` still owns its temporary file.
std::expected<RegeneratedThumbnail, std::string> install_rendered_thumbnail(
    SqlConnection& db, const CatalogPaths& paths, std::int64_t asset_id, const fs::path& source,
    const std::optional<fs::path>& old_thumb_path, RenderedThumbnail& rendered) {
    auto dirs = ensure_catalog_cache_dirs(paths, db);
    if (!dirs) return std::unexpected(dirs.error());
    auto stored = query_asset_identity(db, asset_id);
    // Only a real database error stops here; a missing row goes on with an empty identity, like
    // one that was never set.
    if (!stored && !stored.error().is_no_row()) return std::unexpected(sql_error_text(stored.error()));
    std::string uuid = stored ? stored->asset_uuid : std::string();
    // An identity that is no plain file name would put files outside the cache folder.
    if (!is_safe_cache_key(uuid)) {
        // An empty identity is filled only while the row still has none, so one written in the
        // meantime is not replaced. A non-empty but unusable one has to be overwritten, hence the
        // statement without that condition.
        const bool was_empty = uuid.empty();
        uuid = new_uuid_v4();
        auto set = db.execute(was_empty ? "UPDATE assets SET asset_uuid=?1 WHERE id=?2 AND (asset_uuid IS NULL OR asset_uuid='')"
                                        : "UPDATE assets SET asset_uuid=?1 WHERE id=?2",
                              sql_params(uuid, asset_id));
        if (!set) return std::unexpected(sql_error_text(set.error()));
    }

    const fs::path final_path = dirs->first / (uuid + ".jpg");
    // Must run before the rename: it is given the same uuid that names the new file, and the old
    // path may be that very name, so afterwards it could delete the new picture.
    delete_asset_cache_files(dirs->first, dirs->second, asset_id, uuid, old_thumb_path);
    std::error_code ec;
    fs::rename(rendered.file, final_path, ec);
    if (ec) return std::unexpected(system_error_text(ec.value()));
    // The file now lives under its final name; clearing the path ends the ownership of the
    // temporary one.
    rendered.file.clear();
    if (auto row = install_thumbnail(db, asset_id, rendered.width, rendered.height, final_path, source); !row)
        return std::unexpected(sql_error_text(row.error()));
    return RegeneratedThumbnail{rendered.width, rendered.height, final_path};
}

// Records the picture in the asset's row and then forgets a remembered failure, since the asset
// has a thumbnail again. The version is derived from the source path, not from the thumbnail's.
SqlResult<void> install_thumbnail(SqlConnection& db, std::int64_t asset_id, std::uint32_t width, std::uint32_t height,
                                  const fs::path& thumb_path, const fs::path& source) {
    auto row = db.execute("UPDATE assets SET width=?1, height=?2, thumb_path=?3, thumbnail_version=?4 WHERE id=?5",
                          sql_params(static_cast<std::int64_t>(width), static_cast<std::int64_t>(height),
                                     thumb_path.string(), static_cast<std::int64_t>(thumbnail_version_for_path(source)),
                                     asset_id));
    if (!row) return std::unexpected(row.error());
    auto cleared = db.execute("DELETE FROM thumbnail_failures WHERE asset_id=?1", sql_params(asset_id));
    if (!cleared) return std::unexpected(cleared.error());
    return {};
}

std::expected<RegeneratedThumbnail, std::string> regenerate_asset_thumbnail(
    SqlConnection& db, const CatalogPaths& paths, std::int64_t asset_id, const fs::path& source,
    const std::optional<fs::path>& old_thumb_path) {
    return text_only(regenerate(db, paths, asset_id, source, old_thumb_path));
}

// Opens its own connection, looks up the source and old thumbnail of the asset and runs
// `regenerate`, whose failure kind is needed below to tell a missing cover from a real failure.
std::expected<void, std::string> refresh_asset_preview(const CatalogPaths& paths, std::int64_t asset_id) {
    auto db = open_catalog_connection(paths.catalog_file);
    if (!db) return std::unexpected(db.error());
    auto row = query_asset_paths_for_thumbnail_refresh(*db, asset_id);
    if (!row) return std::unexpected(row.error());
    const auto& [path, thumb] = *row;
    std::optional<fs::path> old_thumb;
    // An empty path in the row means the same as none.
    if (thumb && !thumb->empty()) old_thumb = fs::path(*thumb);
    auto made = regenerate(*db, paths, asset_id, path, old_thumb);
    if (made) return {};
    // An audio file without cover simply keeps what it had; it is no failure to remember.
    if (is_missing_cover_error(path, made.error().kind)) {
        auto cleared = db->execute("DELETE FROM thumbnail_failures WHERE asset_id=?1", sql_params(asset_id));
        if (!cleared) return std::unexpected(sql_error_text(cleared.error()));
        return {};
    }
    return std::unexpected(std::move(made.error().text));
}

// An empty optional means there is no picture to show: no row, no path, a path outside the cache
// or an unreadable file. Errors are kept for the database itself.
std::expected<std::optional<std::string>, std::string> load_thumbnail_data(const CatalogPaths& paths,
                                                                           std::int64_t asset_id) {
    auto db = open_catalog_connection(paths.catalog_file);
    if (!db) return std::unexpected(db.error());
    auto thumb = query_asset_thumb_path(*db, asset_id);
    if (!thumb) {
        if (thumb.error().is_no_row()) return std::optional<std::string>{};
        return std::unexpected(sql_error_text(thumb.error()));
    }
    if (!*thumb || (*thumb)->empty()) return std::optional<std::string>{};
    // A catalogue may name any file; only the program's own cached pictures are handed out.
    if (!is_cache_file_path(paths.cache_root, **thumb)) return std::optional<std::string>{};
    std::ifstream in(**thumb, std::ios::binary);
    if (!in) return std::optional<std::string>{};
    std::string bytes{std::istreambuf_iterator<char>(in), {}};
    // A read error partway would leave a truncated picture, so nothing is returned instead.
    if (in.bad()) return std::optional<std::string>{};
    // The type is fixed because the renderer writes its thumbnails as JPEG.
    return std::optional<std::string>("data:image/jpeg;base64," + encode_base64(bytes));
}

}  // namespace lumarko
