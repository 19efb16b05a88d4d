// Background jobs side by side: a thumbnail pass started and cancelled during an import, a
// catalogue switch during an import, and media tools that hang with a child of their own.
#include <atomic>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/jobs.h"
#include "base/progress.h"
#include "media_tools/media_tools.h"
#include "support/process_names.h"
#include "support/catalogue_world.h"

namespace lumarko {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path jpeg_folder(testing::CatalogueWorld& w, int count) {
    const fs::path folder = w.home / "Bilder";
    fs::create_directories(folder);
    const auto picture = testing::solid(48, 32, {90, 120, 150});
    for (int i = 0; i < count; ++i) testing::write_jpeg(picture, folder / ("bild-" + std::to_string(i) + ".jpg"));
    return folder;
}

int files_in(const fs::path& folder) {
    int n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) n += e.is_regular_file() ? 1 : 0;
    return n;
}

TEST(BackgroundJobs, AThumbnailCancelDuringAnImportStaysAndNoThumbnailIsMadeTwice) {
    testing::CatalogueWorld w;
    const fs::path folder = jpeg_folder(w, 300);
    ASSERT_TRUE(w.h.call("start_import", {{"path", folder.string()}}).ok);
    // Started once the folder phase has stored some assets, so the pass has work to be cancelled in.
    for (int i = 0; i < 2000 && snapshot_progress(w.state().import_status)->processed < 20; ++i)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(snapshot_progress(w.state().import_status)->running);
    ASSERT_TRUE(w.h.call("start_thumbnail_backfill").ok);
    ASSERT_TRUE(w.h.call("cancel_thumbnail_backfill").ok);
    ASSERT_TRUE(w.h.wait_idle(120s));

    auto thumbs = *snapshot_progress(w.state().thumbnail_status);
    EXPECT_FALSE(thumbs.running);
    EXPECT_TRUE(thumbs.cancelled) << thumbs.message;
    EXPECT_LT(w.count("SELECT COUNT(*) FROM assets WHERE thumb_path IS NOT NULL AND thumb_path <> ''"), 300);
    EXPECT_TRUE(w.state().thumbnail_cancel.load());
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM assets"), 300);
    // One file per thumbnailed asset: no pass wrote a second copy, no temporary file is left.
    const auto made = w.count("SELECT COUNT(*) FROM assets WHERE thumb_path IS NOT NULL AND thumb_path <> ''");
    EXPECT_EQ(files_in(w.thumbnails()), made);
}

TEST(BackgroundJobs, ACatalogueSwitchDuringAnImportIsRefusedOrLeavesNothingOfTheOldOne) {
    testing::CatalogueWorld w;
    const fs::path folder = jpeg_folder(w, 80);
    std::mt19937 random(20261215);
    for (int attempt = 0; attempt < 6; ++attempt) {
        SCOPED_TRACE(attempt);
        ASSERT_TRUE(w.h.call("start_import", {{"path", folder.string()}}).ok);
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 600));
        auto answer = w.h.call("new_catalog", {{"name", "Neu " + std::to_string(attempt)}});
        ASSERT_TRUE(w.h.wait_idle(120s));
        if (!answer.ok) {
            const std::string text = answer.reply.get<std::string>();
            EXPECT_TRUE(text.ends_with("Der Katalog wurde nicht verändert.")) << text;
            continue;
        }
        EXPECT_EQ(w.count("SELECT COUNT(*) FROM assets"), 0);
        EXPECT_EQ(w.count("SELECT COUNT(*) FROM asset_analysis"), 0);
        EXPECT_EQ(files_in(w.thumbnails()), 0);
    }
}

// A fake FFmpeg folder whose tools answer "-version" and otherwise start `sleep 600` under the
// given name through a wrapper that does not exec, and then wait for it.
struct HangingTools {
    fs::path folder;
    explicit HangingTools(const fs::path& home, const std::string& name) : folder(home / "ffmpeg-haengt") {
        fs::create_directories(folder);
        for (const char* tool : {"ffmpeg", "ffprobe"}) {
            std::ofstream(folder / tool) << "#!/bin/bash\n"
                                            "for a in \"$@\"; do [ \"$a\" = -version ] && { echo version; exit 0; }; done\n"
                                            "(exec -a " << name << " sleep 600) &\n"
                                            "wait\n";
            fs::permissions(folder / tool, fs::perms::owner_all);
        }
        auto saved = save_ffmpeg_folder(folder, home / "media-tools.json");
        EXPECT_TRUE(saved) << (saved ? "" : saved.error());
    }
    ~HangingTools() { load_media_tools_config(folder / "keine-einstellung.json"); }
};

fs::path psd_file(const fs::path& folder) {
    fs::create_directories(folder);
    const fs::path psd = folder / "ebenen.psd";
    // A header with version 1 and 64 × 48 pixels is all the pass reads itself.
    const unsigned char header[26] = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 48, 0, 0, 0, 64, 0, 8, 0, 3};
    std::ofstream(psd, std::ios::binary).write(reinterpret_cast<const char*>(header), sizeof header);
    return psd;
}

TEST(BackgroundJobs, AHangingToolWithAChildOfItsOwnEndsWithItsCallerAndLeavesNothing) {
    testing::CatalogueWorld w;
    const std::string name = testing::unique_process_name("ffmpeg");
    HangingTools tools(w.home.path(), name);
    const fs::path psd = psd_file(w.home.path() / "Ebenen");
    w.add(psd, "4f1d2c3b-0000-4000-8000-000000000001");

    // The pass gives up on the render after its limit; the render is told to stop, and waiting
    // for idle waits for it.
    ASSERT_TRUE(begin_thumbnail_backfill(w.h.app(), w.state(), ThumbnailPassLimits{300ms, 300ms}));
    ASSERT_TRUE(w.h.wait_idle(20s));
    EXPECT_TRUE(testing::no_process_named(name));
    EXPECT_EQ(snapshot_progress(w.state().thumbnail_status)->failed, 1u);

    // A cancel ends a run whose budget is far off.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    std::thread canceller([&] {
        std::this_thread::sleep_for(300ms);
        cancel->store(true);
    });
    auto probe = run_ffprobe_limited({"-v", "error"}, psd, 600s, cancel);
    canceller.join();
    ASSERT_FALSE(probe);
    EXPECT_EQ(probe.error(), "Vorschauerzeugung abgebrochen");
    EXPECT_TRUE(testing::no_process_named(name));

    // A run's own time limit.
    auto timed = run_ffprobe_limited({"-v", "error"}, psd, 300ms, nullptr);
    ASSERT_FALSE(timed);
    EXPECT_EQ(timed.error(), "Video-Prüfung nach Zeitlimit übersprungen");
    EXPECT_TRUE(testing::no_process_named(name));
}

}  // namespace
}  // namespace lumarko
