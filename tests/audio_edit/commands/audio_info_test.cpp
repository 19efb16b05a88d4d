// The info panel's reads, the measured duration and the scrubbing samples, on files made by FFmpeg.
#include <cmath>
#include <fstream>
#include <limits>

#include <gtest/gtest.h>

#include "audio_edit/audio_edit.h"
#include "support/audio_world.h"

using namespace lumarko;
using namespace lumarko::testing;

namespace {

std::optional<std::string> stored_duration(AudioWorld& w, std::int64_t id) {
    // A failed query and a stored NULL both come back as no value, so a caller cannot tell the two
    // apart.
    auto c = w.db();
    auto v = c.query_opt_text("SELECT duration FROM audio_metadata WHERE asset_id=?1", sql_params(id));
    return v ? *v : std::nullopt;
}

// Makes a one-frame picture and catalogues it, as the asset that is neither sound nor video for
// the refusal checks.
std::int64_t photo(AudioWorld& w) {
    const auto file = w.music / "bild.png";
    EXPECT_TRUE(make_with_ffmpeg("-f lavfi -i color=size=8x8 -frames:v 1 '" + file.string() + "'"));
    return w.add(file, "");
}

}  // namespace

TEST(AudioInfoParse, LinesOfFfprobe) {
    // Stream lines come first, so the format's bit rate wins, also when it is not a number.
    auto a = parse_audio_technical_info(
        "codec_name=pcm_s16le\r\nsample_rate=+48000\r\nbit_rate=1536000\r\nformat_name=mov,mp4,m4a\r\nbit_rate=1537000\r\n");
    // Only the first of the comma-separated names is kept, in capitals: "mov,mp4,m4a" becomes MOV.
    EXPECT_EQ(a.format, "MOV");
    EXPECT_EQ(a.codec, "PCM_S16LE");
    EXPECT_EQ(a.sample_rate, 48000);
    EXPECT_EQ(a.bit_rate, 1537000);
    auto b = parse_audio_technical_info("bit_rate=128000\nformat_name=wav\nbit_rate=N/A\ncodec_name=\n");
    EXPECT_EQ(b.bit_rate, std::nullopt);
    // A key with nothing after the equals sign gives an empty text, while a number that cannot be
    // read gives no value at all.
    EXPECT_EQ(b.codec, "");
    EXPECT_EQ(b.format, "WAV");
    // A number is one optional sign followed by digits up to the end of the line. A second sign, a
    // leading space or a fraction gives no value, and neither does the twenty-digit count, which
    // exceeds 64 bits.
    for (auto [text, want] : std::vector<std::pair<std::string, std::optional<std::int64_t>>>{
             {"-5", -5}, {"", std::nullopt}, {"+", std::nullopt}, {"4.8", std::nullopt}, {"++1", std::nullopt},
             {"99999999999999999999", std::nullopt}, {" 1", std::nullopt}})
        EXPECT_EQ(parse_audio_technical_info("sample_rate=" + text).sample_rate, want) << text;
}

TEST(AudioInfoParse, JoinedLinesAndDurationTexts) {
    // Carriage returns go and the last line end is dropped, but the empty line inside the text
    // stays.
    EXPECT_EQ(join_text_lines("1\r\n00:00:01,000\r\n\r\nA\r\n"), "1\n00:00:01,000\n\nA");
    EXPECT_EQ(join_text_lines("a\nb"), "a\nb");
    EXPECT_EQ(join_text_lines(""), "");
    // Seconds are rounded first, halves upwards, and split afterwards: 59.5 becomes 60 and so
    // 1:00, not 0:60. Minutes are not carried into hours, so 3725 s gives 62:05.
    for (auto [s, want] : std::vector<std::pair<double, std::string>>{
             {61.5, "1:02"}, {0.4, "0:00"}, {59.5, "1:00"}, {3725, "62:05"}, {7200, "120:00"}, {0.5, "0:01"}})
        EXPECT_EQ(measured_duration_text(s), want) << s;
    // The huge input is held at 9223372036854775807 s, which is 153722867280912930 minutes and 7
    // seconds, instead of overflowing.
    EXPECT_EQ(measured_duration_text(1e300), "153722867280912930:07");  // the largest 64-bit count
}

