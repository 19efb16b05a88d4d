// The running time of a show's music, with the silence at the ends of each track left out.
#include "show_world.h"

using namespace showfx;

namespace {

struct Summary : ShowWorld {
    // Three seconds: one of silence, then two of tone.
    std::int64_t quiet_start(const std::string& name) {
        const auto file = music / name;
        EXPECT_TRUE(lumarko::testing::make_with_ffmpeg("-f lavfi -i sine=frequency=440:duration=2 -af adelay=1000 "
                                                       "-c:a libmp3lame '" + file.string() + "'"));
        return catalogued(file);
    }
    json summary(std::int64_t node) { return ok("slideshow_audio_summary", {{"collectionId", node}}); }
};

TEST_F(Summary, CountsDurationAndPlayableTimeThenAnswersFromTheCaches) {
    auto show = collection("Musik");
    auto one = quiet_start("eins.mp3"), two = quiet_start("zwei.mp3");
    auto pic = row(home / "bild.jpg");
    members(show, {one, pic, two});
    EXPECT_EQ(summary(show), json({{"tracks", 0}, {"duration_seconds", 0.0}, {"playable_seconds", 0.0}}));  // no project
    order(show);

    json first = summary(show);
    EXPECT_EQ(first["tracks"], 2);
    EXPECT_NEAR(first["duration_seconds"].get<double>(), 6.0, 0.15);
    EXPECT_NEAR(first["playable_seconds"].get<double>(), 4.0, 0.3);
    EXPECT_EQ(number("SELECT COUNT(*) FROM party_silence"), 2);
    EXPECT_EQ(number("SELECT COUNT(*) FROM audio_loudness"), 2);

    // With current caches only FFprobe runs: a PATH without FFmpeg still gives the same answer.
    const auto tools = home / "nur-ffprobe";
    fs::create_directories(tools);
    fs::create_symlink(lumarko::testing::shell_output("command -v ffprobe"), tools / "ffprobe");
    lumarko::testing::ScopedPath only_ffprobe(tools.c_str());
    EXPECT_EQ(summary(show), first);
}

TEST_F(Summary, VanishedTrackEndsTheSummaryAndKeepsEarlierCacheRows) {
    auto show = collection("Weg");
    auto one = quiet_start("eins.mp3"), two = quiet_start("zwei.mp3");
    members(show, {one, two});
    order(show);
    fs::remove(music / "zwei.mp3");
    std::string text = fails("slideshow_audio_summary", {{"collectionId", show}});
    EXPECT_TRUE(text.starts_with("Titeldauer konnte nicht gelesen werden")) << text;
    EXPECT_EQ(ints("SELECT asset_id FROM party_silence"), (std::vector<std::int64_t>{one}));
}

}  // namespace
