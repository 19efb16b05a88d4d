// Playable copies of QuickTime-branded MP4 files and transport streams.
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "media_server/media_server.h"
#include "media_tools/media_tools.h"

namespace lumarko {
namespace {

namespace fs = std::filesystem;

void make_video(const fs::path& out, const std::string& format, const std::string& audio = "aac") {
    std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=duration=1:size=160x120:rate=10 -f lavfi -i "
                      "sine=duration=1 -c:v libx264 -pix_fmt yuv420p -c:a " + audio + " -shortest -f " + format + " '" +
                      out.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

std::string major_brand(const fs::path& file) {
    std::string cmd = "ffprobe -v error -show_entries format_tags=major_brand -of csv=p=0 '" + file.string() + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    char buf[64] = {};
    std::string r = std::fgets(buf, sizeof buf, p) ? buf : "";
    ::pclose(p);
    while (!r.empty() && (r.back() == '\n' || r.back() == ' ')) r.pop_back();
    return r;
}

class PlaybackCache : public ::testing::Test {
protected:
    void SetUp() override { load_media_tools_config("/nonexistent"); }
    void TearDown() override { load_media_tools_config("/nonexistent"); }
    lumarko::testing::TempFolder tmp{"lumarko-pb"};
};

TEST_F(PlaybackCache, AQuickTimeMp4GetsAnMp42CopyThatIsReusedWithoutProbing) {
    fs::path src = tmp.path() / "Clip.MP4";
    make_video(src, "mov");
    ASSERT_EQ(major_brand(src), "qt");
    auto first = prepare_playable_video(src, 7, tmp.path() / "caches");
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(*first);
    fs::path copy = **first;
    EXPECT_EQ(copy.parent_path(), tmp.path() / "caches" / "video-playback");
    EXPECT_TRUE(copy.filename().string().starts_with("7-"));
    EXPECT_TRUE(copy.filename().string().ends_with("-qt-v1.mp4"));
    EXPECT_EQ(major_brand(copy), "mp42");
    // Nothing but the copy is left in the cache folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(copy.parent_path()), fs::directory_iterator()), 1);

    // With no ffprobe reachable the second request still answers: it never probes.
    fs::create_directories(tmp.path() / "only-ffmpeg");
    fs::create_symlink("/usr/bin/ffmpeg", tmp.path() / "only-ffmpeg" / "ffmpeg");
    std::ofstream(tmp.path() / "m.json") << "{\"directory\":\"" << (tmp.path() / "only-ffmpeg").string() << "\"}";
    load_media_tools_config(tmp.path() / "m.json");
    auto again = prepare_playable_video(src, 7, tmp.path() / "caches");
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, *first);
}

TEST_F(PlaybackCache, FilesThatPlayAsTheyAreGetNull) {
    fs::path isom = tmp.path() / "plain.mp4";
    make_video(isom, "mp4");
    fs::path mov = tmp.path() / "clip.mov";
    make_video(mov, "mov");
    for (const auto& p : {isom, mov, tmp.path() / "gone.mp4", tmp.path() / "note.txt"}) {
        auto r = prepare_playable_video(p, 1, tmp.path() / "caches");
        ASSERT_TRUE(r) << r.error();
        EXPECT_FALSE(*r) << p;
    }
    EXPECT_FALSE(fs::exists(tmp.path() / "caches" / "video-playback"));
}

std::string codecs(const fs::path& file) {
    std::string cmd = "ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" + file.string() + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    std::string out;
    char buf[256];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
    return out;
}

// The web view stalls on some Matroska files (H.264 with Vorbis or without sound); once the page
// says so for one file, every file of that kind gets an MP4 copy, also after a restart, while
// other kinds still play from their own path.
TEST_F(PlaybackCache, AKindTheWebViewFailedOnGetsCopiesFromThenOn) {
    const fs::path caches = tmp.path() / "caches";
    const fs::path noise = tmp.path() / "Rauschen.mkv", noise2 = tmp.path() / "Rauschen 2.mkv", aac = tmp.path() / "aac.mkv";
    make_video(noise, "matroska", "libvorbis");
    make_video(noise2, "matroska", "libvorbis");
    make_video(aac, "matroska", "aac");
    const fs::path silent = tmp.path() / "Stumm Test.mkv";
    std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=duration=1:size=160x120:rate=10 -c:v libx264 "
                      "-pix_fmt yuv420p '" + silent.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);

