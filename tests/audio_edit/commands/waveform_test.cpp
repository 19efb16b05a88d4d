// The waveform command: peaks of a gated clip, the stored copy, coalesced progress, spans and cancel.
#include <chrono>
#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "audio_edit/audio_edit.h"
#include "support/audio_world.h"
#include "editor_data/editor_data.h"
#include "support/wait.h"

using namespace lumarko;
using namespace lumarko::testing;
namespace fs = std::filesystem;

namespace {

// Sound only from 2 s to 7 s at amplitude 0.5, ten seconds long.
std::int64_t waveform_gate(AudioWorld& w) {
    const auto file = w.music / "gate.flac";
    // The low rate of 8000 samples a second gives the clip 80000 samples, which matters for how
    // many fall into one peak.
    EXPECT_TRUE(make_with_ffmpeg("-f lavfi -i \"aevalsrc='if(between(t,2,7),0.5*sin(2*PI*440*t),0)':s=8000:d=10\" '" +
                                 file.string() + "'"));
    return w.catalogued(file);
}

// Works out the cache folder from the file, so a test can also check that nothing was stored
// there.
fs::path entry_folder(AudioWorld& w, const fs::path& file) {
    auto entry = editor_data_key(editor_data_dir(w.state().catalog_caches_dir), file);
    EXPECT_TRUE(entry);
    return entry->folder;
}

}  // namespace

TEST(Waveform, GatedClipIsComputedStoredAndAnsweredFromTheFile) {
    AudioWorld w;
    auto id = waveform_gate(w);
    const auto started = std::chrono::steady_clock::now();
    auto r = w.h.call("audio_waveform", {{"assetId", id}, {"requestId", "w1"}}).reply;
    // Spans the whole command, so it bounds the events sent: a run of 600 ms may send 2 + 2 = 4.
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(r.is_object()) << r.dump();
    EXPECT_NEAR(r["duration"].get<double>(), 10.0, 0.01);
    auto peaks = r["peaks"].get<std::vector<float>>();
    // The number of peaks is fixed, whatever the length. Here each covers 10 / 51200 s, about 0.2
    // ms or one to two samples.
    ASSERT_EQ(peaks.size(), 51200u);
    float inside = 0;
    for (std::size_t k = 0; k < peaks.size(); ++k) {
        const double t = k * 10.0 / 51200;
        // Peaks within 0.1 s of the gate's edges are not judged. Inside the gate only the maximum
        // is compared, because a peak of one or two samples can lie near a zero crossing of the
        // sine.
        if (t < 1.9 || t > 7.1) EXPECT_LT(peaks[k], 0.001) << t;
        if (t > 2.1 && t < 6.9) inside = std::max(inside, peaks[k]);
    }
    EXPECT_NEAR(inside, 0.5, 0.01);
    const auto folder = entry_folder(w, w.music / "gate.flac");
    // 51200 floats of 4 bytes make 204800, which leaves 16 bytes for the rest of the file.
    EXPECT_EQ(fs::file_size(folder / "waveform.bin"), 204816u);
    EXPECT_FALSE(fs::exists(folder / "waveform-partial.bin"));

    auto events = w.events("audio-waveform-progress");
    ASSERT_FALSE(events.empty());
    // The first and the final event, and at most one per 250 ms between them.
    EXPECT_LE(events.size(), 2u + static_cast<std::size_t>(took / std::chrono::milliseconds(250)));
    for (const auto& e : events) EXPECT_EQ(e["request_id"], "w1");
    EXPECT_EQ(events.back()["progress"], 1.0);

    // A fresh memory and no FFmpeg on the path: the stored file answers.
    const std::string saved = std::getenv("PATH");
    setenv("PATH", "/nonexistent", 1);
    auto again = w.h.call("audio_waveform", {{"assetId", id}, {"requestId", "w2"}}).reply;
    // Put back before the assertions: PATH belongs to the whole process, and a failed ASSERT
    // leaves the test at once, so later tests would find no FFmpeg.
    setenv("PATH", saved.c_str(), 1);
    ASSERT_TRUE(again.is_object()) << again.dump();
    EXPECT_EQ(again["peaks"], r["peaks"]);
    // An answer from the stored file sends no progress, so the count has not moved.
    EXPECT_EQ(w.events("audio-waveform-progress").size(), events.size());
}

TEST(Waveform, SpansAndWrongAssets) {
    AudioWorld w;
    auto id = waveform_gate(w);
    EXPECT_EQ(w.h.call("audio_waveform", {{"assetId", id}, {"start", 5}, {"end", 3}}).reply,
              "Ungültiger Wellenformausschnitt");
    // One second also gets 51200 peaks, more than its 8000 samples, so only the maximum is
    // checked.
    auto span = w.h.call("audio_waveform", {{"assetId", id}, {"start", 2.5}, {"end", 3.5}}).reply;
    ASSERT_TRUE(span.is_object()) << span.dump();
    auto peaks = span["peaks"].get<std::vector<float>>();
    ASSERT_EQ(peaks.size(), 51200u);
    EXPECT_NEAR(*std::max_element(peaks.begin(), peaks.end()), 0.5f, 0.01f);
    // A span is not stored. Under this name it would later answer for the whole file.
    EXPECT_FALSE(fs::exists(entry_folder(w, w.music / "gate.flac") / "waveform.bin"));

    const auto png = w.music / "bild.png";
    ASSERT_TRUE(make_with_ffmpeg("-f lavfi -i color=size=8x8 -frames:v 1 '" + png.string() + "'"));
    EXPECT_EQ(w.h.call("audio_waveform", {{"assetId", w.add(png, "")}}).reply, "Bitte eine Ton- oder Videodatei wählen");
}

