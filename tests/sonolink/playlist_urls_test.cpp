// The track addresses of a published playlist.
#include <gtest/gtest.h>

#include "sonolink/sonolink.h"

namespace lumarko {
namespace {

TEST(PlaylistUrls, TrackUrlsInOrder) {
    std::vector<PlaylistTrack> tracks(2);
    tracks[0].url = "Musik/a.mp3";
    tracks[1].url = "b.mp3";
    EXPECT_EQ(collect_playlist_track_urls(tracks), (std::vector<std::string>{"Musik/a.mp3", "b.mp3"}));
}

}  // namespace
}  // namespace lumarko
