// Playable copies of QuickTime-branded MP4 files, transport streams and kinds the web view failed on.
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/path_key.h"
#include "base/uuid.h"
#include "http_client.h"
#include "media_server/media_server.h"
#include "media_tools/media_tools.h"
#include "platform/asset_scope.h"

namespace lumarko {
namespace {

namespace fs = std::filesystem;

// Drives prepare_playable_video, first directly and later through the playable_video_path command,
// with one-second clips that ffmpeg writes on the spot. make_video builds the input; major_brand
// and codecs ask ffprobe what a returned copy holds. An answer has two layers: the outer one
// carries an error, the inner one is the path of a copy, or empty when the file plays from its own
// path. Kinds reported as failing are kept in unplayable-kinds.json beside the copies, so the
// order of reports and requests within a test decides what the next request gets.
void make_video(const fs::path& out, const std::string& format, const std::string& audio = "aac") {
    std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=duration=1:size=160x120:rate=10 -f lavfi -i "
                      "sine=duration=1 -c:v libx264 -pix_fmt yuv420p -c:a " + audio + " -shortest -f " + format + " '" +
                      out.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// The brand is a four-character field padded with blanks, so "qt" arrives as "qt" with two blanks
// and a newline; both are cut from the end. A file without a brand gives an empty string.
std::string major_brand(const fs::path& file) {
    std::string cmd = "ffprobe -v error -show_entries format_tags=major_brand -of csv=p=0 '" + file.string() + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    char buf[64] = {};
    std::string r = std::fgets(buf, sizeof buf, p) ? buf : "";
    ::pclose(p);
    while (!r.empty() && (r.back() == '\n' || r.back() == ' ')) r.pop_back();
    return r;
}

// The tool configuration is set by a free function and outlives a single test, so it is loaded
// anew on both sides of each one. Without that, the folder the first test configures would still
// be in force for the tests after it. GoogleTest builds a new fixture object per test, so tmp is a
// new folder each time.
class PlaybackCache : public ::testing::Test {
protected:
    void SetUp() override { load_media_tools_config("/nonexistent"); }
    void TearDown() override { load_media_tools_config("/nonexistent"); }
    lumarko::testing::TempFolder tmp{"lumarko-pb"};
};

TEST_F(PlaybackCache, AQuickTimeMp4GetsAnMp42CopyThatIsReusedWithoutProbing) {
    fs::path src = tmp.path() / "Clip.MP4";
    // The -f option picks the container, not the file name, which is how a file named .MP4 comes
    // to carry the QuickTime brand. The upper-case ending also checks that the extension is
    // compared without regard to case.
    make_video(src, "mov");
    ASSERT_EQ(major_brand(src), "qt");
    auto first = prepare_playable_video(src, 7, tmp.path() / "caches");
    ASSERT_TRUE(first) << first.error();
    // The line above rules out an error; this one rules out the empty answer, which would make the
    // double dereference below undefined.
    ASSERT_TRUE(*first);
    fs::path copy = **first;
    EXPECT_EQ(copy.parent_path(), tmp.path() / "caches" / "video-playback");
    // The name starts with the asset id passed in, here 7, and ends with a mark of the kind of
    // copy. The part between is left unchecked.
    EXPECT_TRUE(copy.filename().string().starts_with("7-"));
    EXPECT_TRUE(copy.filename().string().ends_with("-qt-v1.mp4"));
    EXPECT_EQ(major_brand(copy), "mp42");
    // Nothing but the copy is left in the cache folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(copy.parent_path()), fs::directory_iterator()), 1);

    // With no ffprobe reachable the second request still answers: it never probes.
    fs::create_directories(tmp.path() / "only-ffmpeg");
    // The folder holds a link to ffmpeg and nothing else, so a lookup of ffprobe there finds no
    // file. The link expects ffmpeg in /usr/bin.
    fs::create_symlink("/usr/bin/ffmpeg", tmp.path() / "only-ffmpeg" / "ffmpeg");
    std::ofstream(tmp.path() / "m.json") << "{\"directory\":\"" << (tmp.path() / "only-ffmpeg").string() << "\"}";
    // Loaded only after the first request, whose copy was made with both tools at hand. TearDown
    // takes this setting back.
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
    // Four ways to an empty answer: an MP4 with an ordinary brand, a QuickTime brand under its own
    // .mov name, a video that does not exist and a name that is no video. The last two are never
    // created, so a missing file counts as nothing to convert and not as an error.
    for (const auto& p : {isom, mov, tmp.path() / "gone.mp4", tmp.path() / "note.txt"}) {
        auto r = prepare_playable_video(p, 1, tmp.path() / "caches");
        ASSERT_TRUE(r) << r.error();
        EXPECT_FALSE(*r) << p;
    }
    // The cache folder is made only when a copy is needed; four requests without one leave no
    // trace on disk.
    EXPECT_FALSE(fs::exists(tmp.path() / "caches" / "video-playback"));
}

// Gives one codec name per line in stream order. The newlines are kept, unlike in major_brand, so
// a file with picture and sound reads "h264\naac\n" and one without sound "h264\n".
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
    // These two files share container, picture and sound codec and differ only in name, so a
    // report on the first must carry over to the second. The third differs in its sound alone.
    make_video(noise, "matroska", "libvorbis");
    make_video(noise2, "matroska", "libvorbis");
    make_video(aac, "matroska", "aac");
    const fs::path silent = tmp.path() / "Stumm Test.mkv";
    // make_video always adds a tone, so the silent file has a command of its own. It has no -f
    // option; the .mkv ending selects Matroska.
    std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=duration=1:size=160x120:rate=10 -c:v libx264 "
                      "-pix_fmt yuv420p '" + silent.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);

