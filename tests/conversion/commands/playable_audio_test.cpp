// Playable copies of AIFF audio: one WAV per file version, reused while usable, and null for
// every file the web view plays as it is.
#include "support/conversion_world.h"

namespace lumarko {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ConversionWorld;
using testing::make_with_ffmpeg;

// Builds the name the command must answer with: asset id, modification time in nanoseconds and
// byte size, joined by dashes. It asks for the source's stat on each call, so a second call after
// the file was touched gives a different path.
std::string expected_copy(ConversionWorld& w, std::int64_t id, const fs::path& source) {
    const auto st = testing::stat_of(source);
    // The factor is a long long, so the product is computed in at least 64 bits: 1700000000 s and
    // 5 ns give 1700000000000000005.
    const long long ns = st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec;
    return (w.state().catalog_caches_dir / "audio-playback" /
            (std::to_string(id) + "-" + std::to_string(ns) + "-" + std::to_string(st.st_size) + ".wav"))
        .string();
}

TEST(PlayableAudio, AnAiffGetsAWavCopyOncePerVersionOfTheFile) {
    ConversionWorld w;
    const fs::path tone = w.music / "tone.AIFF";
    // The source differs from the expected copy in codec, sample rate and channel count, so a
    // plain copy of the file would fail the checks below. The capital extension must be recognised
    // too.
    ASSERT_TRUE(make_with_ffmpeg("-f lavfi -i sine=d=1:r=44100 -ac 1 -c:a pcm_s16be -f aiff " + tone.string()));
    const auto id = w.catalogued(tone);

    auto first = w.h.call("playable_audio_path", {{"assetId", id}});
    ASSERT_TRUE(first.ok) << first.text;
    const std::string copy = expected_copy(w, id, tone);
    EXPECT_EQ(first.reply, copy);
    const json streams = testing::probe_streams(copy);
    ASSERT_EQ(streams.size(), 1u) << streams.dump();
    EXPECT_EQ(streams[0]["codec_name"], "pcm_s16le");
    EXPECT_EQ(streams[0]["sample_rate"], "48000");
    EXPECT_EQ(streams[0]["channels"], 2);
    // The finished copy is the only entry, so the conversion left no second file beside it.
    EXPECT_EQ(w.names_in(fs::path(copy).parent_path()), std::vector<std::string>{fs::path(copy).filename().string()});

    // Unchanged: the same path without FFmpeg.
    fs::remove(w.log);
    EXPECT_EQ(w.h.call("playable_audio_path", {{"assetId", id}}).reply, copy);
    EXPECT_TRUE(w.calls("ffmpeg").empty());

    // A copy too short to hold sound is made again and replaced.
    testing::write_bytes(copy, std::string(44, 'x'));
    // The source is unchanged and so is the name; only the content of the copy decides that it is
    // made again.
    EXPECT_EQ(w.h.call("playable_audio_path", {{"assetId", id}}).reply, copy);
    // Counted since the log was removed: the reuse added no call, the repair exactly one.
    EXPECT_EQ(w.calls("ffmpeg").size(), 1u);
    EXPECT_GT(fs::file_size(copy), 44u);

    // A new modification time gives a new name; the old copy stays.
    const timespec later[2] = {{1700000000, 5}, {1700000000, 5}};
    // The second entry is the modification time, the one that goes into the name. The size stays
    // the same, so the time alone must change the path.
    ASSERT_EQ(::utimensat(AT_FDCWD, tone.c_str(), later, 0), 0);
    auto touched = w.h.call("playable_audio_path", {{"assetId", id}});
    EXPECT_EQ(touched.reply, expected_copy(w, id, tone));
    EXPECT_NE(touched.reply, copy);
    EXPECT_TRUE(fs::exists(copy));
}

TEST(PlayableAudio, OtherFilesPlayAsTheyAreAndCreateNoFolder) {
    ConversionWorld w;
    ASSERT_TRUE(make_with_ffmpeg("-f lavfi -i sine=d=1 -c:a libmp3lame " + (w.music / "song.mp3").string()));
    // "song" has no extension and "aiff" is a bare name without a dot, so neither may count as
    // AIFF.
    for (const char* name : {"song.mp3", "song.m4a", "song.wav", "song", "aiff"}) {
        auto a = w.h.call("playable_audio_path", {{"assetId", w.catalogued(w.music / name)}});
        ASSERT_TRUE(a.ok) << name << ": " << a.text;
        EXPECT_TRUE(a.reply.is_null()) << name;
    }
    EXPECT_FALSE(fs::exists(w.state().catalog_caches_dir / "audio-playback"));
    // The run that made song.mp3 is not among these calls; the list covers what the command itself
    // started.
    EXPECT_TRUE(w.calls("ffmpeg").empty());
}

TEST(PlayableAudio, FailuresAnswerInGermanAndLeaveNoTemporaryFile) {
    ConversionWorld w;
    EXPECT_EQ(w.h.call("playable_audio_path", {{"assetId", 4711}}).reply, "Query returned no rows");
    EXPECT_EQ(w.h.call("playable_audio_path", {{"assetId", w.catalogued(w.music / "gone.aif")}}).reply,
              "Audiodatei nicht erreichbar: Datei oder Verzeichnis nicht gefunden (Fehlercode 2)");

    // The extension passes as AIFF, but the content is no audio, so this failure comes from the
    // conversion and not from the checks before it.
    testing::write_bytes(w.music / "broken.aifc", "FORM this is no sound at all");
    auto broken = w.h.call("playable_audio_path", {{"assetId", w.catalogued(w.music / "broken.aifc")}});
    EXPECT_FALSE(broken.ok);
    const std::string prefix = "Audiodatei konnte nicht für die Wiedergabe vorbereitet werden: ";
    const std::string text = broken.reply.get<std::string>();
    EXPECT_TRUE(text.starts_with(prefix)) << text;
    // A reason must follow the prefix, and the next check wants it without a closing line break.
    EXPECT_GT(text.size(), prefix.size());
    EXPECT_NE(text.back(), '\n');
    EXPECT_TRUE(w.names_in(w.state().catalog_caches_dir / "audio-playback").empty());
}

}  // namespace
}  // namespace lumarko
