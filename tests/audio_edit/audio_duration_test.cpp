// The two duration probes: real media, FFprobe's N/A, fake FFprobe outputs, a missing FFprobe
// and a cancel.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <unistd.h>

#include "audio_edit/audio_edit.h"

using namespace lumarko;
namespace fs = std::filesystem;

namespace {

// Compares probe_audio_duration and probe_track_duration on the same input, since they differ in
// their error texts and in how they take a length of zero. Real files come from ffmpeg through
// make; other cases put a shell script named ffprobe first in PATH. PATH belongs to the whole
// process, so it is saved when the fixture is built and put back in TearDown.
struct AudioDurationTest : ::testing::Test {
    fs::path dir = fs::temp_directory_path() / ("lk_audio_dur_" + std::to_string(::getpid()));
    std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    void SetUp() override {
        fs::remove_all(dir);
        fs::create_directories(dir / "tools");
    }
    void TearDown() override {
        setenv("PATH", saved_path.c_str(), 1);
        fs::remove_all(dir);
    }
    // A fake ffprobe that prints `output` (to standard error when it fails) and exits with `code`.
    void fake_ffprobe(const std::string& output, int code = 0) {
        {
            // The stream is a temporary and closes at the end of the statement; Linux refuses to
            // run a file that is still open for writing. The text lands inside single quotes as a
            // printf format, so it must hold neither a quote nor a stray percent sign.
            std::ofstream(dir / "tools" / "ffprobe") << "#!/bin/sh\nprintf '" << output << "'" << (code ? " >&2" : "") << "\nexit " << code << "\n";
        }
        fs::permissions(dir / "tools" / "ffprobe", fs::perms::owner_all);
        // The fake's folder comes first and so hides an installed ffprobe.
        setenv("PATH", ((dir / "tools").string() + ":/usr/bin:/bin").c_str(), 1);
    }
    std::string make(const std::string& name, const std::string& args) {
        auto p = (dir / name).string();
        std::string cmd = "ffmpeg -hide_banner -loglevel error -y " + args + " '" + p + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        return p;
    }
};

}  // namespace

TEST_F(AudioDurationTest, RealMediaAndFilesWithoutDuration) {
    auto audio = make("a.wav", "-f lavfi -i sine=duration=2");
    auto a = probe_audio_duration(audio);
    ASSERT_TRUE(a) << a.error();
    EXPECT_NEAR(*a, 2.0, 0.01);
    auto t = probe_track_duration(audio, nullptr);
    ASSERT_TRUE(t) << t.error();
    EXPECT_NEAR(*t, 2.0, 0.01);

    // A single picture has no duration, so both probes fail, each with its own text.
    auto picture = make("p.png", "-f lavfi -i color=size=8x8 -frames:v 1");
    EXPECT_EQ(probe_audio_duration(picture).error(), "Die Audiodauer konnte nicht ermittelt werden");
    EXPECT_EQ(probe_track_duration(picture, nullptr).error(), "Titeldauer konnte nicht gelesen werden");
}

TEST_F(AudioDurationTest, OutputForms) {
    // The script receives a backslash and an n, which the shell's printf turns into the line
    // break.
    fake_ffprobe("12.345000\\n");
    EXPECT_EQ(probe_audio_duration("/x.mp3").value_or(-1), 12.345);
    EXPECT_EQ(probe_track_duration("/x.mp3", nullptr).value_or(-1), 12.345);
    // Zero is an error for the audio probe but a valid result for the track probe.
    fake_ffprobe("0.000000\\n");
    EXPECT_EQ(probe_audio_duration("/x.mp3").error(), "Die Audiodauer konnte nicht ermittelt werden");
    EXPECT_EQ(probe_track_duration("/x.mp3", nullptr).value_or(-1), 0.0);
    // What the tool wrote to standard error does not appear in either message.
    fake_ffprobe("  kaputt \\n", 1);
    EXPECT_EQ(probe_track_duration("/x.mp3", nullptr).error(), "Titeldauer konnte nicht gelesen werden: FFmpeg konnte die Datei nicht verarbeiten");
    EXPECT_EQ(probe_audio_duration("/x.mp3").error(), "Audioverarbeitung fehlgeschlagen: FFmpeg konnte die Datei nicht verarbeiten");
}

TEST_F(AudioDurationTest, MissingFfprobeAndCancel) {
    setenv("PATH", "/nonexistent", 1);
    EXPECT_TRUE(probe_audio_duration("/x.mp3").error().starts_with("Funktion nicht verfügbar: ffprobe"));
    EXPECT_TRUE(probe_track_duration("/x.mp3", nullptr).error().starts_with("Funktion nicht verfügbar: ffprobe"));

    fake_ffprobe("1.0\\n");
    // The flag is set before the call, so the probe reports the cancel although the fake would
    // answer 1.0.
    auto flag = std::make_shared<std::atomic<bool>>(true);
    EXPECT_EQ(probe_track_duration("/x.mp3", flag).error(), "Audioblenden-Analyse abgebrochen");
}
