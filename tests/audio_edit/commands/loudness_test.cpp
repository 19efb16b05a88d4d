// Loudness: the loudnorm block and the gain, the batch over real files (long tags, Latin-1
// tags, silence), its cache, its cancel, and the playlist entries built from the cached rows.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "audio_edit/audio_edit.h"
#include "audio_edit/internal.h"
#include "support/audio_world.h"
#include "support/process_names.h"
#include "collections/collections.h"

namespace lumarko {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::AudioWorld;

// Stands for the gain of a silent track, which no finite number can express.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Integrated loudness and true peak from FFmpeg's own loudnorm block, measured beside the program.
std::pair<double, double> loudnorm_values(const fs::path& file) {
    // FFmpeg writes the block to standard error, so that is merged into the captured output; the
    // null format throws the sound away.
    auto out = testing::shell_output("ffmpeg -hide_banner -nostdin -i '" + file.string() +
                                     "' -af loudnorm=I=-14:TP=-1:LRA=11:print_format=json -f null - 2>&1");
    auto value = [&](const std::string& key) {
        // The last match counts. The number starts six characters beyond the key's length: two
        // quotes around the key, space, colon, space and the opening quote. stod stops at the
        // closing quote, and a missing key gives NaN, which equals nothing.
        auto at = out.rfind("\"" + key + "\" : \"");
        return at == std::string::npos ? NAN : std::stod(out.substr(at + key.size() + 6));
    };
    return {value("input_i"), value("input_tp")};
}

// An MP3 with a multi-line lyrics tag of about 420 KB (FFmpeg prints it twice on standard error).
fs::path lyrics_mp3(AudioWorld& w) {
    const auto meta = w.home / "lyrics.txt";
    {
        std::ofstream m(meta);
        // A backslash before the line feed continues the value in this metadata format, so all the
        // lines form one tag, closed by the final "end".
        m << ";FFMETADATA1\nlyrics=";
        for (int i = 0; i < 8000; ++i) m << "La la la, line " << i << " of a song that goes on and on\\\n";
        m << "end\n";
    }
    const auto file = w.music / "lyrics.mp3";
    // The tags are taken from the second input, while the sound comes from the generated sine.
    EXPECT_TRUE(testing::make_with_ffmpeg("-f lavfi -i sine=d=5 -f ffmetadata -i '" + meta.string() +
                                          "' -map 0 -map_metadata 1 -c:a libmp3lame '" + file.string() + "'"));
    return file;
}

json progress(AudioWorld& w) { return w.h.call("loudness_progress").reply; }

TEST(Loudness, BlockIsTheLastBraceToTheFirstClosingLine) {
    const std::string block = "{\n\t\"input_i\" : \"-20.50\",\n\t\"input_tp\" : \"-3.25\",\n\t\"input_lra\" : \"1\"\n}";
    // The earlier braces and the trailing word must not disturb the search for the block.
    auto m = audio_detail::parse_loudnorm_output("size=N/A {junk}\n[Parsed_loudnorm_0 @ 0x1] \n" + block + "\ntrailer");
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->integrated_lufs, -20.5);
    EXPECT_EQ(m->true_peak_db, -3.25);
    // Reaching -14 from -20.5 would take 6.5 dB, but the peak of -3.25 may rise only 2.25 dB to
    // reach -1, and the smaller gain wins.
    EXPECT_EQ(m->gain_db, 2.25);  // min(6.5, 2.25): the peak limits

    // In turn: no brace at all, no closing brace on a line of its own, text that is not JSON, a
    // loudness given as a bare number, a decimal comma, and a missing peak. Only numbers in quotes
    // count.
    struct Case {
        std::string text, error;
    } failing[] = {
        {"no values at all", "FFmpeg lieferte keine Lautheitswerte"},
        {"{\n\"input_i\" : \"-20\"}", "FFmpeg-Lautheitswerte sind unvollständig"},
        {"{\n\"input_i\" : \n}", "FFmpeg-Lautheitswerte sind ungültig"},
        {"{\n\"input_i\" : -20, \"input_tp\" : \"-1\"\n}", "Integrierte Lautheit fehlt"},
        {"{\n\"input_i\" : \"-20,5\", \"input_tp\" : \"-1\"\n}", "Integrierte Lautheit fehlt"},
        {"{\n\"input_i\" : \"-20\"\n}", "True Peak fehlt"},
    };
    for (const auto& c : failing) {
        auto r = audio_detail::parse_loudnorm_output(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error(), c.error) << c.text;
    }