TEST(Waveform, CancelEndsASleepingRun) {
    AudioWorld w;
    auto id = waveform_gate(w);
    const auto tools = w.music / "tools";
    fs::create_directories(tools);
    // An FFmpeg that would end on its own only after 30 s, and leave a mark then.
    const auto pid_file = tools / "pid", ended = tools / "ended";
    // The script writes its process id before it sleeps, which tells the test that the run has
    // begun.
    std::ofstream(tools / "ffmpeg") << "#!/bin/sh\necho $$ > '" << pid_file.string() << "'\nsleep 30\ntouch '"
                                    << ended.string() << "'\n";
    fs::permissions(tools / "ffmpeg", fs::perms::owner_all);
    const std::string saved = std::getenv("PATH");
    // The folder goes in front, so the fake ffmpeg is found first and the other tools still come
    // from the old path.
    setenv("PATH", (tools.string() + ":" + saved).c_str(), 1);
    // The call blocks until the run ends, so it needs a thread of its own while this one cancels.
    auto pending = std::async(std::launch::async, [&] {
        return w.h.call("audio_waveform", {{"assetId", id}, {"requestId", "w1"}}).reply;
    });
    // Waits for the process, so that the cancel meets a run under way and not one still to start.
    EXPECT_TRUE(eventually([&] { return pid_in(pid_file) > 0; }));
    w.h.call("cancel_media_analysis", {{"requestId", "w1"}});
    // The result is awaited before PATH changes back, as the other thread may still be using it.
    auto r = pending.get();
    setenv("PATH", saved.c_str(), 1);
    EXPECT_EQ(r, "Medienanalyse abgebrochen");
    EXPECT_TRUE(process_gone(pid_in(pid_file)));
    EXPECT_FALSE(fs::exists(ended));
}

// FFprobe runs beside the decode: samples that come before the duration must land where they
// would have, and a failed probe answers as it did when it ran first, with nothing stored.
TEST(Waveform, DurationProbedBesideTheDecode) {
    AudioWorld w;
    auto id = waveform_gate(w);
    auto reference = w.h.call("audio_waveform", {{"assetId", id}}).reply;
    ASSERT_TRUE(reference.is_object()) << reference.dump();

    const auto tools = w.music / "tools";
    fs::create_directories(tools);
    const std::string saved = std::getenv("PATH");
    struct Case {
        std::string probe;  // the fake ffprobe's body
        bool ok;
    };
    // A late success, a quick failure and a failure after a second, by which time this short clip
    // may already be decoded. The first calls ffprobe by its full path, since the bare name would
    // find this script again.
    const std::vector<Case> cases = {
        {"sleep 1\nexec /usr/bin/ffprobe \"$@\"\n", true},
        {"echo kaputt >&2\nexit 3\n", false},
        {"sleep 1\necho kaputt >&2\nexit 3\n", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        const auto file = w.music / ("copy" + std::to_string(n++) + ".flac");
        // Each case needs a file of its own: gate.flac already has a stored waveform, which would
        // answer without a probe.
        fs::copy_file(w.music / "gate.flac", file);
        const auto copy = w.catalogued(file);
        std::ofstream(tools / "ffprobe") << "#!/bin/sh\n" << c.probe;
        fs::permissions(tools / "ffprobe", fs::perms::owner_all);
        setenv("PATH", (tools.string() + ":" + saved).c_str(), 1);
        auto r = w.h.call("audio_waveform", {{"assetId", copy}, {"requestId", "p"}}).reply;
        // Probes once more under the same PATH to learn the error text that the command has to
        // pass on.
        auto probed = probe_audio_duration(file.string(), nullptr);
        setenv("PATH", saved.c_str(), 1);
        if (c.ok) {
            ASSERT_TRUE(r.is_object()) << r.dump();
            EXPECT_EQ(r["duration"], reference["duration"]);
            // Equal peaks show that samples decoded during the one second wait ended up in the
            // right places.
            EXPECT_EQ(r["peaks"], reference["peaks"]);
        } else {
            ASSERT_FALSE(probed);
            EXPECT_EQ(r, probed.error()) << c.probe;
            // The decoder itself is the real one, so its peaks must be dropped because of the
            // probe alone.
            EXPECT_FALSE(fs::exists(entry_folder(w, file) / "waveform.bin"));
        }
    }
}
