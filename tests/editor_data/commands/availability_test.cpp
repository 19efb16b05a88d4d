// The availability command end to end: imported files, packages written by hand into the
// per-user data folder, and the answers the grid's badge relies on.
#include <gtest/gtest.h>

#include "app/app_data.h"
#include "app/app_state.h"
#include "catalogue/catalogue.h"
#include "support/editor_data_fixtures.h"
#include "support/harness.h"

namespace lumarko {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

// Runs ffmpeg through the shell and reports whether it exited with status 0. Its output is
// discarded, so a failed assertion shows the call but not the reason ffmpeg gave. The arguments
// reach the shell as written, so a path inside them must hold no spaces or shell characters.
bool ffmpeg(const std::string& args) {
    return std::system(("ffmpeg -hide_banner -loglevel error -y " + args + " >/dev/null 2>&1").c_str()) == 0;
}

// One data folder with v.mp4 (10 s, sound) and a.mp3 imported, shared by the tests below.
class Availability : public ::testing::Test {
protected:
    // Runs once before the first test, because encoding and importing are the slow part. What the
    // tests damage is rebuilt by SetUp.
    static void SetUpTestSuite() {
        // The HOME and XDG variables are pointed into this folder before the application state is
        // initialised, so that the application and editor_data() work below the same data folder.
        home = new testing::TempDir();
        ::setenv("HOME", home->path().c_str(), 1);
        ::setenv("XDG_DATA_HOME", (*home / "data").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (*home / "cache").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (*home / "config").c_str(), 1);
        const fs::path media = *home / "Medien";
        fs::create_directories(media);
        // Ten seconds long, to agree with the ten-second package that SetUp writes for it.
        ASSERT_TRUE(ffmpeg("-f lavfi -i testsrc=s=320x180:r=25:d=10 -f lavfi -i sine=d=10 -c:v libx264 -preset ultrafast "
                           "-pix_fmt yuv420p -c:a aac -shortest " + (media / "v.mp4").string()));
        ASSERT_TRUE(ffmpeg("-f lavfi -i sine=d=1 -c:a libmp3lame " + (media / "a.mp3").string()));
        h = new lumarko::testing::Harness();
        ASSERT_TRUE(initialize_app_state(h->app()));
        auto started = h->call("start_import", {{"path", media.string()}});
        ASSERT_TRUE(started.ok) << started.text;
        // The queries below need both rows, so the import has to finish first.
        ASSERT_TRUE(h->wait_idle(std::chrono::seconds(120)));
        auto db = open_catalog_connection(h->app().state()->catalog_path);
        ASSERT_TRUE(db);
        video = *db->query_int("SELECT id FROM assets WHERE filename='v.mp4'");
        audio = *db->query_int("SELECT id FROM assets WHERE filename='a.mp3'");
        // The path is taken from the row, not rebuilt from the media folder: entry name and
        // fingerprint depend on its exact spelling.
        video_path = *db->query_opt_text("SELECT path FROM assets WHERE id=?1", sql_params(video)).value();
        audio_path = *db->query_opt_text("SELECT path FROM assets WHERE id=?1", sql_params(audio)).value();
    }
    // The harness goes before the folder that its application works in.
    static void TearDownTestSuite() {
        delete h;
        delete home;
    }
    void SetUp() override {
        // The id stays 0 when the suite setup stopped before its query; real row ids start at 1.
        ASSERT_GT(video, 0);
        fs::remove_all(editor_data());
        video_entry = editor_data() / testing::entry_name_of(video_path);
        testing::write_ten_second_package(video_entry);
        write_file(video_entry / "source.json", "{\"fingerprint\":\"" + fingerprint_json(video_path) +
                                                    "\",\"format\":1,\"source\":\"" + video_path.string() + "\"}");
        const fs::path audio_entry = editor_data() / testing::entry_name_of(audio_path);
        // The audio file gets its waveform too, so its absence from an answer comes from being
        // audio and not from missing data.
        write_file(audio_entry / "waveform.bin", testing::waveform_bytes(1));
        write_file(audio_entry / "source.json", "{\"fingerprint\":\"" + fingerprint_json(audio_path) +
                                                    "\",\"format\":1,\"source\":\"" + audio_path.string() + "\"}");
    }
    static fs::path editor_data() { return home->path() / "data" / "de.tovi.lumarko" / "editor-data"; }
    // Builds the fingerprint as it stands inside JSON: the lines are joined by a backslash and the
    // letter n, which a JSON reader turns into line breaks. The path goes in unescaped, so it must
    // contain no quote or backslash.
    static std::string fingerprint_json(const fs::path& file) {
        struct stat st {};
        ::stat(file.c_str(), &st);
        return "editor-v1\\n" + file.string() + "\\n" + std::to_string(st.st_size) + "\\n" +
               std::to_string(st.st_mtim.tv_sec) + fmt_nanos(st.st_mtim.tv_nsec);
    }
    // Pads to nine digits so that seconds and nanoseconds join into one number: 1700000000 s and 5
    // ns give 1700000000000000005, not 17000000005. The value must lie between 0 and 999999999.
    static std::string fmt_nanos(long ns) {
        std::string s = std::to_string(ns);
        return std::string(9 - s.size(), '0') + s;
    }
    nlohmann::json ask(nlohmann::json ids) {
        auto a = h->call("editor_data_availability", {{"assetIds", ids}});
        EXPECT_TRUE(a.ok) << a.text;
        return a.reply;
    }

    static inline testing::TempDir* home = nullptr;
    static inline lumarko::testing::Harness* h = nullptr;
    static inline std::int64_t video = 0, audio = 0;
    static inline fs::path video_path, audio_path;
    fs::path video_entry;
};

TEST_F(Availability, ReportsVideosWithACompletePackageOnly) {
    // The repeated id comes back twice, while the audio file and the unknown id 987654 drop out.
    EXPECT_EQ(ask({video, audio, 987654, video}), nlohmann::json({video, video}));
}

TEST_F(Availability, AFrameOverItsCapOrBadCutPointsHideTheVideo) {
    const std::string frame = testing::read_file(video_entry / "frame-9667.jpg");
    // Zero bytes after the picture bring the file to an exact size: 512001 hides the video, and
    // 512000 below shows it again.
    write_file(video_entry / "frame-9667.jpg", frame + std::string(512001 - frame.size(), '\0'));
    EXPECT_EQ(ask({video}), nlohmann::json::array());
    write_file(video_entry / "frame-9667.jpg", frame + std::string(512000 - frame.size(), '\0'));
    EXPECT_EQ(ask({video}), nlohmann::json({video}));
    write_file(video_entry / "cutpoints.bin", testing::cutpoint_bytes({0, 0, 10}));
    EXPECT_EQ(ask({video}), nlohmann::json::array());
}

TEST_F(Availability, ASilentVideoNeedsNoWaveform) {
    write_file(video_entry / "video-info.json", testing::video_info_json(10, false));
    fs::remove(video_entry / "waveform.bin");
    EXPECT_EQ(ask({video}), nlohmann::json({video}));
}

TEST_F(Availability, NoEditorDataFolderAndMalformedArguments) {
    fs::remove_all(editor_data());
    EXPECT_EQ(ask({video}), nlohmann::json::array());
    auto bad = h->call("editor_data_availability", {{"assetIds", "x"}});
    ASSERT_FALSE(bad.ok);
    // Only the beginning is compared; the text after the colon is left open.
    EXPECT_TRUE(bad.reply.get<std::string>().starts_with(
        "invalid args `assetIds` for command `editor_data_availability`: "))
        << bad.text;
}

}  // namespace
}  // namespace lumarko