    auto silent = audio_detail::parse_loudnorm_output("{\n\"input_i\" : \"-inf\", \"input_tp\" : \"-inf\"\n}");
    ASSERT_TRUE(silent);
    EXPECT_EQ(silent->integrated_lufs, -kInf);
    // -14 minus negative infinity is positive infinity, and so is the room below the peak. The
    // parser accepts this, and readers of the value have to filter it out.
    EXPECT_EQ(silent->gain_db, kInf);
    // A value that is not a number drops out and the other decides: -1 - (-2) gives 1 from the
    // peak, and -14 - (-30) gives 16 from the loudness.
    EXPECT_EQ(audio_detail::loudness_gain(NAN, -2), 1);
    EXPECT_EQ(audio_detail::loudness_gain(-30, NAN), 16);
}

TEST(Loudness, BatchMeasuresEachAudioFileOnceAndCachesIt) {
    AudioWorld w;
    const auto quiet_file = w.music / "quiet.wav";
    // A RIFF title in Latin-1: FFmpeg prints its bytes as they are.
    ASSERT_TRUE(testing::make_with_ffmpeg("-f lavfi -i sine=f=1000:d=10,volume=0.5 -metadata title=\"$(printf 'Caf\\351')\" '" +
                                          quiet_file.string() + "'"));
    const auto q = w.catalogued(quiet_file);
    ASSERT_TRUE(testing::make_with_ffmpeg("-f lavfi -i anullsrc=d=3 '" + (w.music / "silent.wav").string() + "'"));
    const auto s = w.catalogued(w.music / "silent.wav");
    const auto l = w.catalogued(lyrics_mp3(w));
    std::ofstream(w.home / "photo.jpg") << "x";
    const auto photo = w.add(w.home / "photo.jpg", "00000000-0000-4000-8000-000000000001");

    // Five ids are sent, but one is a repeat and one a photo, so three tracks are discovered.
    auto started = w.h.call("start_loudness_analysis", {{"assetIds", {q, s, l, q, photo}}});
    ASSERT_TRUE(started.ok) << started.text;
    EXPECT_TRUE(started.reply.is_null());
    // The command returns before the work is done; the progress and the rows are final only once
    // the background job has ended.
    ASSERT_TRUE(w.h.wait_idle());
    auto p = progress(w);
    EXPECT_EQ(p["running"], false);
    EXPECT_EQ(p["discovered"], 3);
    EXPECT_EQ(p["imported"], 3);
    EXPECT_EQ(p["failed"], 0);
    EXPECT_EQ(p["message"], "Lautheitsanalyse fertig: 3 Titel geprüft, 0 Fehler");
    auto updated = w.events("audio-analysis-updated");
    // The events are sorted so that the check does not depend on which track finishes first. The
    // expected ids already ascend, since the files were catalogued in that order.
    std::sort(updated.begin(), updated.end());
    EXPECT_EQ(updated, (std::vector<json>{q, s, l}));

    const auto [i, tp] = loudnorm_values(quiet_file);
    // The expected gain applies the same rule to values measured outside the program: the smaller
    // of the distance to -14 and the peak's distance to -1.
    EXPECT_DOUBLE_EQ(w.h.call("cached_loudness_gain", {{"assetId", q}}).reply.get<double>(),
                     std::min(-14 - i, -1 - tp));
    // The silent file's row is kept (so it is not measured again) but gives no gain.
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM audio_loudness WHERE integrated_lufs < -1e308 AND asset_id=" +
                      std::to_string(s)), 1);
    EXPECT_TRUE(w.h.call("cached_loudness_gain", {{"assetId", s}}).reply.is_null());

    {
        // Without FFmpeg every track still counts: the rows answer.
        testing::ScopedPath no_tools("/nonexistent");
        ASSERT_TRUE(w.h.call("start_loudness_analysis", {{"assetIds", {q, s, l}}}).ok);
        ASSERT_TRUE(w.h.wait_idle());
        EXPECT_EQ(progress(w)["message"], "Lautheitsanalyse fertig: 3 Titel geprüft, 0 Fehler");
        // A changed file state is measured again, which now fails.
        ASSERT_TRUE(w.db().execute("UPDATE assets SET modified_at=modified_at+1 WHERE id=?1", sql_params(q)));
        auto again = analyze_track_loudness(q, w.state().catalog_path);
        ASSERT_FALSE(again);
        // The old row no longer matches the asset, so its gain is withheld instead of being
        // applied to changed sound.
        EXPECT_TRUE(w.h.call("cached_loudness_gain", {{"assetId", q}}).reply.is_null());
    }
    // Runs after the block has ended, because it needs FFmpeg on the PATH again.
    auto remeasured = analyze_track_loudness(q, w.state().catalog_path);
    ASSERT_TRUE(remeasured) << remeasured.error();
    // The join on the modification time proves that the new row was stored for the asset's current
    // state, not the earlier one.
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM audio_loudness a JOIN assets s ON s.id=a.asset_id AND "
                      "s.modified_at=a.modified_at WHERE a.asset_id=" + std::to_string(q)), 1);

    EXPECT_EQ(analyze_track_loudness(photo, w.state().catalog_path).error(), "Die Audiodatei ist nicht erreichbar");
    EXPECT_EQ(analyze_track_loudness(9999, w.state().catalog_path).error(), "Die Audiodatei ist nicht mehr im Katalog");

    // With nothing to measure the job still ends properly, with its own message and a count of 0.
    ASSERT_TRUE(w.h.call("start_loudness_analysis", {{"assetIds", json::array({photo})}}).ok);
    ASSERT_TRUE(w.h.wait_idle());
    p = progress(w);
    EXPECT_EQ(p["message"], "Keine Audiodateien zum Analysieren");
    EXPECT_EQ(p["discovered"], 0);
    EXPECT_FALSE(w.h.call("start_loudness_analysis", {{"assetIds", "1"}}).ok);
}

