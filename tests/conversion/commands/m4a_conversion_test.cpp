// Conversion to M4A: copied or encoded audio, covers, names, the source's time, the catalogue
// row and its thumbnail, and stopping by request id without a file left behind.
#include <chrono>
#include <future>
#include <thread>

#include "support/conversion_world.h"
#include "support/wait.h"

namespace lumarko {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::ConversionWorld;
using testing::make_with_ffmpeg;

// Runs the M4A conversion command end to end on media that FFmpeg generates, then checks the
// reply, the written file, the logged tool runs and the catalogue row. Each test has its own
// ConversionWorld, puts a source in its music folder, catalogues it and passes the asset id to the
// command. The helpers read the evidence: a cover shows up in the ffprobe stream list as a video
// stream marked attached_pic, and a leftover temporary file by its name. A cancel is matched by
// request id, sent either ahead of the conversion or while it runs in another thread.
bool has_attached_picture(const json& streams) {
    for (const auto& s : streams)
        if (s.value("codec_type", "") == "video" && s["disposition"].value("attached_pic", 0) == 1) return true;
    return false;
}

// Takes the first audio stream. With no audio stream the result is empty, which fails a comparison
// with a codec name instead of throwing.
std::string audio_codec(const json& streams) {
    for (const auto& s : streams)
        if (s.value("codec_type", "") == "audio") return s.value("codec_name", "");
    return {};
}

// Looks in the folder itself, not below it, since the conversion's temporary files are made beside
// the output.
bool any_temp_left(const fs::path& folder) {
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().starts_with(".m4a-")) return true;
    return false;
}

TEST(M4aConversion, AnMp3WithACoverIsEncodedWithItsCoverTimeAndCatalogueRow) {
    ConversionWorld w;
    ASSERT_TRUE(make_with_ffmpeg("-f lavfi -i color=c=red:s=320x240:d=1 -frames:v 1 " + (w.home / "cover.jpg").string()));
    ASSERT_TRUE(testing::make_mp3(w.music / "song.mp3", w.home / "cover.jpg"));
    // Access and modification time are both set, with a nanosecond part, so that a copy rounded to
    // whole seconds would be noticed.
    const timespec old_time[2] = {{1600000000, 123456789}, {1600000000, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (w.music / "song.mp3").c_str(), old_time, 0), 0);
    const auto id = w.catalogued(w.music / "song.mp3");
    // A rating set on the source row alone; it can reach the new row only by being carried over.
    ASSERT_TRUE(w.db().execute("UPDATE assets SET rating=4 WHERE id=?1", sql_params(id)));

    // The mode of a new file depends on the process-wide umask. Fixing it at 022 makes the
    // expected mode 0666 without 022 = 0644 on any machine, and the old mask is put back straight
    // after the call.
    const mode_t old_mask = ::umask(022);
    auto a = w.h.call("convert_asset_to_m4a", {{"assetId", id}});
    ::umask(old_mask);
    ASSERT_TRUE(a.ok) << a.text;
    const fs::path out = w.music / "song.m4a";
    const auto new_id = *w.db().query_int("SELECT id FROM assets WHERE path=?1", sql_params(out.string()));
    // For audio the reply gives 0 by 0, although the new row below records the cover's shape.
    EXPECT_EQ(a.reply, (json{{"path", out.string()}, {"asset_id", new_id}, {"source_assets", 1}, {"width", 0}, {"height", 0}}));

    const json streams = testing::probe_streams(out);
    EXPECT_EQ(audio_codec(streams), "aac");
    EXPECT_TRUE(has_attached_picture(streams)) << streams.dump();
    const auto st = testing::stat_of(out);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);

    // The conversion is picked out of the logged runs by an option it passes, since FFmpeg may be
    // started for other work such as the thumbnail.
    const std::string conversion = w.call_with("ffmpeg", "+faststart");
    EXPECT_NE(conversion.find("-c:a aac "), std::string::npos) << conversion;
    EXPECT_NE(conversion.find(" -b:a 256k -movflags +faststart "), std::string::npos) << conversion;
    EXPECT_NE(conversion.find(" -disposition:v:0 attached_pic "), std::string::npos) << conversion;

    // The new row has a cover thumbnail and the cover's shape, and the source's rating.
    auto c = w.db();
    auto thumb = c.query_row("SELECT thumb_path, width, height, rating FROM assets WHERE id=?1", sql_params(new_id),
                             [](const Row& r) -> SqlResult<std::tuple<std::string, std::int64_t, std::int64_t, std::int64_t>> {
                                 return std::tuple{LK_TRY(r.text(0)), LK_TRY(r.integer(1)), LK_TRY(r.integer(2)),
                                                   LK_TRY(r.integer(3))};
                             });
    ASSERT_TRUE(thumb) << thumb.error().message;
    EXPECT_TRUE(fs::is_regular_file(std::get<0>(*thumb)));
    // Compares the ratio 4:3 without division: 320 x 3 = 240 x 4 = 960. It holds for the cover's
    // own size and for an evenly scaled one.
    EXPECT_EQ(std::get<1>(*thumb) * 3, std::get<2>(*thumb) * 4);
    EXPECT_EQ(std::get<3>(*thumb), 4);
    EXPECT_FALSE(any_temp_left(w.music));
}

