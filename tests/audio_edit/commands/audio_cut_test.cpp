// The audio cutting core: spans, output formats, free names, a taken target, an empty result,
// the mode of new files and publishing by copy from another device.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>

#include "audio_edit/audio_edit.h"
#include "support/audio_world.h"

namespace lumarko {
namespace {

namespace fs = std::filesystem;
using testing::AudioWorld;
using testing::names_starting;

// Drives cut_audio_span with files made by ffmpeg in a temporary music folder and checks the
// published file, its name and what is left in the temporary folder. The helper cut clears timing
// before each call, so publish_method tells of the last cut alone. Without a target the cut picks
// a numbered name beside the source; with one it uses exactly that path or fails. A duration
// passed in spares the probe, which lets some tests name a source that does not exist.
struct AudioCut : ::testing::Test {
    AudioWorld w;
    fs::path make(const std::string& name, double seconds = 10, const std::string& codec = "") {
        const auto file = w.music / name;
        EXPECT_TRUE(testing::make_with_ffmpeg("-f lavfi -i sine=duration=" + std::to_string(seconds) + " " + codec + " '" +
                                              file.string() + "'"));
        return file;
    }
    std::expected<fs::path, std::string> cut(const fs::path& source, double start, double end, bool reencode = true,
                                             std::optional<fs::path> target = {}, std::optional<double> duration = {}) {
        timing = {};
        return cut_audio_span(source, start, end, reencode, target, duration, timing);
    }
    ExportTiming timing;
};

TEST_F(AudioCut, ReencodedSpanTakesTheNextFreeName) {
    const auto song = make("Song.mp3");
    // Takes number 1, so the cut has to move on to 2; the content is checked at the end to show it
    // was not overwritten.
    std::ofstream(w.music / "Song_Schnitt_1.mp3") << "alt";
    auto out = cut(song, 1.5, 3.75);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(*out, w.music / "Song_Schnitt_2.mp3");
    // 3.75 - 1.5 = 2.25 seconds.
    EXPECT_NEAR(testing::probed_duration(*out), 2.25, 0.06);
    EXPECT_EQ(testing::probed_codec(*out), "mp3");
    // The failed first name set a fallback text; the rename that worked replaced it.
    EXPECT_EQ(timing.publish_method, "exclusive_rename");
    EXPECT_EQ(testing::file_mode(*out), 0644);
    EXPECT_EQ(testing::shell_output("cat '" + (w.music / "Song_Schnitt_1.mp3").string() + "'"), "alt");
    EXPECT_TRUE(names_starting(w.home / "tmp", ".audio-schnitt-").empty());
}

TEST_F(AudioCut, SpansOutsideTheFileAreRefusedBeforeAnythingIsWritten) {
    const fs::path nowhere = w.music / "none.mp3";  // never read: the duration is given
    struct Case {
        // An empty span, a negative start, a reversed span, an end past the tolerance (60.06 > 60
        // + 0.05), and values that are infinite or not a number.
        double start, end;
    } cases[] = {{0, 0}, {-0.5, 1}, {2, 1}, {0, 60.06}, {0, INFINITY}, {NAN, 1}, {0, NAN}};
    for (const auto& c : cases) {
        auto r = cut(nowhere, c.start, c.end, true, std::nullopt, 60.0);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Bitte einen gültigen Bereich innerhalb der Audiodatei wählen") << c.start << " " << c.end;
    }
    EXPECT_TRUE(fs::is_empty(w.music));
    EXPECT_TRUE(testing::holds_no_leftovers(w.home / "tmp"));

    // A known duration of 0 or NaN is probed instead; -0 is a valid start and an end up to
    // 0.05 s beyond the file is cut to the file's end.
    const auto song = make("Kurz.wav", 2);
    for (double known : {0.0, std::nan("")}) {
        // 2.04 lies within 2 + 0.05 and is cut back to 2.0. The second round finds number 1 taken
        // and publishes under the next name.
        auto r = cut(song, -0.0, 2.04, true, std::nullopt, known);
        ASSERT_TRUE(r) << r.error();
        EXPECT_NEAR(testing::probed_duration(*r), 2.0, 0.01);
    }
    // 2.06 is past 2.05, so the tolerance ends between the two values.
    EXPECT_EQ(cut(song, 0, 2.06).error(), "Bitte einen gültigen Bereich innerhalb der Audiodatei wählen");
}

TEST_F(AudioCut, OutputFormatFollowsTheExtension) {
    struct Case {
        std::string name, codec_args;
        bool reencode;
        std::string out_name, codec;
    } cases[] = {
        {"Track.wma", "-c:a wmav2", true, "Track_Schnitt_1.wav", "pcm_s24le"},
        {"Track.AAC", "-c:a aac -f adts", true, "Track_Schnitt_1.m4a", "aac"},
        {"Track.AAC", "", false, "Track_Schnitt_1.aac", "aac"},
        {"Ton.aif", "-c:a pcm_s16be", true, "Ton_Schnitt_1.aiff", "pcm_s24be"},
        {"Ton.ogg", "-c:a libvorbis", true, "Ton_Schnitt_1.ogg", "vorbis"},
        {"Ton.opus", "-c:a libopus", true, "Ton_Schnitt_1.opus", "opus"},
    };
    for (const auto& c : cases) {
        // The second Track.AAC row has no codec arguments and reuses the file made by the row
        // before it, so the order of the rows matters.
        const auto source = c.codec_args.empty() && fs::exists(w.music / c.name) ? w.music / c.name
                                                                                  : make(c.name, 3, c.codec_args);
        auto r = cut(source, 0.5, 2, c.reencode);
        ASSERT_TRUE(r) << c.name << ": " << r.error();
        // Number 1 stays free in each row, because no two rows publish the same name with the same
        // extension.
        EXPECT_EQ(r->filename(), c.out_name);
        EXPECT_EQ(testing::probed_codec(*r), c.codec) << c.name;
    }
    // These paths need not exist: the answer follows from the name alone. The extension is
    // lowered, m4b is re-encoded to m4a, and a name without an extension gives wav.
    EXPECT_EQ(cut_output_extension("/m/Song.FLAC", false), "flac");
    EXPECT_EQ(cut_output_extension("/m/Song.m4b", true), "m4a");
    EXPECT_EQ(cut_output_extension("/m/Song", true), "wav");
}

TEST_F(AudioCut, CopiedFlacSpanHasItsOwnLength) {
    const auto gate = make("gate.flac", 10);
    auto r = cut(gate, 0, 5, false, w.music / "gate.01_B01.flac", 10.0);
    ASSERT_TRUE(r) << r.error();
    EXPECT_NEAR(testing::probed_duration(*r), 5.0, 0.01);
    // A FLAC header states its own length. After a copy without re-encoding it must say 5 seconds,
    // not the 10 of the source.
    EXPECT_NEAR(testing::flac_streaminfo_seconds(*r), 5.0, 0.01);
}

TEST_F(AudioCut, TakenTargetAndTakenNamesFail) {
    const auto song = make("Song.wav", 2);
    const auto target = w.music / "Song.01_B01.wav";
    std::ofstream(target) << "alt";
    // A given target that is taken is an error; no numbered name is tried in its place.
    auto r = cut(song, 0, 1, false, target);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Ausgabedatei existiert bereits: " + target.string());
    // Still the three bytes of "alt".
    EXPECT_EQ(fs::file_size(target), 3u);

    // Occupies numbers 1 to 9999, after which the search gives up instead of going on to 10000.
    for (unsigned n = 1; n < 10000; ++n) std::ofstream(cut_candidate_path(w.music, "Song", n, "wav"));
    auto none = cut(song, 0, 1);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "Kein freier Dateiname für den Audio-Zuschnitt");
    EXPECT_TRUE(names_starting(w.home / "tmp", ".audio-schnitt-").empty());
}

TEST_F(AudioCut, EmptyResultLeavesNothingBehind) {
    const auto bin = w.home / "bin";
    fs::create_directories(bin);
    // Reports success but writes nothing, so the exit code alone cannot reveal the empty result.
    std::ofstream(bin / "ffmpeg") << "#!/bin/sh\nexit 0\n";
    fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
    testing::ScopedPath path((bin.string() + ":/usr/bin:/bin").c_str());
    // Song.mp3 does not exist; the given duration of 10 seconds gets the cut past the range check
    // to the fake tool.
    auto r = cut(w.music / "Song.mp3", 0, 1, true, std::nullopt, 10.0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Der Audio-Zuschnitt ist leer");
    EXPECT_TRUE(fs::is_empty(w.music));
    EXPECT_TRUE(testing::holds_no_leftovers(w.home / "tmp"));

    // Rewriting the file keeps its permissions, so the script is still executable. Its output,
    // "kaputt", does not reach the error text.
    std::ofstream(bin / "ffmpeg") << "#!/bin/sh\necho kaputt >&2\nexit 3\n";
    EXPECT_EQ(cut(w.music / "Song.mp3", 0, 1, true, std::nullopt, 10.0).error(), "Audioverarbeitung fehlgeschlagen: FFmpeg konnte die Datei nicht verarbeiten");
    EXPECT_TRUE(testing::holds_no_leftovers(w.home / "tmp"));
}

TEST_F(AudioCut, TemporaryFolderOnAnotherDevicePublishesByCopy) {
    const auto shm = fs::path("/dev/shm") / ("lk-audio-cut-" + std::to_string(::getpid()));
    struct stat a {}, b {};
    fs::create_directories(shm);
    // A rename fails only across file systems, so with equal device numbers the copy path would
    // not be reached and the test would prove nothing.
    if (::stat(shm.c_str(), &a) != 0 || ::stat(w.music.c_str(), &b) != 0 || a.st_dev == b.st_dev) {
        // GTEST_SKIP returns at once, so the folder has to be removed first.
        fs::remove_all(shm);
        GTEST_SKIP() << "/dev/shm is no second device here";
    }
    // Must come before the cut, so that its temporary file lies on the other device while the
    // target stays in the music folder.
    setenv("TMPDIR", shm.c_str(), 1);
    const auto song = make("Song.flac", 4);
    auto r = cut(song, 1, 3);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, w.music / "Song_Schnitt_1.flac");
    // Both the header and the probe must give 3 - 1 = 2 seconds, so the copied file is complete.
    EXPECT_NEAR(testing::flac_streaminfo_seconds(*r), 2.0, 0.01);
    EXPECT_NEAR(testing::probed_duration(*r), 2.0, 0.01);
    EXPECT_TRUE(timing.publish_method.starts_with("copy_fallback: ")) << timing.publish_method;
    EXPECT_EQ(testing::file_mode(*r), 0644);
    EXPECT_TRUE(names_starting(shm, ".audio-schnitt-").empty());
    fs::remove_all(shm);
}

}  // namespace
}  // namespace lumarko
