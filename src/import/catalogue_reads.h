// The import's reads of the catalogue: the stored state of a file, source folders and
// catalogue folders.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/path_key.h"
#include "catalogue/selections.h"
#include "sql/sqlite.h"

namespace lumarko {

struct AssetImportState {
    std::int64_t id = 0;
    std::string asset_uuid;
    std::int64_t file_size = 0;
    std::int64_t modified_at = 0;
    std::optional<std::string> thumb_path;
    std::int64_t thumbnail_version = 0;
    std::optional<std::int64_t> metadata_indexed_at;
    std::int64_t metadata_version = 0;
    std::int64_t video_dimensions_version = 0;
};

// By path key; absent for a new file.
SqlResult<std::optional<AssetImportState>> query_asset_import_state(SqlConnection& db, const PathKey& key);

// The same read with its statement prepared at the first path and kept for the next ones, so
// a batch looks up all its files through one statement. Always used on the same connection.
class AssetImportStateRead {
public:
    SqlResult<std::optional<AssetImportState>> operator()(SqlConnection& db, const PathKey& key);

private:
    Statement statement_;
};

// Recording a just-created folder failed: the folder goes if it is still empty, and the
// answer is the database error's text.
std::string remove_created_folder_error(const std::filesystem::path& folder, const SqlError& error);
SqlResult<std::int64_t> query_root_id_by_path(SqlConnection& db, std::string_view path);
SqlResult<std::string> query_root_path_by_id(SqlConnection& db, std::int64_t id);
SqlResult<bool> query_root_is_nested(SqlConnection& db, const PathKey& folder);

// The folder itself and every catalogue folder below it.
SqlResult<std::int64_t> count_catalog_folders_under(SqlConnection& db, const PathKey& folder);

// Ids of the rows that are the folder or lie below it (trailing "/" of a path ignored).
std::vector<std::int64_t> collect_asset_ids_under_folder(const std::vector<AssetPathRow>& rows, const PathKey& folder);

// Whether a move's target, or a "keep both" candidate name, is a catalogued path already.
SqlResult<bool> query_move_target_cataloged(SqlConnection& db, const PathKey& path);
SqlResult<bool> query_keep_both_target_cataloged(SqlConnection& db, const PathKey& path);

}  // namespace lumarko
