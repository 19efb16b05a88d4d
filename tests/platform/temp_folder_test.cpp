// The private temporary folder: made 0700 for the user, narrowed when ours but open, and never a
// link or another user's folder of the same name; what a killed process left in it is swept,
// what a running one uses stays.
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/uuid.h"
#include "platform/temp_folder.h"
#include "support/temp_dir.h"

namespace lumarko::platform {
namespace {

namespace fs = std::filesystem;

struct PrivateTemp : ::testing::Test {
    testing::TempFolder tmp{"lk-private"};
    std::string old = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    fs::path named = tmp.path() / ("lumarko-" + std::to_string(::geteuid()));

    void SetUp() override { setenv("TMPDIR", tmp.path().c_str(), 1); }
    void TearDown() override {
        if (old.empty()) unsetenv("TMPDIR");
        else setenv("TMPDIR", old.c_str(), 1);
    }
    static unsigned mode_of(const fs::path& p) {
        struct stat st {};
        return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
};

TEST_F(PrivateTemp, FolderAndSubfoldersAreOnlyTheUsers) {
    auto folder = private_temp_folder();
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(*folder, named);
    EXPECT_EQ(mode_of(named), 0700u);
    auto sub = make_private_temp_subfolder("lumarko-video-");
    ASSERT_TRUE(sub) << sub.error();
    EXPECT_EQ(sub->parent_path().parent_path(), named);
    EXPECT_EQ(mode_of(sub->parent_path()), 0700u);
    EXPECT_TRUE(sub->filename().string().starts_with("lumarko-video-"));
    EXPECT_EQ(mode_of(*sub), 0700u);

    // Ours but open to others: narrowed, then used.
    fs::permissions(named, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_all);
    ASSERT_EQ(private_temp_folder(), named);
    EXPECT_EQ(mode_of(named), 0700u);
}

TEST_F(PrivateTemp, ALinkOrAnotherUsersFolderOfTheNameIsNeverUsed) {
    const fs::path elsewhere = tmp.path() / "offen";
    fs::create_directory(elsewhere);
    fs::permissions(elsewhere, fs::perms::all);
    fs::create_directory_symlink(elsewhere, named);
    auto folder = private_temp_folder();
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_NE(*folder, named);
    EXPECT_EQ(folder->parent_path(), tmp.path());
    EXPECT_EQ(mode_of(*folder), 0700u);
    EXPECT_EQ(mode_of(elsewhere), 0777u) << "the link's folder is left alone";
    EXPECT_EQ(private_temp_folder(), folder) << "the process keeps its own folder";
    auto sub = make_private_temp_subfolder("lumarko-audio-cover-");
    ASSERT_TRUE(sub);
    EXPECT_EQ(sub->parent_path().parent_path(), *folder);

    if (::geteuid() != 0) return;  // only root can give a folder to another user
    fs::remove(named);
    fs::create_directory(named);
    ASSERT_EQ(::chown(named.c_str(), 65534, 65534), 0);
    EXPECT_NE(private_temp_folder(), named);
}

// Another process of the program: makes a frame folder, says where, then waits to be killed.
struct OtherProcess {
    pid_t pid = -1;
    fs::path frame_folder;