    for (const fs::path& p : {noise, noise2, aac, silent}) {
        auto r = prepare_playable_video(p, 1, caches);
        ASSERT_TRUE(r) << r.error();
        EXPECT_FALSE(*r) << p << " plays as it is until the page says otherwise";
    }
    // The last argument is the page's report that this file failed. It lists the kind and returns
    // a copy in the same call.
    auto reported = prepare_playable_video(noise, 11, caches, true);
    ASSERT_TRUE(reported) << reported.error();
    ASSERT_TRUE(*reported);
    EXPECT_TRUE(fs::path(**reported).filename().string().starts_with("11-"));
    EXPECT_TRUE(fs::path(**reported).filename().string().ends_with("-play-v1.mp4"));
    EXPECT_EQ(codecs(**reported), "h264\naac\n") << "the picture copied, the sound made AAC";

    // No report is passed for this file. The answer can only come from the kind listed by the call
    // before, since the same file got an empty answer in the loop above.
    auto same_kind = prepare_playable_video(noise2, 12, caches);
    ASSERT_TRUE(same_kind) << same_kind.error();
    ASSERT_TRUE(*same_kind) << "a file of a kind already seen failing is copied without a report";
    EXPECT_EQ(codecs(**same_kind), "h264\naac\n");
    auto other_kind = prepare_playable_video(aac, 13, caches);
    ASSERT_TRUE(other_kind) << other_kind.error();
    EXPECT_FALSE(*other_kind);

