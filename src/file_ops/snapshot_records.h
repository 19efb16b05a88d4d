// The undo data of removing assets from the catalogue (the asset's row and its collection
// memberships), with its reads and its restore.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "sql/sqlite.h"
#include "base/json/record.h"
#include "base/records/file_move_records.h"

namespace lumarko {

// One row of node_assets.
struct AssetCollectionLink {
    std::int64_t node_id = 0;
    std::int64_t asset_id = 0;
    std::int64_t added_at = 0;
    std::int64_t position = 0;
    bool operator==(const AssetCollectionLink&) const = default;
};
LK_RECORD(AssetCollectionLink, LK_M(node_id), LK_M(asset_id), LK_M(added_at), LK_M(position))

// 33 columns of the asset's row (not the trash, crop, thumbnail-version and video columns) and
// its collection links in ascending node order.
struct AssetCatalogSnapshot {
    std::int64_t id = 0;
    std::string asset_uuid;
    std::optional<std::int64_t> root_id;
    std::string path;
    std::string filename;
    std::string extension;
    std::int64_t file_size = 0;
    std::int64_t modified_at = 0;
    std::optional<std::int64_t> width;
    std::optional<std::int64_t> height;
    std::optional<std::string> thumb_path;
    std::int64_t imported_at = 0;
    std::optional<std::int64_t> captured_at;
    std::int64_t rating = 0;
    std::optional<std::string> camera_make;
    std::optional<std::string> camera_model;
    std::optional<std::string> lens;
    std::optional<std::string> iso;
    std::optional<std::string> aperture;
    std::optional<std::string> shutter;
    std::optional<std::string> focal_length;
    std::optional<double> gps_latitude;
    std::optional<double> gps_longitude;
    std::optional<std::string> gps_area;
    std::optional<std::string> location_name;
    std::optional<std::string> location_address;
    std::optional<std::string> manual_location_name;
    std::optional<std::string> ai_model;
    std::optional<std::string> ai_prompt;
    std::optional<std::string> panorama_sources;
    std::optional<std::string> keywords;
    std::optional<std::int64_t> metadata_indexed_at;
    std::int64_t metadata_version = 0;
    std::vector<AssetCollectionLink> collection_links;
    bool operator==(const AssetCatalogSnapshot&) const = default;
};
LK_RECORD(AssetCatalogSnapshot, LK_M(id), LK_M(asset_uuid), LK_M(root_id), LK_M(path), LK_M(filename),
          LK_M(extension), LK_M(file_size), LK_M(modified_at), LK_M(width), LK_M(height), LK_M(thumb_path),
          LK_M(imported_at), LK_M(captured_at), LK_M(rating), LK_M(camera_make), LK_M(camera_model), LK_M(lens),
          LK_M(iso), LK_M(aperture), LK_M(shutter), LK_M(focal_length), LK_M(gps_latitude), LK_M(gps_longitude),
          LK_M(gps_area), LK_M(location_name), LK_M(location_address), LK_M(manual_location_name), LK_M(ai_model),
          LK_M(ai_prompt), LK_M(panorama_sources), LK_M(keywords), LK_M(metadata_indexed_at),
          LK_M(metadata_version), LK_M(collection_links))

// The snapshot of one asset, taken before its row is deleted; absent when no asset has the id.
SqlResult<std::optional<AssetCatalogSnapshot>> load_asset_snapshot(SqlConnection& db, std::int64_t id);
// The snapshots of the ids that are in the catalogue, in the order given.
SqlResult<std::vector<AssetCatalogSnapshot>> load_asset_snapshots(SqlConnection& db, const std::vector<std::int64_t>& ids);

// Writes handed-back snapshots again, all or nothing, in one transaction. A snapshot is refused
// (German text, nothing written) when its file was emptied from the trash or is gone, when its
// name is hidden, when an asset with its id, path or UUID is in the catalogue again, when its
// root is not the innermost source folder of its path, or when a link names another asset.
std::expected<void, std::string> restore_asset_snapshots(SqlConnection& db,
                                                         const std::vector<AssetCatalogSnapshot>& snapshots);

}  // namespace lumarko
