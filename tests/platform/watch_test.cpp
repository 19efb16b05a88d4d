// The inotify watcher on real temporary folders: nested folders get their watch before their
// create event, moved folders carry their new path, folders moved out and links are not watched.
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/watch.h"

namespace lumarko::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each test gets a tree of three folders, root, root/a and root/a/deep, with "outside" beside it
// as a place to move or link to. The full-table test depends on that count of three.
class WatchTree : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "lumarko-watch-XXXXXX").string();
        base = mkdtemp(tmpl.data());
        // Kept as a string because the paths in events are compared as strings.
        root = (base / "root").string();
        fs::create_directories(base / "root/a/deep");
        fs::create_directories(base / "outside");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(base, ec);
    }

    // Changes made after this returns are expected to be reported, for folders below the root too.
    // The checks are EXPECT because the fatal ones of gtest need a function returning void.
    FolderWatcher started() {
        auto w = FolderWatcher::create();
        EXPECT_TRUE(w) << (w ? "" : w.error());
        auto ok = w->watch(lumarko::PathKey(root), true);
        EXPECT_TRUE(ok) << (ok ? "" : ok.error());
        return std::move(*w);
    }

    // Reads events until one carries `path` (true) or the generous limit passes (false).
    static bool wait_for_path(FolderWatcher& w, const std::string& path, std::chrono::seconds limit = 10s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            WatchItem item;
            // Quiet spells and other items are passed over. Events read before the match are used
            // up, so a later wait cannot find them: wait for paths in the order they arise.
            if (w.next(100ms, item) != FolderWatcher::Next::item) continue;
            if (auto* ev = std::get_if<WatchEvent>(&item))
                for (const std::string& p : ev->paths)
                    if (p == path) return true;
        }
        return false;
    }

    // Drains what arrives within a short quiet time.
    static std::vector<std::string> drain(FolderWatcher& w) {
        // Ends at the first 300 ms without an item; used to show that a path does not come.
        std::vector<std::string> paths;
        WatchItem item;
        while (w.next(300ms, item) == FolderWatcher::Next::item)
            if (auto* ev = std::get_if<WatchEvent>(&item)) paths.insert(paths.end(), ev->paths.begin(), ev->paths.end());
        return paths;
    }

    fs::path base;
    std::string root;
};

TEST_F(WatchTree, NewSubfolderIsWatchedBeforeItsCreateEvent) {
    FolderWatcher w = started();
    fs::create_directory(root + "/new");
    ASSERT_TRUE(wait_for_path(w, root + "/new"));
    // Written before the next read of the watch: only a watch in place already sees it.
    std::ofstream(root + "/new/x.jpg") << "x";
    EXPECT_TRUE(wait_for_path(w, root + "/new/x.jpg"));
    std::ofstream(root + "/a/deep/y.jpg") << "y";
    EXPECT_TRUE(wait_for_path(w, root + "/a/deep/y.jpg"));
}

TEST_F(WatchTree, FolderMovedInsideTheTreeCarriesItsNewPath) {
    FolderWatcher w = started();
    fs::rename(root + "/a", root + "/b");
    ASSERT_TRUE(wait_for_path(w, root + "/b"));
    // Only the parent was renamed, yet the watch on "deep" must report under the new path as well.
    std::ofstream(root + "/b/deep/z.jpg") << "z";
    EXPECT_TRUE(wait_for_path(w, root + "/b/deep/z.jpg"));
}

TEST_F(WatchTree, FolderMovedOutIsNoLongerWatched) {
    FolderWatcher w = started();
    fs::rename(root + "/a", base / "outside/a");
    // The move is reported under the old path. An inotify watch stays with its folder wherever
    // that is moved, so unless the watches on "a" and "deep" are dropped, the next write would
    // still be reported.
    ASSERT_TRUE(wait_for_path(w, root + "/a"));
    std::ofstream(base / "outside/a/deep/gone.jpg") << "g";
    for (const std::string& p : drain(w)) EXPECT_EQ(p.find("gone.jpg"), std::string::npos) << p;
}

TEST_F(WatchTree, LinkedFoldersAreNotFollowed) {
    // Made before the start, so it is the first walk through the tree that must pass the link
    // over.
    fs::create_directory_symlink(base / "outside", root + "/link");
    FolderWatcher w = started();
    std::ofstream(base / "outside/through-link.jpg") << "l";
    std::ofstream(root + "/direct.jpg") << "d";
    ASSERT_TRUE(wait_for_path(w, root + "/direct.jpg"));
    for (const std::string& p : drain(w)) EXPECT_EQ(p.find("through-link"), std::string::npos) << p;
}

TEST_F(WatchTree, RemovedRootIsReportedWithItsOwnPath) {
    FolderWatcher w = started();
    // The contents go first and the root last, so the wait passes over the events of the
    // subfolders.
    fs::remove_all(root);
    EXPECT_TRUE(wait_for_path(w, root));
}

// In a user namespace of its own a child lowers its watch limit to the three folders of the
// tree: the start still fits, a fourth folder is reported; with two a start fails.
TEST_F(WatchTree, FullWatchTableIsReportedWithTheLimitText) {
    // The namespace and the limit apply to the child alone. It leaves through _exit, so it runs
    // neither the rest of the tests nor TearDown, which would remove the parent's folder. Its exit
    // code is the result: 77 skips, 1 is a failed start, 2 a missing report, 3 a wrong answer to
    // the second start.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Read before unshare, after which the id is unmapped. For uid 1000 the text is "0 1000
        // 1": user 0 inside is 1000 outside, for one id.
        const std::string uid_map = "0 " + std::to_string(::getuid()) + " 1";
        if (::unshare(CLONE_NEWUSER) != 0) ::_exit(77);
        std::ofstream("/proc/self/setgroups") << "deny";
        std::ofstream("/proc/self/uid_map") << uid_map;
        // The write reaches the kernel only at the flush, so a refusal shows in good() only after
        // it.
        auto limit = [](int n) {
            std::ofstream out("/proc/sys/user/max_inotify_watches");
            out << n;
            out.flush();
            return out.good();
        };
        if (!limit(3)) ::_exit(77);
        auto w = FolderWatcher::create();
        if (!w || !w->watch(lumarko::PathKey(root), true)) ::_exit(1);
        fs::create_directory(root + "/fourth");
        bool reported = false;
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (!reported && std::chrono::steady_clock::now() < until) {
            WatchItem item;
            if (w->next(100ms, item) != FolderWatcher::Next::item) continue;
            if (auto* e = std::get_if<WatchError>(&item)) reported = e->message == kWatchLimitText;
        }
        if (!reported) ::_exit(2);
        // A new watcher for the second start: the tree needs three watches and two are allowed, so
        // watch() itself must return the limit text.
        w = FolderWatcher::create();
        if (!limit(2) || !w) ::_exit(77);
        auto refused = w->watch(lumarko::PathKey(root), true);
        ::_exit(!refused && refused.error() == kWatchLimitText ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no user namespace here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(FolderWatcher, MissingFolderFailsTheWatch) {
    auto w = FolderWatcher::create();
    ASSERT_TRUE(w);
    auto r = w->watch(lumarko::PathKey("/gibt/es/nicht"), true);
    ASSERT_FALSE(r);
    // 2 is ENOENT, so the message must carry the system's error for a missing folder.
    EXPECT_NE(r.error().find("Fehlercode 2"), std::string::npos) << r.error();
}

}  // namespace
}  // namespace lumarko::platform
