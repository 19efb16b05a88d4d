// Server packages coming into the local cache, the choice of a server for a file, the sync file
// name and the fetch throttle.
#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "editor_data/editor_data.h"
#include "support/editor_data_fixtures.h"
#include "remote_editor/remote_editor.h"
#include "remote_video_export/remote_video_export.h"

namespace lumarko {
namespace {

namespace fs = std::filesystem;
using namespace lumarko::testing;

constexpr std::string_view kKey = "abababababababababababababababababababababababababababababababab";

// Turns success into "ok" so that tests can compare either result as plain text.
std::string outcome(const std::expected<void, std::string>& r) { return r ? "ok" : r.error(); }

// SetUp builds a package that fits the local video, and each test then alters one part of it or of
// the local cache before importing. Package files are held by name as base64 text.
class ServerImport : public ::testing::Test {
protected:
    void SetUp() override {
        video = tmp / "Medien" / "v.mp4";
        write_file(video, std::string(200000, 'v'));
        root = tmp / "editor-data";
        // The identity is read from the file just written, so this must come after write_file.
        // Rewriting the video later would make the job refer to an older file and the import would
        // refuse it.
        auto id = local_file_identity(video).value();
        package.job.key = kKey;
        package.job.identity = {video.string(), id["size"].get<std::uint64_t>(), 0, id["mtimeSec"].get<std::uint64_t>(),
                                id["sample"].get<std::string>()};
        package.job.format = "lk-editor-1";
        package.job.state = "ready";
        write_ten_second_package(tmp / "server");
        // The package is first written as ordinary files and then encoded, so the map keys are
        // exactly the file names the import checks.
        for (const auto& e : fs::directory_iterator(tmp / "server"))
            package.files[e.path().filename().string()] = encode_base64(read_file(e.path()));
    }
    // Only computes the path. The refusal test depends on this call not creating the folder.
    fs::path entry_folder() { return editor_data_key(root, video)->folder; }

