// The watch filters, the folder scan, the settling of pending files and the admission test.
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "catalogue/catalogue.h"
#include "editor_data/editor_data.h"
#include "folder_watch/folder_watch.h"
#include "support/pictures.h"

namespace lumarko::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// These tests take the steps of a watch one at a time, without a running watch: the path filter,
// the folder scan, the settling of pending files and the check against the catalogue. The fixture
// lays out a small tree with media at several depths, beside a text file, hidden names and a link
// to a folder outside the root. Settling gets its time as an argument, so the tests pass t0 plus
// an offset and never sleep.
struct FilterFolder : ::testing::Test {
    TempDir tmp;
    std::string root = (tmp / "R").string();
    void SetUp() override {
        fs::create_directories(tmp / "R/sub/deeper");
        fs::create_directories(tmp / "R/.hidden");
        fs::create_directories(tmp / "elsewhere");
        // The content matters: an empty file has no signature and could not be used in the
        // settling tests.
        for (const char* f : {"R/a.jpg", "R/B.JPG", "R/notes.txt", "R/.x.jpg", "R/sub/c.mp4", "R/sub/deeper/d.flac",
                              "R/.hidden/e.jpg", "elsewhere/f.jpg"})
            std::ofstream(tmp / f) << "data";
        fs::create_directory_symlink(tmp / "elsewhere", tmp / "R/link");
    }
};

TEST_F(FilterFolder, RelevantPathsFollowNamesLinksAndScope) {
    // An empty rel stands for the watched folder itself. Two cases are refused for a folder on the
    // way and not for the file name: .hidden/e.jpg for its hidden parent and link/f.jpg for the
    // link it passes through.
    struct Case {
        std::string rel;
        bool recursive;
        bool relevant;
    } cases[] = {
        {"a.jpg", true, true},          {"B.JPG", true, true},          {"notes.txt", true, false},
        {".x.jpg", true, false},        {"sub/c.mp4", true, true},      {"sub/deeper/d.flac", true, true},
        {".hidden/e.jpg", true, false}, {"link/f.jpg", true, false},    {"", true, false},
        {"a.jpg", false, true},         {"sub/c.mp4", false, false},    {".x.jpg", false, false},
        {"noext", true, false},
    };
    for (const Case& c : cases) {
        std::string path = c.rel.empty() ? root : root + "/" + c.rel;
        EXPECT_EQ(is_relevant_watch_path(path, root, c.recursive), c.relevant) << c.rel << " recursive=" << c.recursive;
    }
    EXPECT_FALSE(is_relevant_watch_path((tmp / "elsewhere/f.jpg").string(), root, true));
    EXPECT_FALSE(is_relevant_watch_path(root + "x/a.jpg", root, true));  // a sibling with the same prefix
}

TEST_F(FilterFolder, ScanKeepsMediaBelowTheFolderWithoutLinksOrHiddenNames) {
    auto all = scan_watched_folder(root, true);
    ASSERT_TRUE(all) << all.error();
    // Compared as a set, because the order in which the scan finds files is not part of the
    // promise.
    std::set<std::string> got(all->begin(), all->end());
    EXPECT_EQ(got, (std::set<std::string>{root + "/a.jpg", root + "/B.JPG", root + "/sub/c.mp4",
                                          root + "/sub/deeper/d.flac"}));
    auto flat = scan_watched_folder(root, false);
    ASSERT_TRUE(flat);
    EXPECT_EQ(std::set<std::string>(flat->begin(), flat->end()), (std::set<std::string>{root + "/a.jpg", root + "/B.JPG"}));
    // A missing folder is an error and not an empty list, so the caller can tell a vanished folder
    // from one without media.
    EXPECT_FALSE(scan_watched_folder(root + "/missing", true));
}

TEST_F(FilterFolder, RescanAddsOnlyFilesNotYetPending) {
    PendingMap pending;
    const auto t0 = std::chrono::steady_clock::now();
    pending[root + "/a.jpg"] = new_pending_file(root + "/a.jpg", t0);
    // The counter marks the entry. A rescan that replaced it by a fresh one would lose the 3, and
    // with it the failures counted so far.
    pending[root + "/a.jpg"].counter = 3;
    rescan_watched_folder(root, false, pending, t0 + 1s);
    // Flat, the scan adds only B.JPG to a.jpg, which makes 2; the recursive one then adds
    // sub/c.mp4 and sub/deeper/d.flac, which makes 4.
    EXPECT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[root + "/a.jpg"].counter, 3u);
    rescan_watched_folder(root, true, pending, t0 + 1s);
    EXPECT_EQ(pending.size(), 4u);
}

