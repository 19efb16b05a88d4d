// Playlist tracks of a collection tree: addresses relative to the player folder with the cached
// silence and loudness of each member; no analysis is run here.
#include "collections/collections.h"

#include <cmath>

#include <fmt/format.h>

#include "catalogue/catalogue.h"

namespace lumarko {

std::expected<void, std::string> build_playlist_tracks(SqlConnection& db, const ExportedCollectionNode& node,
                                                       const std::filesystem::path& root,
                                                       std::vector<PlaylistTrack>& tracks) {
    for (const ExportedCollectionAsset& asset : node.assets) {
        AnalysisCacheKey key{asset.asset_id, asset.file_size, asset.modified_at};
        auto silence = query_party_silence_cache(db, key);
        if (!silence) return std::unexpected(sql_error_text(silence.error()));
        auto loudness = query_loudness_cache(db, key);
        if (!loudness) return std::unexpected(sql_error_text(loudness.error()));
        auto url = playlist_track_url(std::filesystem::path(asset.path), root);
        if (!url)
            return std::unexpected(fmt::format("„{}“ liegt nicht unter dem ausgewählten Player-Ordner {}", asset.path,
                                               root.string()));
        PlaylistTrack track{std::move(*url), std::nullopt, std::nullopt, std::nullopt};
        if (*silence) {
            track.leading_silence_seconds = (*silence)->leading_seconds;
            track.trailing_silence_seconds = (*silence)->trailing_seconds;
        }
        // A silent track's gain is infinite: stored so it is not measured again, but no gain.
        if (*loudness && std::isfinite((*loudness)->gain_db)) track.gain_db = (*loudness)->gain_db;
        tracks.push_back(std::move(track));
    }
    for (const ExportedCollectionNode& child : node.children)
        if (auto r = build_playlist_tracks(db, child, root, tracks); !r) return r;
    return {};
}

}  // namespace lumarko