// Processes whose command line names the folder.
int processes_on(const fs::path& folder) {
    int n = 0;
    for (const auto& e : fs::directory_iterator("/proc")) {
        // Both the folder and the word ffmpeg must occur in the command line. A running ffprobe is
        // therefore not counted, nor is an FFmpeg working on another folder.
        const std::string cmd = testing::process_cmdline(e.path());
        if (cmd.find(folder.string()) != std::string::npos && cmd.find("ffmpeg") != std::string::npos) ++n;
    }
    return n;
}

TEST(Loudness, CancelStopsEveryFfmpegAndKeepsFinishedRows) {
    AudioWorld w;
    // The one-second track comes first so that a result exists early, while the eight three-minute
    // tracks keep the workers busy until the cancel.
    std::vector<std::int64_t> ids{w.song("a_short.flac", 1, "-c:a flac")};
    const auto long_track = w.music / "long.flac";
    ASSERT_TRUE(testing::make_with_ffmpeg("-f lavfi -i sine=f=440:d=180 -c:a flac '" + long_track.string() + "'"));
    for (int i = 0; i < 8; ++i) {
        const auto copy = w.music / ("long_" + std::to_string(i) + ".flac");
        fs::copy_file(long_track, copy);
        ids.push_back(w.add(copy, ""));  // no duration catalogued: each track's is probed
    }
    ASSERT_TRUE(w.h.call("start_loudness_analysis", {{"assetIds", ids}}).ok);
    // Relies on the long tracks still running: a second start during a batch is refused, not
    // queued.
    EXPECT_EQ(w.h.call("start_loudness_analysis", {{"assetIds", ids}}).reply, "Es läuft bereits eine Lautheitsanalyse");
    // The time limit keeps the loop from hanging; if nothing was running by then, the assertion
    // after it fails the test.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Between two tracks a worker may only be probing; wait for a running measurement.
    while ((progress(w)["imported"] == 0 || processes_on(w.music) == 0) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GT(processes_on(w.music), 0);
    ASSERT_TRUE(w.h.call("cancel_loudness_analysis").ok);
    // A stopped child may take the runner's grace period to go on a busy machine.
    const auto gone_by = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (processes_on(w.music) > 0 && std::chrono::steady_clock::now() < gone_by)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(processes_on(w.music), 0);
    ASSERT_TRUE(w.h.wait_idle());
    auto p = progress(w);
    EXPECT_EQ(p["running"], false);
    EXPECT_EQ(p["cancelled"], true);
    EXPECT_EQ(p["message"], "Lautheitsanalyse abgebrochen – bisherige Werte bleiben gespeichert");
    // Nine tracks were handed in, so a smaller count shows that the cancel cut the batch short
    // instead of letting it finish.
    EXPECT_LT(p["processed"].get<int>(), 9);
    // The short track was finished before the cancel, and its row must survive.
    EXPECT_GE(w.count("SELECT COUNT(*) FROM audio_loudness WHERE asset_id=" + std::to_string(ids[0])), 1);

    // The cancel reaches no later job.
    ASSERT_TRUE(w.h.call("start_loudness_analysis", {{"assetIds", {ids[0]}}}).ok);
    ASSERT_TRUE(w.h.wait_idle());
    EXPECT_EQ(progress(w)["message"], "Lautheitsanalyse fertig: 1 Titel geprüft, 0 Fehler");
}

TEST(PlaylistTracks, CarryOnlyFiniteCachedValuesOfTheCurrentFile) {
    AudioWorld w;
    const auto a = w.add(w.music / "Ä b.mp3", "00000000-0000-4000-8000-00000000000a");
    const auto b = w.add(w.music / "sub" / "silent.mp3", "00000000-0000-4000-8000-00000000000b");
    auto db = w.db();
    // The 1 and 1700000000 after the gain match the file size and time in the nodes below, so both
    // rows describe the current files. They differ only in the gain, and the second one is
    // infinite.
    for (auto [id, gain] : {std::pair{a, -2.5}, {b, kInf}})
        ASSERT_TRUE(db.execute("INSERT INTO audio_loudness VALUES(?1, -20, -1, ?2, 1, 1700000000, 1, 0)",
                               sql_params(id, gain)));
    // The two silence rows differ only in the asset and in the next-to-last number, which is 2
    // here and 1 in the other. Only this one is expected to be used.
    ASSERT_TRUE(db.execute("INSERT INTO party_silence VALUES(?1, 0.5, 1.25, 1, 1700000000, 2, 0)", sql_params(a)));
    ASSERT_TRUE(db.execute("INSERT INTO party_silence VALUES(?1, 0.5, 1.25, 1, 1700000000, 1, 0)", sql_params(b)));

    ExportedCollectionNode root{"Mix", {{.path = (w.music / "Ä b.mp3").string(), .file_size = 1, .modified_at = 1700000000, .asset_id = a}}, {}};
    // The second file sits in a child node, so the list has to descend the tree, with the root's
    // own file first.
    root.children.push_back({"Sub", {{.path = (w.music / "sub" / "silent.mp3").string(), .file_size = 1, .modified_at = 1700000000, .asset_id = b}}, {}});
    std::vector<PlaylistTrack> tracks;
    ASSERT_TRUE(build_playlist_tracks(db, root, w.music, tracks));
    ASSERT_EQ(tracks.size(), 2u);
    // The URL is relative to the music folder and escaped byte by byte as UTF-8: Ä is C3 84 and
    // the space is 20. The slash before a file in a subfolder stays as it is.
    EXPECT_EQ(tracks[0].url, "%C3%84%20b.mp3");
    EXPECT_EQ(tracks[0].gain_db, -2.5);
    EXPECT_EQ(tracks[0].leading_silence_seconds, 0.5);
    EXPECT_EQ(tracks[0].trailing_silence_seconds, 1.25);
    EXPECT_EQ(tracks[1].url, "sub/silent.mp3");
    EXPECT_EQ(tracks[1].gain_db, std::nullopt);                    // infinite gain
    EXPECT_EQ(tracks[1].leading_silence_seconds, std::nullopt);    // older analyser
}

}  // namespace
}  // namespace lumarko