TEST_F(FilterFolder, SettlingWaitsForQuietAfterTheLastChangeAndTouch) {
    const std::string file = root + "/a.jpg";
    const auto t0 = std::chrono::steady_clock::now();
    PendingFile entry = new_pending_file(file, t0);
    EXPECT_TRUE(entry.signature_present);
    // 1500 ms of quiet are not yet enough, 1600 ms are. The later steps repeat this pair from
    // other starting points.
    EXPECT_FALSE(settle_pending_file(entry, file, t0 + 1500ms));
    EXPECT_TRUE(settle_pending_file(entry, file, t0 + 1600ms));

    // A change of the file restarts the wait and clears the failures.
    entry.counter = 4;
    // Appending changes the size from 4 to 8 bytes, so the signature differs even where file times
    // are too coarse to show it. The temporary stream is closed at the end of the statement,
    // before the next check reads the file.
    std::ofstream(file, std::ios::app) << "more";
    EXPECT_FALSE(settle_pending_file(entry, file, t0 + 2s));
    EXPECT_EQ(entry.counter, 0u);
    // The wait runs from t0 + 2s, when the check noticed the change: 3500 ms is 1500 ms later and
    // too early, 3600 ms is 1600 ms later and enough.
    EXPECT_FALSE(settle_pending_file(entry, file, t0 + 3500ms));
    EXPECT_TRUE(settle_pending_file(entry, file, t0 + 3600ms));

    // A touch alone (a new event) also holds it back.
    entry.last_event = t0 + 3600ms;
    // The signature is unchanged here, yet only 400 ms have passed since last_event; at 5200 ms it
    // is 1600 ms.
    EXPECT_FALSE(settle_pending_file(entry, file, t0 + 4s));
    EXPECT_TRUE(settle_pending_file(entry, file, t0 + 5200ms));

    // An empty file, a folder and a link are not observed.
    std::ofstream(root + "/empty.jpg").flush();
    EXPECT_FALSE(read_file_signature(root + "/empty.jpg"));
    EXPECT_FALSE(read_file_signature(root + "/sub"));
    EXPECT_FALSE(read_file_signature(root + "/link"));
    EXPECT_TRUE(read_file_signature(file));
}

TEST_F(FilterFolder, APipeWithAMediaNameIsNeverTaken) {
    const std::string pipe = root + "/stream.mp4";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // The path filter goes by name and place and lets the pipe through, so the signature is what
    // has to stop it. Opening a pipe for reading normally blocks until a writer comes, so reading
    // it like a file would hang the watch.
    ASSERT_TRUE(is_relevant_watch_path(pipe, root, false));
    EXPECT_FALSE(read_file_signature(pipe));
    const auto t0 = std::chrono::steady_clock::now();
    PendingFile entry = new_pending_file(pipe, t0);
    EXPECT_FALSE(entry.signature_present);
    // It settles as not usable, and the watch then finds no signature to apply.
    EXPECT_TRUE(settle_pending_file(entry, pipe, t0 + 1600ms));
    EXPECT_FALSE(entry.signature_present);
}

TEST_F(FilterFolder, ExclusionsRefuseExcludedFoldersAndRemovedKnownFiles) {
    ASSERT_TRUE(open_and_migrate_catalog(tmp / "catalog.sqlite3"));
    auto opened = open_catalog_connection(tmp / "catalog.sqlite3");
    ASSERT_TRUE(opened);
    CatalogConnection& db = *opened;
    ASSERT_TRUE(db.execute("INSERT INTO excluded_folders(path, asset_count, excluded_at) VALUES(?1, 0, 0)", sql_params(root + "/sub")));
    ASSERT_TRUE(db.execute("INSERT INTO assets(asset_uuid, path, filename, extension, file_size, modified_at, imported_at) "
                           "VALUES('u1', ?1, 'a.jpg', 'jpg', 4, 0, 0)",
                           sql_params(root + "/a.jpg")));
    // Paths the watch already knew. Both are known, but only a.jpg has a row, so B.JPG stands for
    // a file whose entry was removed and which must not come back by itself.
    std::unordered_set<std::string> known{root + "/a.jpg", root + "/B.JPG"};
    // A failed query is reported as a test failure and then counts as a refusal, so the checks
    // below read as plain yes or no.
    auto check = [&](const std::string& path) {
        auto r = check_watch_exclusions(db, path, known);
        EXPECT_TRUE(r) << (r ? "" : r.error());
        return r && *r;
    };
    EXPECT_FALSE(check(root + "/sub/c.mp4"));
    EXPECT_FALSE(check(root + "/sub"));
    // Begins with the same letters as the excluded sub but does not lie in it: the comparison must
    // respect the separator.
    EXPECT_TRUE(check(root + "/subway.jpg"));
    EXPECT_TRUE(check(root + "/a.jpg"));     // known and still catalogued
    EXPECT_FALSE(check(root + "/B.JPG"));    // known, its row was removed
    EXPECT_TRUE(check(root + "/new.jpg"));   // never known
}

// Nothing creates these paths, so the answer must come from their text alone. The folder itself is
// not its own child.
TEST(DirectChildMedia, NeedsTheFolderAsParentAndAMediaName) {
    EXPECT_TRUE(is_direct_child_media("/p/R/x.mp3", "/p/R"));
    EXPECT_FALSE(is_direct_child_media("/p/R/s/x.mp3", "/p/R"));
    EXPECT_FALSE(is_direct_child_media("/p/R/.x.mp3", "/p/R"));
    EXPECT_FALSE(is_direct_child_media("/p/R/x.doc", "/p/R"));
    EXPECT_FALSE(is_direct_child_media("/p/R", "/p/R"));
    // Three paths with one repeated leave two.
    EXPECT_EQ(collect_watch_path_set({"/a", "/b", "/a"}).size(), 2u);
}

}  // namespace
}  // namespace lumarko::testing
