// The track addresses of a playlist published to the companion player.
#include "sonolink/sonolink.h"


namespace lumarko {

std::vector<std::string> collect_playlist_track_urls(const std::vector<PlaylistTrack>& tracks) {
    std::vector<std::string> urls;
    urls.reserve(tracks.size());
    for (const PlaylistTrack& t : tracks) urls.push_back(t.url);
    return urls;
}

}  // namespace lumarko