TEST(M4aConversion, AacAndAlacAreCopiedVideosGiveAFrameAndOtherFilesAreRefused) {
    ConversionWorld w;
    ASSERT_TRUE(make_with_ffmpeg("-f lavfi -i sine=d=1 -c:a aac " + (w.music / "aac.m4a").string()));
    ASSERT_TRUE(make_with_ffmpeg("-f lavfi -i sine=d=1 -c:a alac " + (w.music / "alac.m4a").string()));
    ASSERT_TRUE(make_with_ffmpeg("-f lavfi -i testsrc=d=1:s=320x240:r=10 -f lavfi -i sine=d=1 -c:v libx264 -pix_fmt yuv420p "
                                 "-c:a aac -shortest " + (w.music / "clip.mp4").string()));
    ASSERT_TRUE(make_with_ffmpeg("-f lavfi -i testsrc=d=1:s=320x240:r=10 -c:v libx264 -pix_fmt yuv420p " +
                                 (w.music / "silent.mp4").string()));
    ASSERT_TRUE(make_with_ffmpeg("-f lavfi -i color=c=blue:s=32x32:d=1 -frames:v 1 " + (w.music / "photo.jpg").string()));

    // copied says whether the audio stream is taken over as it is, cover whether the output must
    // have an attached picture.
    struct Case {
        std::string source, output, codec;
        bool copied, cover;
    };
    // An M4A source already occupies its own name in the folder, so the output becomes aac_1.m4a;
    // clip.m4a is free and needs no number. The clip's sound is AAC and is copied too, with a
    // video frame as its cover.
    for (const Case& c : {Case{"aac.m4a", "aac_1.m4a", "aac", true, false}, Case{"alac.m4a", "alac_1.m4a", "alac", true, false},
                          Case{"clip.mp4", "clip.m4a", "aac", true, true}}) {
        // Clearing the log each round keeps call_with from finding the conversion of the previous
        // source.
        fs::remove(w.log);
        // A null requestId is accepted like a missing one.
        auto a = w.h.call("convert_asset_to_m4a", {{"assetId", w.catalogued(w.music / c.source)}, {"requestId", nullptr}});
        ASSERT_TRUE(a.ok) << c.source << ": " << a.text;
        EXPECT_EQ(a.reply.at("path"), (w.music / c.output).string());
        const json streams = testing::probe_streams(w.music / c.output);
        EXPECT_EQ(audio_codec(streams), c.codec) << c.source;
        EXPECT_EQ(has_attached_picture(streams), c.cover) << c.source << streams.dump();
        const std::string conversion = w.call_with("ffmpeg", "+faststart");
        EXPECT_EQ(conversion.find("-c:a copy") != std::string::npos, c.copied) << conversion;
        // A bit rate belongs to encoding, so the option must be absent when the stream is copied.
        EXPECT_EQ(conversion.find("-b:a") != std::string::npos, !c.copied) << conversion;
        // Without a cover the new row keeps no thumbnail, and the conversion still succeeds.
        if (!c.cover) {
            auto thumb = w.db().query_row("SELECT thumb_path FROM assets WHERE id=?1", sql_params(a.reply.at("asset_id").get<std::int64_t>()),
                                          [](const Row& r) -> SqlResult<std::optional<std::string>> { return r.opt_text(0); });
            // Two levels of optional: the outer one says the query worked, the inner one is empty
            // when the column is NULL.
            ASSERT_TRUE(thumb);
            EXPECT_FALSE(*thumb) << c.source;
        }
    }

    auto silent = w.h.call("convert_asset_to_m4a", {{"assetId", w.catalogued(w.music / "silent.mp4")}});
    EXPECT_EQ(silent.reply, "Die Datei enthält keine Audiospur");
    auto photo = w.h.call("convert_asset_to_m4a", {{"assetId", w.catalogued(w.music / "photo.jpg")}});
    EXPECT_EQ(photo.reply, "M4A-Konvertierung unterstützt Audio und Video");
    // An unknown id is answered with the database's own message, not a translated one.
    EXPECT_EQ(w.h.call("convert_asset_to_m4a", {{"assetId", 9999}}).reply, "Query returned no rows");
    auto mistyped = w.h.call("convert_asset_to_m4a", {{"assetId", "x"}});
    EXPECT_FALSE(mistyped.ok);
    // A wrong type is reported with the name of the argument; the rest of the message is left
    // open.
    EXPECT_TRUE(mistyped.reply.get<std::string>().starts_with("invalid args `assetId`")) << mistyped.text;
    // A refused source must not leave an output under the final name either.
    EXPECT_FALSE(fs::exists(w.music / "silent.m4a"));
    EXPECT_FALSE(any_temp_left(w.music));
}

