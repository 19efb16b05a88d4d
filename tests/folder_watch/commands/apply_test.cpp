// Applying one settled file: new and known images, audio and video, a file that changed while
// it was read, another catalogue, and no child process while the savepoint holds the lock.
#include <sys/stat.h>

#include "watch_world.h"

namespace lumarko::testing {
namespace {

// Hands single files to apply_watched_file_in_transaction and checks the kind of answer, the rows
// and the thumbnails it leaves. The helper supplies what a watch would bring along: the
// catalogue's id, a signature of the file and a stop flag. A test can pass a signature of its own
// or set the flag to make the apply give up. The last test puts wrapper scripts in place of FFmpeg
// and FFprobe to see whether the catalogue can be written to while they run.
struct ApplyWorld : WatchWorld {
    std::atomic<bool> stop{false};
    std::string cache_id() {
        auto c = db();
        return *catalog_cache_id(c);
    }
    // Without a signature the file's present state is taken just before the apply, as if it had
    // settled. If none can be read, the expectation fails, and an empty signature is passed on so
    // that no empty optional is read.
    WatchedFileApplied apply(const fs::path& file, std::optional<FileSignature> signature = std::nullopt) {
        auto sig = signature ? signature : read_file_signature(file.string());
        EXPECT_TRUE(sig) << file;
        return apply_watched_file_in_transaction(catalog(), cache_id(), file.string(), sig.value_or(FileSignature{}), stop);
    }
};

TEST(ApplyWatchedFile, NewImageGetsRowThumbnailAndHashes) {
    ApplyWorld w;
    const fs::path file = w.R / "a.jpg";
    w.write_jpeg_file(file);
    auto r = w.apply(file);
    ASSERT_EQ(r.kind, WatchedFileApplied::Kind::applied) << r.error;
    EXPECT_EQ(w.asset_id(file), r.asset_id);
    auto thumb = w.db().query_opt_text("SELECT thumb_path FROM assets WHERE id=?1", sql_params(r.asset_id));
    ASSERT_TRUE(thumb && *thumb);
    EXPECT_TRUE(fs::exists(**thumb));
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM asset_analysis WHERE visual_hash IS NOT NULL"), 1);
    // No temporary render is left beside the thumbnail.
    std::size_t files = 0;
    // Each regular file adds one, as true counts as 1. Subfolders are not entered.
    for (const auto& e : fs::directory_iterator(w.thumbnails())) files += e.is_regular_file();
    EXPECT_EQ(files, 1u);
}

TEST(ApplyWatchedFile, KnownImageKeepsItsIdAndIsReadAgain) {
    ApplyWorld w;
    const fs::path file = w.R / "a.jpg";
    w.write_jpeg_file(file);
    auto first = w.apply(file);
    ASSERT_EQ(first.kind, WatchedFileApplied::Kind::applied) << first.error;
    // Plants values the file does not hold, so that only a fresh read can put them right:
    // camera_make must return to NULL and width must become 80, from the new 80 by 60 picture.
    ASSERT_TRUE(w.db().execute("UPDATE assets SET camera_make='alt', width=1 WHERE id=?1", sql_params(first.asset_id)));
    w.write_file(file, w.jpeg_bytes(80, 60));
    auto second = w.apply(file);
    ASSERT_EQ(second.kind, WatchedFileApplied::Kind::applied) << second.error;
    EXPECT_EQ(second.asset_id, first.asset_id);
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM assets"), 1);
    EXPECT_EQ(w.count("SELECT metadata_version FROM assets"), kCurrentMetadataVersion);
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM assets WHERE camera_make IS NULL AND width=80"), 1);
}

TEST(ApplyWatchedFile, FileChangedSinceSettlingLeavesNoTrace) {
    ApplyWorld w;
    const fs::path file = w.R / "a.jpg";
    w.write_jpeg_file(file);
    FileSignature stale = *read_file_signature(file.string());
    // One byte off is enough to stand for a file that was still growing when it was looked at.
    stale.size += 1;
    auto r = w.apply(file, stale);
    EXPECT_EQ(r.kind, WatchedFileApplied::Kind::failed);
    EXPECT_EQ(r.error, "Datei wird noch geschrieben");
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM assets"), 0);
}

TEST(ApplyWatchedFile, AnotherCatalogueOrAStopEndsTheWatch) {
    ApplyWorld w;
    const fs::path file = w.R / "a.jpg";
    w.write_jpeg_file(file);
    auto sig = *read_file_signature(file.string());
    auto other = apply_watched_file_in_transaction(w.catalog(), "catalog-other", file.string(), sig, w.stop);
    // A different catalogue id ends the watch as a whole, unlike a failure, which concerns just
    // one file.
    EXPECT_EQ(other.kind, WatchedFileApplied::Kind::watch_ended);
    // The next apply uses the right catalogue id, so the flag alone must account for its answer.
    w.stop = true;
    EXPECT_EQ(w.apply(file).kind, WatchedFileApplied::Kind::watch_ended);
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM assets"), 0);
}

TEST(ApplyWatchedFile, RefusalsCarryTheirTexts) {
    ApplyWorld w;
    fs::create_directories(w.home / "elsewhere");
    const fs::path outside = w.home / "elsewhere/b.jpg";
    w.write_jpeg_file(outside);
    EXPECT_EQ(w.apply(outside).error, "Ordner liegt nicht in einem Source-Root");
    const fs::path broken = w.R / "broken.jpg";
    // Plain text under a picture's name. Only the presence of an error text is checked, not its
    // wording.
    w.write_file(broken, "kein Bild");
    auto r = w.apply(broken);
    EXPECT_EQ(r.kind, WatchedFileApplied::Kind::failed);
    EXPECT_FALSE(r.error.empty());
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM assets"), 0);
}

TEST(ApplyWatchedFile, VideoIsCataloguedWithItsThumbnailLeftToThePass) {
    ApplyWorld w;
    const fs::path clip = w.R / "clip.mp4";
    ASSERT_TRUE(make_with_ffmpeg("-f lavfi -i testsrc=s=160x120:d=1:r=10 -pix_fmt yuv420p " + clip.string()));
    auto r = w.apply(clip);
    ASSERT_EQ(r.kind, WatchedFileApplied::Kind::applied) << r.error;
    // No thumbnail and version 0 leave the video open for the later pass, and the empty failure
    // table shows that this does not count as a failed attempt.
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM assets WHERE thumb_path IS NULL AND thumbnail_version=0"), 1);
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM thumbnail_failures"), 0);
    // The width is known even though no thumbnail was made, so the video's own data was read
    // during the apply.
    EXPECT_EQ(w.count("SELECT width FROM assets"), 160);
}

// Every FFmpeg and FFprobe run first tries a write with no busy wait: it fails while a
// savepoint of the apply holds the catalogue's write lock.
TEST(ApplyWatchedFile, NoChildProcessRunsWhileTheSavepointHoldsTheWriteLock) {
    ApplyWorld w;
    const fs::path bin = w.home / "bin";
    const fs::path log = w.home / "tool.log";
    fs::create_directories(bin);
    for (const char* tool : {"ffmpeg", "ffprobe"}) {
        const fs::path script = bin / tool;
        // The wrapper logs "free" if its write succeeded and "locked" if not, then hands its
        // arguments to the real tool so that the apply goes on as usual. The full path under
        // /usr/bin keeps it from finding itself again through PATH.
        std::ofstream(script) << "#!/bin/sh\n"
                              << "if sqlite3 -cmd '.timeout 0' '" << w.state().catalog_path.string()
                              << "' 'CREATE TABLE IF NOT EXISTS probe_writes(x); INSERT INTO probe_writes VALUES(1);' "
                                 ">/dev/null 2>&1; then echo free >> '"
                              << log.string() << "'; else echo locked >> '" << log.string() << "'; fi\n"
                              << "exec /usr/bin/" << tool << " \"$@\"\n";
        // Without the right to execute, the search through PATH would not run the wrapper.
        fs::permissions(script, fs::perms::owner_all);
    }
    const fs::path clip = w.R / "clip.mp4";
    const fs::path psd = w.R / "layers.psd";
    // Made before PATH is changed, so this run does not go through the wrapper and leaves no line
    // in the log.
    ASSERT_TRUE(make_with_ffmpeg("-f lavfi -i testsrc=s=160x120:d=1:r=10 -pix_fmt yuv420p " + clip.string()));
    write_bytes(psd, raw_psd(40, 30, 10, 200, 10));

    // The wrappers come first, and the rest of PATH stays because they need to find sqlite3 there.
    const std::string path = bin.string() + ":" + std::getenv("PATH");
    ScopedPath scoped(path.c_str());
    for (int round = 0; round < 2; ++round) {  // the second round finds the rows in place
        for (const fs::path& file : {clip, psd}) {
            auto r = w.apply(file);
            EXPECT_EQ(r.kind, WatchedFileApplied::Kind::applied) << file << ": " << r.error;
        }
    }
    std::string lines = read_bytes(log);
    // Guards the next check, which would also pass on an empty log if no wrapper had run.
    EXPECT_NE(lines.find("free"), std::string::npos) << "no tool ran";
    EXPECT_EQ(lines.find("locked"), std::string::npos) << lines;
}

}  // namespace
}  // namespace lumarko::testing
