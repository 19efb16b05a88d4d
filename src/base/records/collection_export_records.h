// The collection export documents ("manifest.json", the playlist document) and the reply of
// the export and import commands.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/record.h"

namespace lumarko {

inline constexpr std::string_view kCollectionFormat = "de.tovi.lumarko.collection";

// One membership of an asset in an exported collection.
struct ExportedCollectionAsset {
    std::string path;
    std::string filename;
    std::optional<std::int64_t> width;
    std::optional<std::int64_t> height;
    std::int64_t file_size = 0;
    std::int64_t modified_at = 0;
    std::optional<std::int64_t> captured_at;
    std::int64_t rating = 0;
    std::int64_t position = 0;
    std::int64_t asset_id = 0;  // the catalogue row it was read from; never written or read as JSON
    bool operator==(const ExportedCollectionAsset&) const = default;
};
LK_RECORD(ExportedCollectionAsset, LK_M(path), LK_M(filename), LK_M(width), LK_M(height), LK_M(file_size),
          LK_M(modified_at), LK_M(captured_at), LK_M(rating), LK_M(position))

struct ExportedCollectionNode {
    std::string name;
    std::vector<ExportedCollectionAsset> assets;    // this collection's own, in manual order
    std::vector<ExportedCollectionNode> children;  // sub-collections in sibling order
    bool operator==(const ExportedCollectionNode&) const = default;
};
LK_RECORD(ExportedCollectionNode, LK_M(name), LK_M(assets), LK_M(children))

// "manifest.json", written pretty.
struct ExportedCollectionManifest {
    std::string format{kCollectionFormat};
    std::int64_t version = 1;
    std::int64_t exported_at = 0;  // Unix seconds, UTC
    ExportedCollectionNode collection;
    bool operator==(const ExportedCollectionManifest&) const = default;
};
LK_RECORD(ExportedCollectionManifest, LK_M(format), LK_M(version), LK_M(exported_at), LK_M(collection))

struct PlaylistTrack {
    std::string url;  // relative to the music library root, percent-encoded
    std::optional<double> leading_silence_seconds;
    std::optional<double> trailing_silence_seconds;
    std::optional<double> gain_db;
};
LK_RECORD(PlaylistTrack, LK_M(url), LK_M(leading_silence_seconds), LK_M(trailing_silence_seconds), LK_M(gain_db))

struct ExportedPlaylist {
    std::string name;
    std::vector<PlaylistTrack> tracks;
};
LK_RECORD(ExportedPlaylist, LK_M(name), LK_M(tracks))

// The playlist document of an audio-only export, written pretty; only ever written.
struct PlaylistExportDocument {
    std::string format;
    std::int64_t formatVersion = 1;
    std::string exportedAt;  // YYYY-MM-DDTHH:MM:SS.mmmZ
    ExportedPlaylist playlist;
};
LK_RECORD(PlaylistExportDocument, LK_M(format), LK_M(formatVersion), LK_M(exportedAt), LK_M(playlist))

struct CollectionTransferResult {
    std::string path;
    std::uint64_t collections = 0;
    std::uint64_t assets = 0;
    std::uint64_t missing_assets = 0;
};
LK_RECORD(CollectionTransferResult, LK_M(path), LK_M(collections), LK_M(assets), LK_M(missing_assets))

// Percent-encodes a relative track path: every byte but ASCII letters, digits and "-._~/" becomes
// "%XX" ("Live Set/Ä.mp3" -> "Live%20Set/%C3%84.mp3"); a backslash is part of a Linux file name,
// so it is kept as "%5C".
std::string playlist_url_encode(std::string_view relative_path);

// The track URL of a file below the music library root (whole components compared); nothing
// when the file does not lie below it.
std::optional<std::string> playlist_track_url(const std::filesystem::path& file, const std::filesystem::path& library_root);

// UTC time as "YYYY-MM-DDTHH:MM:SS.mmmZ".
std::string playlist_exported_at(std::chrono::system_clock::time_point t);

}  // namespace lumarko