TEST(M4aConversion, TheTrackTagsReachTheM4aWhereverTheSourceKeepsThem) {
    ConversionWorld w;
    const std::string tags = " -metadata title=Abendlied -metadata artist=Chor -metadata album=Lieder ";
    // Ogg keeps them on the audio stream, FLAC and MP3 on the file.
    for (const char* source : {"opus.opus", "vorbis.ogg", "flac.flac", "mp3.mp3"}) {
        // The codec follows from the file extension.
        const std::string codec = std::string(source).ends_with(".opus") ? "libopus"
                                  : std::string(source).ends_with(".ogg") ? "libvorbis"
                                  : std::string(source).ends_with(".flac") ? "flac"
                                                                            : "libmp3lame";
        SCOPED_TRACE(source);
        ASSERT_TRUE(make_with_ffmpeg("-f lavfi -i sine=d=1 -c:a " + codec + tags + (w.music / source).string()));
        auto a = w.h.call("convert_asset_to_m4a", {{"assetId", w.catalogued(w.music / source)}});
        ASSERT_TRUE(a.ok) << a.text;
        const std::string out = a.reply.at("path").get<std::string>();
        // Asks for the tags of the file, not of a stream, so tags that Ogg kept on its audio
        // stream must have been moved up to the file.
        const std::string read = testing::output_of("/usr/bin/ffprobe -v error -show_entries format_tags=title,artist,album "
                                                    "-of default=noprint_wrappers=1 '" + out + "'");
        // The closing line break makes each match cover the whole value, so extra text after it
        // would fail.
        for (const char* tag : {"TAG:title=Abendlied\n", "TAG:artist=Chor\n", "TAG:album=Lieder\n"})
            EXPECT_NE(read.find(tag), std::string::npos) << tag << " in " << read;
    }
}

