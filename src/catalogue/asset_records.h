// The asset record of every list, viewer and search reply, the similarity hit and the result of
// every operation that writes a new file into the catalogue.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sql/sqlite.h"
#include "base/json/record.h"

namespace lumarko {

struct AssetListItem {
    // The asset statement's columns in their select order, over "assets a" with "audio_metadata am"
    // joined on the asset id.
    static constexpr std::string_view kColumns =
        "a.id, a.filename, a.path, a.extension, a.width, a.height, a.file_size, a.modified_at, a.captured_at, a.rating, "
        "a.camera_make, a.camera_model, a.lens, a.iso, a.aperture, a.shutter, a.focal_length, a.gps_latitude, "
        "a.gps_longitude, a.gps_area, a.location_name, a.location_address, a.manual_location_name, a.keywords, "
        "a.manual_captured_date, a.crop_zoom, a.crop_offset_x, a.crop_offset_y, a.crop_rotation, am.artist, am.album, "
        "am.title, am.album_artist, am.track, am.disc, am.date, am.genre, am.composer, am.comment, am.duration, "
        "EXISTS(SELECT 1 FROM party_silence ps WHERE ps.asset_id=a.id AND ps.file_size=a.file_size AND "
        "ps.modified_at=a.modified_at AND ps.analyzer_version=2), "
        "EXISTS(SELECT 1 FROM audio_loudness al WHERE al.asset_id=a.id AND al.file_size=a.file_size AND "
        "al.modified_at=a.modified_at AND al.analyzer_version=1), "
        "a.trash_original_path IS NOT NULL, a.ai_prompt, a.ai_model, a.panorama_sources, "
        "(a.width IS NULL OR a.height IS NULL) AND a.video_dimensions_version > 0";
    // One row of the asset statement; list reads never touch the disk, so `is_missing` stays false.
    static SqlResult<AssetListItem> from_row(const Row& row);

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
    bool size_unknown = false;  // the video was probed and has no readable size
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
          LK_M(size_unknown), LK_M(is_missing), LK_M(is_trashed))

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