    // One codec line in the result shows that no sound track is made up for a file that had none.
    auto quiet = prepare_playable_video(silent, 14, caches, true);
    ASSERT_TRUE(quiet && *quiet);
    EXPECT_EQ(codecs(**quiet), "h264\n");
    std::ifstream kinds(caches / "video-playback" / "unplayable-kinds.json");
    std::string text((std::istreambuf_iterator<char>(kinds)), std::istreambuf_iterator<char>());
    // A kind is container, picture codec and sound codec joined by bars, with "-" where there is
    // no sound. Three copies were made but two kinds are listed, because both Vorbis files share
    // one entry. The comparison is exact, so order, indent and the missing final newline count
    // too.
    EXPECT_EQ(text, "{\n  \"kinds\": [\n    \"matroska,webm|h264|vorbis\",\n    \"matroska,webm|h264|-\"\n  ]\n}");
    // Nothing but the copies and the list is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(caches / "video-playback"), fs::directory_iterator()), 4);
}

// A listed kind may come from a passing fault (a slow start on a loaded machine): after a start
// its first file still plays from its own path, only a second file goes to a copy without a word
// of the page, and a file of it that the web view played directly takes the kind off the list.
TEST_F(PlaybackCache, AListedKindGetsOneDirectTryAndLeavesTheListAfterADirectPlay) {
    const fs::path caches = tmp.path() / "caches", folder = caches / "video-playback";
    const fs::path camera = tmp.path() / "Kamera.mp4", phone = tmp.path() / "Telefon.mp4", later = tmp.path() / "Später.mp4";
    const fs::path noise = tmp.path() / "Rauschen.mkv", noise2 = tmp.path() / "Rauschen 2.mkv";
    for (const fs::path& p : {camera, phone, later}) make_video(p, "mp4");
    make_video(noise, "matroska", "libvorbis");
    make_video(noise2, "matroska", "libvorbis");
    // The list is written by hand before the first request and so stands for one left by an
    // earlier run. Its first entry matches the three MP4 files, its second the two Matroska files.
    fs::create_directories(folder);
    std::ofstream(folder / "unplayable-kinds.json")
        << R"({"kinds": ["mov,mp4,m4a,3gp,3g2,mj2|h264|aac", "matroska,webm|h264|vorbis"]})";
    // Opens the file anew at each call, since the list on disk changes between the checks.
    auto kinds_text = [&] {
        std::ifstream in(folder / "unplayable-kinds.json");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };

    auto first = prepare_playable_video(camera, 1, caches);
    ASSERT_TRUE(first) << first.error();
    EXPECT_FALSE(*first) << "the first file of a listed kind plays as it is";
    // Nothing was said about the camera file in between, so its one direct try is used up and a
    // second file of the kind is copied.
    auto second = prepare_playable_video(phone, 2, caches);
    ASSERT_TRUE(second) << second.error();
    EXPECT_TRUE(*second) << "without a direct play the kind stays listed";

    // The kind is worked out from the file given, and only that entry goes; the Matroska one
    // stays.
    ASSERT_TRUE(forget_played_kind(camera, caches));
    EXPECT_EQ(kinds_text(), "{\n  \"kinds\": [\n    \"matroska,webm|h264|vorbis\"\n  ]\n}");
    // The direct try of this kind was spent on the first file, so an empty answer here shows that
    // the entry is really gone.
    auto after = prepare_playable_video(later, 3, caches);
    ASSERT_TRUE(after) << after.error();
    EXPECT_FALSE(*after);

    // A listed kind whose direct try failed again stays listed, and its next file is copied at once.
    auto tried = prepare_playable_video(noise, 4, caches);
    // The Matroska kind has a direct try of its own, untouched by what happened to the MP4 kind.
    ASSERT_TRUE(tried && !*tried);
    // The same file comes back with a report, which is the failed direct try. The next file of the
    // kind therefore gets a copy without one.
    ASSERT_TRUE(prepare_playable_video(noise, 4, caches, true));
    auto copied = prepare_playable_video(noise2, 5, caches);
    ASSERT_TRUE(copied) << copied.error();
    EXPECT_TRUE(*copied);
    EXPECT_NE(kinds_text().find("vorbis"), std::string::npos);
    // Forgetting a kind that is not listed leaves the list alone.
    ASSERT_TRUE(forget_played_kind(later, caches));
    EXPECT_NE(kinds_text().find("vorbis"), std::string::npos);
}

// Transport streams are copied on the first request, with no report and no listed kind. The name
// is the id and the source's modification time in whole seconds, so id 3 and second 1700000000
// would give "3-1700000000.mp4".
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
        // The connection lives in a block of its own, so it is closed before the command opens the
        // catalogue.
        auto db = open_catalog_connection(state->catalog_path);
        ASSERT_TRUE(db);
        // Size and times in the row are made up and do not match the file. The command still
        // delivers a copy, so the test rests on id and path alone.
        ASSERT_TRUE(db->execute("INSERT INTO assets(id, path, filename, extension, file_size, modified_at, imported_at) "
                                "VALUES (5, ?1, 'qt.mp4', 'mp4', 1, 0, 0)",
                                sql_params(src.string())));
    }
    lumarko::testing::Harness h;
    // The state has to be registered before the first call, as the command takes catalogue and
    // cache folder from it.
    ASSERT_TRUE(h.app().register_state(state));
    auto r = h.call("playable_video_path", {{"assetId", 5}});
    ASSERT_TRUE(r.ok) << r.text;
    std::string copy = r.reply;
    EXPECT_TRUE(copy.starts_with((state->data_dir / "catalog-caches" / "video-playback" / "5-").string())) << copy;
    EXPECT_EQ(major_brand(copy), "mp42");

    // No row has this id. The message is compared word for word, so a change of its text has to be
    // made here as well.
    auto unknown = h.call("playable_video_path", {{"assetId", 99}});
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.reply, "Datei nicht im Katalog gefunden");

    // A direct play is told through the same command; both words at once make no sense.
    auto played = h.call("playable_video_path", {{"assetId", 5}, {"playedDirectly", true}});
    ASSERT_TRUE(played.ok) << played.text;
    // A direct play needs no copy, so the call succeeds with null instead of a path.
    EXPECT_TRUE(played.reply.is_null()) << played.text;
    auto both = h.call("playable_video_path", {{"assetId", 5}, {"playedDirectly", true}, {"notPlayable", true}});
    EXPECT_FALSE(both.ok);
    EXPECT_EQ(both.reply, "Ein Video kann nicht zugleich als nicht abspielbar und als direkt abgespielt gemeldet werden");
}