TEST(M4aConversion, AllNamesTakenLeavesNothingBehind) {
    ConversionWorld w;
    ASSERT_TRUE(make_with_ffmpeg("-f lavfi -i sine=d=1 -c:a libmp3lame " + (w.music / "song.mp3").string()));
    std::ofstream(w.music / "song.m4a");
    // With song.m4a this occupies 10,000 names, the plain one and the numbers 1 to 9999, after
    // which the search gives up.
    for (int n = 1; n < 10000; ++n) std::ofstream(w.music / ("song_" + std::to_string(n) + ".m4a"));
    auto a = w.h.call("convert_asset_to_m4a", {{"assetId", w.catalogued(w.music / "song.mp3")}});
    EXPECT_EQ(a.reply, "Kein freier M4A-Dateiname gefunden");
    EXPECT_FALSE(any_temp_left(w.music));
    // The existing file was created empty, so a size of 0 shows that it was not overwritten.
    EXPECT_EQ(fs::file_size(w.music / "song.m4a"), 0u);
}

TEST(M4aConversion, ACancelSentFirstRunsNothing) {
    ConversionWorld w;
    ASSERT_TRUE(make_with_ffmpeg("-f lavfi -i sine=d=1 -c:a libmp3lame " + (w.music / "song.mp3").string()));
    const auto id = w.catalogued(w.music / "song.mp3");
    // A cancel for an id that no conversion has used yet still succeeds, and is kept until the
    // conversion with that id arrives.
    ASSERT_TRUE(w.h.call("cancel_media_conversion", {{"requestId", "c1"}}).ok);
    auto a = w.h.call("convert_asset_to_m4a", {{"assetId", id}, {"requestId", "c1"}});
    EXPECT_EQ(a.reply, "Konvertierung abgebrochen");
    EXPECT_EQ(w.names_in(w.music), std::vector<std::string>{"song.mp3"});
    // The cancel is noticed before the source is even probed, not just before the encoding.
    EXPECT_TRUE(w.calls("ffprobe").empty());
    EXPECT_TRUE(w.calls("ffmpeg").empty());
}

TEST(M4aConversion, ACancelDuringALongEncodeAnswersAtOnceAndTheTemporaryFileGoes) {
    ConversionWorld w;
    // An hour of sound, kept small: 8 kHz mono.
    ASSERT_TRUE(make_with_ffmpeg("-f lavfi -i anoisesrc=d=3600:r=8000 -c:a pcm_s16le " + (w.music / "long.wav").string()));
    const auto id = w.catalogued(w.music / "long.wav");
    const auto ended_mark = w.home / "encode.ended";
    // If the mark is absent at the end, the encode was stopped and did not simply finish before
    // the answer.
    w.mark_finished_runs(ended_mark, ".m4a-");
    // The command blocks until the conversion ends, so it needs its own thread for this one to
    // send the cancel.
    auto answer = std::async(std::launch::async, [&] {
        return w.h.call("convert_asset_to_m4a", {{"assetId", id}, {"requestId", "c2"}});
    });
    // Wait until FFmpeg writes its output.
    bool writing = false;
    // Waits at most 500 x 20 ms, about ten seconds. The size must be above 0, because a temporary
    // file that is still empty does not show that the encoding has begun.
    for (int i = 0; i < 500 && !writing; ++i) {
        std::this_thread::sleep_for(20ms);
        for (const auto& e : fs::directory_iterator(w.music))
            if (e.path().filename().string().starts_with(".m4a-") && fs::file_size(e.path()) > 0) writing = true;
    }
    // If this fails, the test still waits for the conversion on its way out, because the
    // destructor of a future from std::async blocks until the task is done.
    ASSERT_TRUE(writing);
    ASSERT_TRUE(w.h.call("cancel_media_conversion", {{"requestId", "c2"}}).ok);
    auto a = answer.get();
    EXPECT_EQ(a.reply, "Konvertierung abgebrochen");
    EXPECT_FALSE(fs::exists(ended_mark));
    // Gone before the answer: a program that ends right after it leaves nothing.
    EXPECT_EQ(w.names_in(w.music), std::vector<std::string>{"long.wav"});
}

}  // namespace
}  // namespace lumarko