TEST(AudioInfoCommands, TechnicalMetadataOfWav) {
    AudioWorld w;
    auto id = w.song("ton.wav", 2, "-ac 2 -ar 48000 -c:a pcm_s16le");
    // The expected rate is asked of ffprobe for the whole container, since it includes the header
    // and so depends on the file.
    auto want_rate = shell_output("ffprobe -v error -show_entries format=bit_rate -of default=nw=1:nk=1 '" +
                                  (w.music / "ton.wav").string() + "'");
    auto r = w.h.call("audio_technical_metadata", {{"assetId", id}}).reply;
    EXPECT_EQ(r["format"], "WAV");
    EXPECT_EQ(r["codec"], "PCM_S16LE");
    EXPECT_EQ(r["sample_rate"], 48000);
    EXPECT_EQ(r["bit_rate"], std::stoll(want_rate));
    // 48000 samples × 2 channels × 16 bits gives 1536000, the rate of the bare stream; reporting
    // that would mean the wrong line was used.
    EXPECT_NE(r["bit_rate"], 1536000);

    // A picture, an unknown id and a file that has been deleted all answer null instead of an
    // error.
    EXPECT_TRUE(w.h.call("audio_technical_metadata", {{"assetId", photo(w)}}).reply.is_null());
    EXPECT_TRUE(w.h.call("audio_technical_metadata", {{"assetId", 9999}}).reply.is_null());
    std::filesystem::remove(w.music / "ton.wav");
    EXPECT_TRUE(w.h.call("audio_technical_metadata", {{"assetId", id}}).reply.is_null());
}

TEST(AudioInfoCommands, SubtitleTextOfM4a) {
    AudioWorld w;
    const auto srt = w.music / "t.srt";
    std::ofstream(srt) << "1\r\n00:00:00,500 --> 00:00:01,500\r\nHallo Welt\r\n\r\n";
    const auto m4a = w.music / "sprache.m4a";
    // The sound comes from the first input and the cues from the second; mov_text is the subtitle
    // form that MP4-type files hold.
    ASSERT_TRUE(make_with_ffmpeg("-f lavfi -i sine=duration=2 -i '" + srt.string() +
                                 "' -map 0:a -map 1:s -c:a aac -c:s mov_text '" + m4a.string() + "'"));
    auto id = w.catalogued(m4a);
    auto r = w.h.call("audio_text_track", {{"assetId", id}}).reply;
    ASSERT_TRUE(r.is_string()) << r.dump();
    // SRT ends each cue with an empty line; it stays, only the final line feed goes.
    EXPECT_EQ(r, "1\n00:00:00,500 --> 00:00:01,500\nHallo Welt\n");

    EXPECT_TRUE(w.h.call("audio_text_track", {{"assetId", w.song("ton.flac", 1)}}).reply.is_null());
    EXPECT_TRUE(w.h.call("audio_text_track", {{"assetId", photo(w)}}).reply.is_null());
}

TEST(AudioInfoCommands, MeasuredDurationIsStored) {
    AudioWorld w;
    auto id = w.song("ton.flac", 1);
    {
        auto c = w.db();
        // A marker value: the update further down may change the duration but must leave this
        // column at 7.
        ASSERT_TRUE(c.execute("UPDATE audio_metadata SET metadata_version=7 WHERE asset_id=?1", sql_params(id)));
    }
    auto before = stored_duration(w, id);
    // Zero and negative durations are ignored quietly, with the same null reply as a successful
    // update, so the stored value has to be compared as well.
    for (double bad : {0.0, -3.0})
        EXPECT_TRUE(w.h.call("update_audio_duration", {{"assetId", id}, {"durationSeconds", bad}}).reply.is_null());
    EXPECT_EQ(stored_duration(w, id), before);

    EXPECT_TRUE(w.h.call("update_audio_duration", {{"assetId", id}, {"durationSeconds", 61.5}}).reply.is_null());
    EXPECT_EQ(stored_duration(w, id), "1:02");
    auto c = w.db();
    EXPECT_EQ(*c.query_int("SELECT metadata_version FROM audio_metadata WHERE asset_id=?1", sql_params(id)), 7);

    // An unknown asset is reported, unlike a useless duration, so the reply is a text here.
    auto missing = w.h.call("update_audio_duration", {{"assetId", 9999}, {"durationSeconds", 5}}).reply;
    ASSERT_TRUE(missing.is_string());
    EXPECT_NE(missing.get<std::string>().find("Der angegebene Eintrag wurde im Katalog nicht gefunden"), std::string::npos) << missing;
}