    for (const fs::path& p : {noise, noise2, aac, silent}) {
        auto r = prepare_playable_video(p, 1, caches);
        ASSERT_TRUE(r) << r.error();
        EXPECT_FALSE(*r) << p << " plays as it is until the page says otherwise";
    }
    auto reported = prepare_playable_video(noise, 11, caches, true);
    ASSERT_TRUE(reported) << reported.error();
    ASSERT_TRUE(*reported);
    EXPECT_TRUE(fs::path(**reported).filename().string().starts_with("11-"));
    EXPECT_TRUE(fs::path(**reported).filename().string().ends_with("-play-v1.mp4"));
    EXPECT_EQ(codecs(**reported), "h264\naac\n") << "the picture copied, the sound made AAC";

    auto same_kind = prepare_playable_video(noise2, 12, caches);
    ASSERT_TRUE(same_kind) << same_kind.error();
    ASSERT_TRUE(*same_kind) << "a file of a kind already seen failing is copied without a report";
    EXPECT_EQ(codecs(**same_kind), "h264\naac\n");
    auto other_kind = prepare_playable_video(aac, 13, caches);
    ASSERT_TRUE(other_kind) << other_kind.error();
    EXPECT_FALSE(*other_kind);

    auto quiet = prepare_playable_video(silent, 14, caches, true);
    ASSERT_TRUE(quiet && *quiet);
    EXPECT_EQ(codecs(**quiet), "h264\n");
    std::ifstream kinds(caches / "video-playback" / "unplayable-kinds.json");
    std::string text((std::istreambuf_iterator<char>(kinds)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "{\n  \"kinds\": [\n    \"matroska,webm|h264|vorbis\",\n    \"matroska,webm|h264|-\"\n  ]\n}");
    // Nothing but the copies and the list is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(caches / "video-playback"), fs::directory_iterator()), 4);
}

TEST_F(PlaybackCache, ATransportStreamIsCopiedUnderItsModificationSecond) {
    fs::path ts = tmp.path() / "cam.mts";
    make_video(ts, "mpegts", "mp2");
    auto r = prepare_playable_video(ts, 3, tmp.path() / "caches");
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(*r);
    struct stat st {};
    ASSERT_EQ(::stat(ts.c_str(), &st), 0);
    EXPECT_EQ(fs::path(**r).filename(), "3-" + std::to_string(st.st_mtim.tv_sec) + ".mp4");
    EXPECT_GT(fs::file_size(**r), 0u);
}

}  // namespace
}  // namespace lumarko

#include "catalogue/catalogue.h"
#include "app/app_state.h"
#include "support/harness.h"
#include "support/temp_dir.h"

namespace lumarko {
namespace {

TEST_F(PlaybackCache, TheCommandFindsTheAssetInTheCatalogue) {
    fs::path src = tmp.path() / "qt.mp4";
    make_video(src, "mov");
    auto state = std::make_shared<AppState>();
    state->data_dir = tmp.path() / "data";
    state->catalog_path = state->data_dir / "catalog.sqlite3";
    state->catalog_caches_dir = state->data_dir / "catalog-caches";
    fs::create_directories(state->data_dir);
    ASSERT_TRUE(open_and_migrate_catalog(state->catalog_path));
    {
        auto db = open_catalog_connection(state->catalog_path);
        ASSERT_TRUE(db);
        ASSERT_TRUE(db->execute("INSERT INTO assets(id, path, filename, extension, file_size, modified_at, imported_at) "
                                "VALUES (5, ?1, 'qt.mp4', 'mp4', 1, 0, 0)",
                                sql_params(src.string())));
    }
    lumarko::testing::Harness h;
    ASSERT_TRUE(h.app().register_state(state));
    auto r = h.call("playable_video_path", {{"assetId", 5}});
    ASSERT_TRUE(r.ok) << r.text;
    std::string copy = r.reply;
    EXPECT_TRUE(copy.starts_with((state->data_dir / "catalog-caches" / "video-playback" / "5-").string())) << copy;
    EXPECT_EQ(major_brand(copy), "mp42");

    auto unknown = h.call("playable_video_path", {{"assetId", 99}});
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.reply, "Datei nicht im Katalog gefunden");
}

}  // namespace
}  // namespace lumarko
