// The asset record of every list, viewer and search reply, the similarity hit and the result of
// every operation that writes a new file into the catalogue.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/sqlite.h"
#include "base/json/record.h"

namespace lumarko {

struct AssetListItem {
    std::int64_t id = 0;
    std::string filename;
    std::string path;
    std::string extension;
    std::optional<std::int64_t> width;
    std::optional<std::int64_t> height;
    std::int64_t file_size = 0;
    std::int64_t modified_at = 0;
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
    std::optional<std::string> panorama_sources;  // JSON text of the source list, passed on unparsed
    std::optional<std::string> keywords;          // joined by ", "
    std::optional<std::string> manual_captured_date;  // as entered: "TT.MM.JJJJ", "MM.JJJJ" or "JJJJ"
    std::optional<double> crop_zoom;
    std::optional<double> crop_offset_x;
    std::optional<double> crop_offset_y;
    std::optional<double> crop_rotation;
    std::optional<std::string> audio_artist;
    std::optional<std::string> audio_album;
    std::optional<std::string> audio_title;
    std::optional<std::string> audio_album_artist;
    std::optional<std::string> audio_track;
    std::optional<std::string> audio_disc;
    std::optional<std::string> audio_date;
    std::optional<std::string> audio_genre;
    std::optional<std::string> audio_composer;
    std::optional<std::string> audio_comment;
    std::optional<std::string> audio_duration;  // "3:07"
    bool silence_analyzed = false;
    bool loudness_analyzed = false;
    bool is_missing = false;  // single reads only; list reads never look at the disk
    bool is_trashed = false;

    bool operator==(const AssetListItem&) const = default;
};
LK_RECORD(AssetListItem, LK_M(id), LK_M(filename), LK_M(path), LK_M(extension), LK_M(width), LK_M(height),
          LK_M(file_size), LK_M(modified_at), LK_M(captured_at), LK_M(rating), LK_M(camera_make), LK_M(camera_model),
          LK_M(lens), LK_M(iso), LK_M(aperture), LK_M(shutter), LK_M(focal_length), LK_M(gps_latitude),
          LK_M(gps_longitude), LK_M(gps_area), LK_M(location_name), LK_M(location_address),
          LK_M(manual_location_name), LK_M(ai_model), LK_M(ai_prompt), LK_M(panorama_sources), LK_M(keywords),
          LK_M(manual_captured_date), LK_M(crop_zoom), LK_M(crop_offset_x), LK_M(crop_offset_y),
          LK_M(crop_rotation), LK_M(audio_artist), LK_M(audio_album), LK_M(audio_title), LK_M(audio_album_artist),
          LK_M(audio_track), LK_M(audio_disc), LK_M(audio_date), LK_M(audio_genre), LK_M(audio_composer),
          LK_M(audio_comment), LK_M(audio_duration), LK_M(silence_analyzed), LK_M(loudness_analyzed),
          LK_M(is_missing), LK_M(is_trashed))

// One row of the asset statement (the catalogue's asset list columns, in their select order);
// list reads never touch the disk, so `is_missing` stays false.
SqlResult<AssetListItem> map_asset_list_row(const Row& row);
// One asset by id with its file checked on disk; absent when no asset has the id.
SqlResult<std::optional<AssetListItem>> load_asset_item(SqlConnection& db, std::int64_t id);

// One hit of the similarity search; lower distance means more alike.
struct SimilarAsset {
    AssetListItem asset;
    std::uint32_t distance = 0;
};
LK_RECORD(SimilarAsset, LK_M(asset), LK_M(distance))

// A file the program wrote and catalogued (edit, conversion, export, AI result).
struct DerivedAsset {
    std::string path;
    std::int64_t asset_id = 0;
    std::uint64_t source_assets = 1;
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool operator==(const DerivedAsset&) const = default;
};
LK_RECORD(DerivedAsset, LK_M(path), LK_M(asset_id), LK_M(source_assets), LK_M(width), LK_M(height))

// The reply of both region exports: what was written, and why it stopped if it did.
struct RegionExportResult {
    std::vector<DerivedAsset> outputs;
    std::optional<std::string> error;
};
LK_RECORD(RegionExportResult, LK_M(outputs), LK_M(error))

}  // namespace lumarko
