// Party silence: the window rules, the kept FFmpeg lines, real files at both ends (also AIFF and
// a widened end window), the cache and the batch.
#include <gtest/gtest.h>

#include "audio_edit/audio_edit.h"
#include "audio_edit/internal.h"
#include "support/audio_world.h"

namespace lumarko {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::AudioWorld;
using audio_detail::WindowSilence;

TEST(PartySilence, WindowRulesAtTheEdges) {
    struct Case {
        WindowSilence w;
        double window, leading, trailing;
        bool widen;
    } cases[] = {
        {{{}, {}}, 12, 0, 0, false},
        {{{0.1}, {2}}, 12, 2, 0, false},               // 0.1 s still counts as the window start
        {{{0.11}, {2}}, 12, 0, 0, false},
        {{{0}, {}}, 12, 12, 12, false},                 // silent throughout, no end reported: no widening
        {{{0}, {11.8}}, 12, 11.8, 12, true},            // an end exactly 0.2 s before the window end reaches it
        {{{0, 9}, {1, 11.79}}, 12, 1, 0, false},        // sound at the very end
        {{{0, 9}, {1, 12}}, 12, 1, 3, true},
        {{{2, 9}, {3}}, 12, 0, 3, false},               // the last silence never ended
        {{{0}, {30}}, 0.5, 0.5, 0.5, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(audio_detail::leading_silence(c.w, c.window), c.leading) << c.w.starts.size() << " " << c.window;
        EXPECT_EQ(audio_detail::trailing_silence(c.w, c.window), c.trailing) << c.w.starts.size() << " " << c.window;
        EXPECT_EQ(audio_detail::needs_wider_end_window(c.w, c.window), c.widen) << c.w.starts.size() << " " << c.window;
    }
}

TEST(PartySilence, KeepsSilenceLinesAcrossPiecesAndProgressReturns) {
    audio_detail::SilenceLineKeeper keeper;
    const std::string progress(10000, 's');
    for (std::string_view piece :
         {std::string_view("size=N/A\r"), std::string_view(progress), std::string_view("\r[silencedetect @ 0x1] silen"),
          std::string_view("ce_start: 0\n  lyrics : silence_ in a very long tag "), std::string_view(progress),
          std::string_view("\n[silencedetect @ 0x1] silence_end: 2.5 | silence_duration: 2.5")})
        keeper.add(piece);
    EXPECT_EQ(keeper.finish(),
              "[silencedetect @ 0x1] silence_start: 0\n[silencedetect @ 0x1] silence_end: 2.5 | silence_duration: 2.5\n");
}

// Sound from 2 s to 7 s of 10 s.
std::int64_t gate(AudioWorld& w, const std::string& name) {
    const auto file = w.music / name;
    EXPECT_TRUE(testing::make_with_ffmpeg("-f lavfi -i \"aevalsrc='if(between(t,2,7),0.5*sin(2*PI*440*t),0)':d=10\" '" +
                                          file.string() + "'"));
    return w.add(file, "");
}

TEST(PartySilence, MeasuresBothEndsAndAnswersFromTheRow) {
    AudioWorld w;
    for (const std::string name : {"gate.flac", "gate.aiff"}) {
        const auto id = gate(w, name);
        auto r = w.h.call("party_silence", {{"assetId", id}});
        ASSERT_TRUE(r.ok) << name << ": " << r.text;
        EXPECT_NEAR(r.reply["leading_seconds"].get<double>(), 2.0, 0.02) << name;
        EXPECT_NEAR(r.reply["trailing_seconds"].get<double>(), 3.0, 0.02) << name;
    }
    // Longer than both windows: the end window starts inside the track, for AIFF as for the rest.
    for (const std::string name : {"long.flac", "long.aiff", "long.aif"}) {
        const auto file = w.music / name;
        ASSERT_TRUE(testing::make_with_ffmpeg("-f lavfi -i \"aevalsrc='if(between(t,4,33),0.5*sin(2*PI*440*t),0)':d=40\" '" +
                                              file.string() + "'"));
        auto r = w.h.call("party_silence", {{"assetId", w.add(file, "")}});
        ASSERT_TRUE(r.ok) << name << ": " << r.text;
        EXPECT_NEAR(r.reply["leading_seconds"].get<double>(), 4.0, 0.3) << name;
        EXPECT_NEAR(r.reply["trailing_seconds"].get<double>(), 7.0, 0.3) << name;
    }
    const auto g = *w.db().query_int("SELECT id FROM assets WHERE filename='gate.flac'");
    ASSERT_TRUE(w.db().execute("UPDATE party_silence SET leading_seconds=9 WHERE asset_id=?1", sql_params(g)));
    EXPECT_EQ(w.h.call("party_silence", {{"assetId", g}}).reply["leading_seconds"], 9);

    // Sound for 30 s, then 30 s of silence: the end window is widened to 45 s.
    const auto fade = w.music / "fade.flac";
    ASSERT_TRUE(testing::make_with_ffmpeg("-f lavfi -i \"aevalsrc='if(lt(t,30),0.5*sin(2*PI*440*t),0)':d=60\" '" +
                                          fade.string() + "'"));
    const auto fade_id = w.add(fade, "");
    auto wide = w.h.call("party_silence", {{"assetId", fade_id}});
    ASSERT_TRUE(wide.ok) << wide.text;
    EXPECT_EQ(wide.reply["leading_seconds"], 0);
    EXPECT_NEAR(wide.reply["trailing_seconds"].get<double>(), 30.0, 0.05);

    std::ofstream(w.home / "photo.jpg") << "x";
    const auto photo = w.add(w.home / "photo.jpg", "00000000-0000-4000-8000-000000000001");
    EXPECT_EQ(w.h.call("party_silence", {{"assetId", photo}}).reply, "Die Audiodatei ist nicht erreichbar");
    // A row does not answer for a file that is gone.
    fs::remove(fade);
    EXPECT_EQ(w.h.call("party_silence", {{"assetId", fade_id}}).reply, "Die Audiodatei ist nicht erreichbar");
    EXPECT_EQ(w.h.call("party_silence", {{"assetId", 9999}}).reply, "Die Audiodatei ist nicht mehr im Katalog");
}

TEST(PartySilence, BatchCountsAudioFilesAndReportsTheirUpdates) {
    AudioWorld w;
    const auto g = gate(w, "gate.flac");
    std::ofstream(w.home / "photo.jpg") << "x";
    const auto photo = w.add(w.home / "photo.jpg", "00000000-0000-4000-8000-000000000001");
    auto started = w.h.call("start_party_silence_analysis", {{"assetIds", {g, photo, g}}});
    ASSERT_TRUE(started.ok) << started.text;
    ASSERT_TRUE(w.h.wait_idle());
    auto p = w.h.call("party_silence_progress").reply;
    EXPECT_EQ(p["running"], false);
    EXPECT_EQ(p["discovered"], 1);
    EXPECT_EQ(p["message"], "Audioblenden fertig: 1 Titel geprüft, 0 Fehler");
    EXPECT_EQ(w.events("audio-analysis-updated"), (std::vector<json>{g}));
    // The first event is the start's: every id given is counted.
    EXPECT_EQ(w.events("party-silence-progress").front()["discovered"], 3);

    ASSERT_TRUE(w.h.call("start_party_silence_analysis", {{"assetIds", json::array({photo})}}).ok);
    ASSERT_TRUE(w.h.wait_idle());
    p = w.h.call("party_silence_progress").reply;
    EXPECT_EQ(p["message"], "Keine Audiodateien zum Analysieren");
    EXPECT_EQ(p["discovered"], 1);

    // A cancel given before the start does not reach it.
    ASSERT_TRUE(w.h.call("cancel_party_silence_analysis").ok);
    ASSERT_TRUE(w.h.call("start_party_silence_analysis", {{"assetIds", {g}}}).ok);
    ASSERT_TRUE(w.h.wait_idle());
    EXPECT_EQ(w.h.call("party_silence_progress").reply["cancelled"], false);
}

}  // namespace
}  // namespace lumarko