// A browser names a 404, a 403 and a dropped connection a format error as well; only a failure on
// the file's own address that gives the file's bytes lists its kind.
TEST_F(PlaybackCache, AFailureListsTheKindOnlyWhereTheFilesOwnAddressGivesItsBytes) {
    const fs::path videos = tmp.path() / "Videos";
    fs::create_directories(videos);
    const fs::path noise = videos / "Rauschen 1.mkv";
    make_video(noise, "matroska", "libvorbis");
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
                                "VALUES (7, ?1, 'Rauschen 1.mkv', 'mkv', 1, 0, 0)",
                                sql_params(noise.string())));
    }
    lumarko::testing::Harness h;
    ASSERT_TRUE(h.app().register_state(state));
    // The row went straight into the table without an import, so the folder is opened to the media
    // server by hand. Without this the file's own address would answer 403 in the last step too.
    platform::allow_scope_folder(PathKey(videos.string()));
    const std::string base = media_server_base().value();
    const auto server = testing::server_address(base);
    const std::string path = testing::encode_path(noise.string());
    // The address as the page would use it, query included. The third case and the final report
    // both send it and differ only in whether the folder is served.
    const std::string own = base + path + "?asset=7&modified=0&revision=1";
    const fs::path kinds = state->catalog_caches_dir / "video-playback" / "unplayable-kinds.json";
    auto report = [&](const std::string& address) {
        return h.call("playable_video_path", {{"assetId", 7}, {"notPlayable", true}, {"address", address}});
    };

    struct Case {
        const char* what;
        std::string address;
        bool outside_scope = false;
    };
    const Case cases[] = {
        {"a 404: the address of a file that is not there", base + testing::encode_path((videos / "weg.mkv").string())},
        {"a 403: a token this server does not hold", fmt::format("http://127.0.0.1:{}/{}/{}", server.port, new_uuid_v4(), path)},
        {"a 403: the file's folder no longer served", own, true},
        // Port 9 (discard) has no listener here: the server that gave the address is gone.
        {"a dropped connection: no server at that address any more", fmt::format("http://127.0.0.1:9/{}/{}", server.token, path)},
    };
    // The refused reports come first because each is checked by the list file not existing. The
    // accepted report after the loop creates that file.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.outside_scope) platform::forget_scope_folder(PathKey(videos.string()));
        auto r = report(c.address);
        // The folder is served again before the first assertion, so a failed check cannot leave it
        // shut out.
        if (c.outside_scope) platform::allow_scope_folder(PathKey(videos.string()));
        ASSERT_TRUE(r.ok) << r.text;
        // A failure that is not believed is no error: the call succeeds and offers no copy.
        EXPECT_TRUE(r.reply.is_null()) << r.text;
        EXPECT_FALSE(fs::exists(kinds));
    }

    // The folder is served again, so this address now yields the file's bytes and the report
    // counts: the answer is a copy and the list appears.
    auto believed = report(own);
    ASSERT_TRUE(believed.ok) << believed.text;
    ASSERT_TRUE(believed.reply.is_string()) << believed.text;
    EXPECT_TRUE(believed.reply.get<std::string>().ends_with("-play-v1.mp4")) << believed.text;
    EXPECT_TRUE(fs::exists(kinds));
}

}  // namespace
}  // namespace lumarko