    TempDir tmp;
    fs::path video, root;
    worker::Package package;
};

TEST_F(ServerImport, APackageFillsTheEntryAndNamesItsJobLast) {
    ASSERT_EQ(outcome(import_server_analysis(root, video, package)), "ok");
    auto entry = editor_data_key(root, video).value();
    EXPECT_TRUE(has_complete_package(entry));
    // The file holds the key of the job the data came from.
    EXPECT_EQ(read_file(entry.folder / "server-analysis.txt"), kKey);
    // Complete now: a second import writes nothing, not even the job's name.
    fs::remove(entry.folder / "server-analysis.txt");
    ASSERT_EQ(outcome(import_server_analysis(root, video, package)), "ok");
    EXPECT_FALSE(fs::exists(entry.folder / "server-analysis.txt"));
}

TEST_F(ServerImport, WrongJobsAreRefusedBeforeAnythingIsDecoded) {
    package.files["waveform.bin"] = "kein base64";
    // The unary plus turns each lambda into a function pointer, which gives the braced list a
    // single type. State, format, size and sample are each wrong once, and each must be enough for
    // a refusal. As the waveform is not valid base64, decoding it first would produce a different
    // error.
    for (auto change : {+[](worker::Job& j) { j.state = "running"; }, +[](worker::Job& j) { j.format = "lk-catalogue-1"; },
                        +[](worker::Job& j) { j.identity.size += 1; }, +[](worker::Job& j) { j.identity.sample[0] ^= 1; }}) {
        // A fresh copy per case keeps the changes from adding up.
        worker::Package p = package;
        change(p.job);
        EXPECT_EQ(outcome(import_server_analysis(root, video, p)), "Analyse passt nicht zur aktuellen Quelldatei");
    }
    // A refused job must not even leave an empty entry folder.
    EXPECT_FALSE(fs::exists(entry_folder()));
}

TEST_F(ServerImport, FileNamesOutsideThePackageAreRefused) {
    // Near misses of the frame name: no digits, a letter between digits, a capital F and another
    // extension. The content is a real JPEG, so only the name can be the reason for the refusal.
    for (const char* name : {"frame-.jpg", "frame-1a0.jpg", "Frame-333.jpg", "frame-333.jpeg", "notes.txt"}) {
        worker::Package p = package;
        p.files[name] = encode_base64(jpeg_bytes(16, 9));
        EXPECT_EQ(outcome(import_server_analysis(root, video, p)), "Unbekannte Analysedatei") << name;
    }
    worker::Package zeros = package;
    zeros.files["frame-000.jpg"] = encode_base64(jpeg_bytes(16, 9));
    // Only the name check is tested here: leading zeros are accepted, and whatever the import says
    // about the content afterwards is left open.
    EXPECT_NE(outcome(import_server_analysis(root, video, zeros)), "Unbekannte Analysedatei");
}

TEST_F(ServerImport, TwentyMillionDecodedBytesPassTheLimitAndOneMoreDoesNot) {
    // Sums the decoded sizes of the other files, so that the cutpoint filler can bring the total
    // to exactly the limit. If they came to 300,000 bytes, the filler would be 19,700,000 and then
    // 19,700,001.
    std::size_t others = 0;
    for (const auto& [name, text] : package.files)
        if (name != "cutpoints.bin") others += decode_base64(text)->size();
    for (std::size_t extra : {0, 1}) {
        worker::Package p = package;
        p.files["cutpoints.bin"] = encode_base64(std::string(20'000'000 - others + extra, 'c'));
        const std::string r = outcome(import_server_analysis(root, video, p));
        // At the exact limit only the size error is ruled out, because the filler is not meant as
        // valid cutpoints and may fail a later check.
        if (extra) EXPECT_EQ(r, "Analysedaten zu groß");
        else EXPECT_NE(r, "Analysedaten zu groß");
    }
}

TEST_F(ServerImport, LocalFilesStayAndALocalInfoTakesOnlyTheLastFrameTime) {
    fs::path folder = entry_folder();
    auto entry = editor_data_key(root, video).value();
    const std::string local_wave = waveform_bytes(10, 0.25f);
    ASSERT_TRUE(write_editor_data_file(entry, "waveform.bin", local_wave));
    // The null at the end is the one gap the server may fill. The timecode must survive the
    // import.
    const std::string local_info = R"({"duration":10,"fps":25,"width":320,"height":180,"has_audio":true,)"
                                   R"("hdr":false,"start_time":0,"timecode":"01:00:00:00","last_frame_time":null})";
    ASSERT_TRUE(write_editor_data_file(entry, "video-info.json", local_info));
    auto server_info = nlohmann::json::parse(*decode_base64(package.files["video-info.json"]));
    server_info["last_frame_time"] = 9.96;
    package.files["video-info.json"] = encode_base64(server_info.dump());

    ASSERT_EQ(outcome(import_server_analysis(root, video, package)), "ok");
    EXPECT_EQ(read_file(folder / "waveform.bin"), local_wave);
    auto written = nlohmann::json::parse(read_file(folder / "video-info.json"));
    // The expectation is the local record with that one field changed. Comparing parsed JSON
    // ignores key order and spacing, since the file is rewritten here.
    auto expected = nlohmann::json::parse(local_info);
    expected["last_frame_time"] = 9.96;
    EXPECT_EQ(written, expected);
}

TEST_F(ServerImport, AKnownLastFrameTimeStaysByteForByteAndABrokenLocalSetGivesWayToTheServers) {
    auto entry = editor_data_key(root, video).value();
    // With last_frame_time already at 9.5 nothing is missing, so the later comparison is made on
    // the raw text and would notice even a reformatted file.
    const std::string local_info = R"({"duration":10,"fps":25,"width":320,"height":180,"has_audio":true,)"
                                   R"("hdr":false,"start_time":0,"timecode":null,"last_frame_time":9.5})";
    ASSERT_TRUE(write_editor_data_file(entry, "video-info.json", local_info));
    ASSERT_EQ(outcome(import_server_analysis(root, video, package)), "ok");
    EXPECT_EQ(read_file(entry.folder / "video-info.json"), local_info);

    // A second root gives the same video a fresh entry, untouched by the import above.
    TempDir other;
    auto second = editor_data_key(other.path(), video).value();
    // The times go back from 7 to 3, so this local set is unusable and must be replaced by the
    // server's 0, 5, 10.
    ASSERT_TRUE(write_editor_data_file(second, "cutpoints.bin", cutpoint_bytes({0, 7, 3, 10})));
    ASSERT_EQ(outcome(import_server_analysis(other.path(), video, package)), "ok");
    EXPECT_EQ(read_file(second.folder / "cutpoints.bin"), cutpoint_bytes({0, 5, 10}));
}

remote::Server analysis_server(std::string id, std::vector<remote::Mapping> mappings, bool analysis = true) {
    remote::Server s;
    s.id = id;
    s.name = id;
    s.enabled = true;
    s.host = "127.0.0.1";
    s.port = 1;  // nothing listens there
    s.user = "u";
    s.analysisEnabled = analysis;
    s.mappings = std::move(mappings);
    return s;
}

TEST(ServerForPath, TheDeepestMappingOfAServerWithAnalysesWins) {
    TempDir tmp;
    const fs::path settings = tmp / "remote-video-export.json";
    remote::Settings s;
    // The first server has the deepest root for the path but offers no analyses, so it must be
    // passed over. Within the second, /m/Filme beats /m.
    s.servers = {analysis_server("aus", {{"/m/Filme/neu", "/x"}}, false),
                 analysis_server("a", {{"/m", "/a"}, {"/m/Filme", "/a/F"}})};
    auto stored = store_server_settings(s, settings);
    ASSERT_TRUE(stored) << stored.error();
    auto found = find_server_for_path(settings, "/m/Filme/neu/x.mp4").value();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->server.id, "a");
    // The matched root /m/Filme is replaced by /a/F and the rest, /neu/x.mp4, is kept.
    EXPECT_EQ(found->server_path, "/a/F/neu/x.mp4");
    EXPECT_EQ(find_server_for_path(settings, "/m/y.mp4").value()->server_path, "/a/y.mp4");
    // /m2 starts with the same characters as /m but is another folder, so roots have to match
    // whole path components.
    EXPECT_FALSE(find_server_for_path(settings, "/m2/y.mp4").value());
    // A missing settings file means that there is no server, not an error; value() would throw on
    // one.
    EXPECT_FALSE(find_server_for_path(tmp / "fehlt.json", "/m/y.mp4").value());
}

TEST(ServerSyncName, ChangesWithEveryPartOfTheStoreAndThePath) {
    remote::Server s = analysis_server("nas", {});
    s.analysisRoot = "/srv/a";
    const std::string name = server_sync_file_name(s, "/srv/v.mp4");
    // Pins the exact text that is hashed: id, host, user, root with port, and server path,
    // separated by line breaks. Changing it would give existing sync files names that are no
    // longer looked up.
    EXPECT_EQ(name, "server-sync-" + sha256_of("nas\n127.0.0.1\nu\n/srv/a:1\n/srv/v.mp4") + ".txt");
    for (auto change : {+[](remote::Server& x) { x.id = "n"; }, +[](remote::Server& x) { x.host = "h"; },
                        +[](remote::Server& x) { x.user = "v"; }, +[](remote::Server& x) { x.analysisRoot = "/b"; },
                        +[](remote::Server& x) { x.port = 2; }}) {
        remote::Server t = s;
        change(t);
        EXPECT_NE(server_sync_file_name(t, "/srv/v.mp4"), name);
    }
    EXPECT_NE(server_sync_file_name(s, "/srv/w.mp4"), name);
}

TEST(ServerFetch, OneAttemptPerFileIn15SecondsAndNoneForUncoveredFiles) {
    TempDir tmp;
    const fs::path settings = tmp / "remote-video-export.json";
    remote::Settings s;
    s.servers = {analysis_server("nas", {{tmp / "Medien", "/srv"}})};
    ASSERT_TRUE(store_server_settings(s, settings));
    const fs::path inside = tmp / "Medien" / "a.mp4", outside = tmp / "b.mp4";
    write_file(inside, "a");
    write_file(outside, "b");
    ServerFetchThrottle throttle;
    // The server cannot be reached, so success here means that no contact was attempted for a file
    // outside the mapping.
    EXPECT_EQ(outcome(fetch_server_package(throttle, settings, outside, tmp / "ed")), "ok");
    // The failed attempt counts too: the next one within 15 s sends nothing and succeeds.
    EXPECT_NE(outcome(fetch_server_package(throttle, settings, inside, tmp / "ed")), "ok");
    EXPECT_EQ(outcome(fetch_server_package(throttle, settings, inside, tmp / "ed")), "ok");
    // Another throttle (another running program) has its own record.
    ServerFetchThrottle other;
    EXPECT_NE(outcome(fetch_server_package(other, settings, inside, tmp / "ed")), "ok");
}

}  // namespace
}  // namespace lumarko