    OtherProcess() {
        int up[2];
        if (::pipe(up) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            ::close(up[0]);
            auto sub = make_private_temp_subfolder("lumarko-video-");
            const std::string text = sub ? sub->string() : std::string();
            if (sub) ::close(::open((*sub / "frame.jpg").c_str(), O_WRONLY | O_CREAT, 0600));
            (void)!::write(up[1], text.data(), text.size());
            ::close(up[1]);
            for (;;) ::pause();
        }
        ::close(up[1]);
        std::string text;
        char buf[512];
        for (ssize_t n; (n = ::read(up[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
        ::close(up[0]);
        frame_folder = text;
    }
    void kill_hard() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
    ~OtherProcess() { kill_hard(); }
};

TEST_F(PrivateTemp, SweepTakesWhatKilledProcessesLeftAndNothingOfRunningOnes) {
    auto mine = make_private_temp_subfolder("lumarko-decode-");
    ASSERT_TRUE(mine) << mine.error();
    OtherProcess running, killed;
    ASSERT_FALSE(running.frame_folder.empty());
    ASSERT_FALSE(killed.frame_folder.empty());
    ASSERT_NE(running.frame_folder.parent_path(), killed.frame_folder.parent_path());
    killed.kill_hard();
    ASSERT_TRUE(fs::exists(killed.frame_folder / "frame.jpg"));
    // A process folder whose lock file is already gone, and names that are not the program's forms.
    const fs::path unlocked = named / ("lumarko-run-" + new_uuid_v4());
    fs::create_directories(unlocked / "lumarko-video-x");
    fs::create_directory(named / "lumarko-run-eigen");
    std::ofstream(named / "lumarko-run-eigen.lock").close();

    sweep_stale_temp_folders();
    EXPECT_FALSE(fs::exists(killed.frame_folder.parent_path()));
    EXPECT_FALSE(fs::exists(killed.frame_folder.parent_path().string() + ".lock"));
    EXPECT_FALSE(fs::exists(unlocked));
    EXPECT_TRUE(fs::exists(running.frame_folder / "frame.jpg")) << "a running process's frame stays";
    EXPECT_TRUE(fs::is_directory(*mine)) << "this process's own folder stays";
    EXPECT_TRUE(fs::exists(named / "lumarko-run-eigen"));
    EXPECT_TRUE(fs::exists(named / "lumarko-run-eigen.lock"));

    // Killed too, it goes at the next sweep; this process goes on making folders in its own.
    running.kill_hard();
    sweep_stale_temp_folders();
    EXPECT_FALSE(fs::exists(running.frame_folder.parent_path()));
    auto next = make_private_temp_subfolder("lumarko-video-");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->parent_path(), mine->parent_path());

    // A cleaner that takes this process's lock file does not hand its folder to the sweep.
    const fs::path own_lock = mine->parent_path().string() + ".lock";
    ASSERT_TRUE(fs::remove(own_lock));
    ASSERT_TRUE(make_private_temp_subfolder("lumarko-video-"));
    EXPECT_TRUE(fs::exists(own_lock));
}

// A run lock tells other processes whether its process runs: alive while it does, gone once it
// was killed or ended normally, which also takes its folder and lock file. A cleaner that takes
// the whole run folder meanwhile does not change the lock's name.
TEST_F(PrivateTemp, ARunLockTellsWhetherItsProcessRuns) {
    OtherProcess other;
    ASSERT_FALSE(other.frame_folder.empty());
    const std::string lock = other.frame_folder.parent_path().string() + ".lock";
    EXPECT_EQ(run_lock_owner(lock), RunOwner::alive);
    EXPECT_TRUE(other_run_lock_held());
    other.kill_hard();
    EXPECT_EQ(run_lock_owner(lock), RunOwner::gone);
    EXPECT_FALSE(other_run_lock_held());
    EXPECT_EQ(run_lock_owner((named / ("lumarko-run-" + new_uuid_v4() + ".lock")).string()), RunOwner::gone);
    EXPECT_EQ(run_lock_owner("relativ/lumarko-run-0c7e1a9e-3b5d-4d2e-9f61-0a1b2c3d4e5f.lock"), RunOwner::unknown);
    EXPECT_EQ(run_lock_owner((named / "fremd.lock").string()), RunOwner::unknown);

    auto own = own_run_lock();
    ASSERT_TRUE(own) << own.error();
    EXPECT_EQ(run_lock_owner(*own), RunOwner::alive);
    fs::remove_all(named);
    ASSERT_TRUE(make_private_temp_subfolder("lumarko-video-"));
    EXPECT_EQ(own_run_lock(), *own);
    EXPECT_EQ(run_lock_owner(*own), RunOwner::alive);

    remove_own_run_folder();
    EXPECT_EQ(run_lock_owner(*own), RunOwner::gone);
    EXPECT_TRUE(fs::is_empty(named));
}

}  // namespace
}  // namespace lumarko::platform