TEST(AudioInfoCommands, PreviewSamples) {
    AudioWorld w;
    auto id = w.song("ton.flac", 10);
    auto full = w.h.call("audio_preview_samples", {{"assetId", id}, {"time", 3.0}}).reply;
    ASSERT_TRUE(full.is_object()) << full.dump();
    // A tenth of a second at 48000 Hz, two channels and two bytes per sample is 19200 bytes, and
    // Base64 turns every 3 bytes into 4 characters: 25600.
    EXPECT_EQ(full["pcm"].get<std::string>().size(), 25600u);
    EXPECT_EQ(full["sample_rate"], 48000);
    EXPECT_EQ(full["channels"], 2);

    // Matroska with Vorbis, AAC or AC-3 at 44.1 kHz: decoded packets end past 0.1 s.
    for (const char* codec : {"libvorbis", "aac", "ac3"}) {
        const auto film = w.music / (std::string("film-") + codec + ".mkv");
        ASSERT_TRUE(lumarko::testing::make_with_ffmpeg("-f lavfi -i testsrc2=s=160x120:r=25 -f lavfi -i sine=f=300:sample_rate=44100 "
                                              "-t 6 -c:v libx264 -c:a " + std::string(codec) + " -shortest '" + film.string() + "'"));
        const auto film_id = w.catalogued(film);
        for (double t : {1.3, 2.777, 4.1}) {
            auto r = w.h.call("audio_preview_samples", {{"assetId", film_id}, {"time", t}}).reply;
            ASSERT_TRUE(r.is_object()) << codec << " at " << t << ": " << r.dump();
            // The length must be exact although the sources run at 44.1 kHz, so the sound is
            // resampled and cut to the same size each time.
            EXPECT_EQ(r["pcm"].get<std::string>().size(), 25600u) << codec << " at " << t;
        }
    }

    // Only about 0.02 s remain after 9.98 s, so the reply is shorter than the full 19200 bytes but
    // still ends on a whole 4-byte stereo frame.
    auto tail = w.h.call("audio_preview_samples", {{"assetId", id}, {"time", 9.98}}).reply;
    ASSERT_TRUE(tail.is_object()) << tail.dump();
    auto bytes = decode_base64(tail["pcm"].get<std::string>());
    ASSERT_TRUE(bytes);
    EXPECT_GT(bytes->size(), 0u);
    EXPECT_LT(bytes->size(), 19200u);
    EXPECT_EQ(bytes->size() % 4, 0u);

    // A position beyond the end is no error; it gives an empty sample text.
    auto past = w.h.call("audio_preview_samples", {{"assetId", id}, {"time", 30.0}}).reply;
    EXPECT_EQ(past["pcm"], "");
    EXPECT_EQ(w.h.call("audio_preview_samples", {{"assetId", id}, {"time", -0.001}}).reply, "Ungültige Mithörposition");
    // Negative zero compares equal to zero, so it passes the range check that refuses -0.001.
    EXPECT_TRUE(w.h.call("audio_preview_samples", {{"assetId", id}, {"time", -0.0}}).reply.is_object());
    // Both the asset and the position are wrong here, and the message shows that the kind of asset
    // is checked first.
    EXPECT_EQ(w.h.call("audio_preview_samples", {{"assetId", photo(w)}, {"time", -1.0}}).reply,
              "Bitte eine Ton- oder Videodatei wählen");
}
