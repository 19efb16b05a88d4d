// The private temporary folder: made 0700 for the user, narrowed when ours but open, and never a
// link or another user's folder of the same name; what a killed process left in it is swept,
// what a running one uses stays. The run locks beside a catalogue tell whether a process on it
// runs, also after a cleaner took their files.
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <fstream>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/uuid.h"
#include "platform/process.h"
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
    EXPECT_EQ(fs::directory_iterator(named)->path(), sub->parent_path()) << "temporary files only, no lock files";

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

// Another process of the program: makes a frame folder (and, given a data folder, takes its run
// lock there), says where, then waits to be killed.
struct OtherProcess {
    pid_t pid = -1;
    fs::path frame_folder;
    fs::path lock;

    explicit OtherProcess(const fs::path& data_folder = {}) {
        int up[2];
        if (::pipe(up) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            ::close(up[0]);
            auto sub = make_private_temp_subfolder("lumarko-video-");
            std::string text = sub ? sub->string() : std::string();
            if (sub) ::close(::open((*sub / "frame.jpg").c_str(), O_WRONLY | O_CREAT, 0600));
            if (!data_folder.empty() && use_run_locks_in(data_folder)) text += "\n" + own_run_lock().value_or("");
            (void)!::write(up[1], text.data(), text.size());
            ::close(up[1]);
            for (;;) ::pause();
        }
        ::close(up[1]);
        std::string text;
        char buf[512];
        for (ssize_t n; (n = ::read(up[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
        ::close(up[0]);
        const auto nl = text.find('\n');
        frame_folder = text.substr(0, nl);
        if (nl != std::string::npos) lock = text.substr(nl + 1);
    }
    void kill_hard() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
    ~OtherProcess() { kill_hard(); }
};

// Whether another open file holds the lock of `path`, as for another process.
bool held_elsewhere(const fs::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return fd && ::flock(fd.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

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
    // Folders of an older version, which locked a file beside each: held, and free.
    const fs::path old_running = named / ("lumarko-run-" + new_uuid_v4()), old_killed = named / ("lumarko-run-" + new_uuid_v4());
    fs::create_directories(old_running / "lumarko-video-x");
    fs::create_directories(old_killed / "lumarko-video-x");
    Fd old_lock(::open((old_running.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_EQ(::flock(old_lock.get(), LOCK_EX), 0);
    std::ofstream(old_killed.string() + ".lock").close();

    sweep_stale_temp_folders();
    EXPECT_FALSE(fs::exists(killed.frame_folder.parent_path()));
    EXPECT_FALSE(fs::exists(killed.frame_folder.parent_path().string() + ".lock"));
    EXPECT_FALSE(fs::exists(unlocked));
    EXPECT_TRUE(fs::exists(running.frame_folder / "frame.jpg")) << "a running process's frame stays";
    EXPECT_TRUE(fs::is_directory(*mine)) << "this process's own folder stays";
    EXPECT_TRUE(fs::exists(named / "lumarko-run-eigen"));
    EXPECT_TRUE(fs::exists(named / "lumarko-run-eigen.lock"));
    EXPECT_TRUE(fs::exists(old_running / "lumarko-video-x"));
    EXPECT_FALSE(fs::exists(old_killed));
    EXPECT_FALSE(fs::exists(old_killed.string() + ".lock"));

    // Killed too, it goes at the next sweep; this process goes on making folders in its own.
    running.kill_hard();
    sweep_stale_temp_folders();
    EXPECT_FALSE(fs::exists(running.frame_folder.parent_path()));
    auto next = make_private_temp_subfolder("lumarko-video-");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->parent_path(), mine->parent_path());

    // A cleaner that takes this process's folder: made anew under its name at the next use, and
    // held, so the sweep leaves it.
    fs::remove_all(mine->parent_path());
    auto again = make_private_temp_subfolder("lumarko-video-");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->parent_path(), mine->parent_path());
    sweep_stale_temp_folders();
    EXPECT_TRUE(fs::is_directory(*again));
}

// Run locks beside a catalogue, in its data folder; the temporary folders of the processes
// differ, as other TMPDIRs would have them.
struct RunLocks : PrivateTemp {
    fs::path data = tmp.path() / "daten";
    fs::path running = data / "running";
    void SetUp() override {
        PrivateTemp::SetUp();
        fs::create_directory(data);
        ASSERT_TRUE(use_run_locks_in(data));
    }
    void TearDown() override {
        remove_own_run_folder();
        PrivateTemp::TearDown();
    }
};

// A run lock tells other processes whether its process runs: alive while it does, gone once it
// was killed or ended normally; a lock file that is missing tells nothing.
TEST_F(RunLocks, ARunLockTellsWhetherItsProcessRuns) {
    EXPECT_EQ(mode_of(running), 0700u);
    OtherProcess other(data);
    ASSERT_EQ(other.lock.parent_path(), running);
    EXPECT_EQ(run_lock_owner(other.lock.string()), RunOwner::alive);
    EXPECT_TRUE(other_run_lock_held());
    other.kill_hard();
    EXPECT_EQ(run_lock_owner(other.lock.string()), RunOwner::gone);
    EXPECT_FALSE(other_run_lock_held());
    EXPECT_EQ(run_lock_owner((running / ("lumarko-run-" + new_uuid_v4() + ".lock")).string()), RunOwner::unknown);
    EXPECT_EQ(run_lock_owner("relativ/lumarko-run-0c7e1a9e-3b5d-4d2e-9f61-0a1b2c3d4e5f.lock"), RunOwner::unknown);
    EXPECT_EQ(run_lock_owner((running / "fremd.lock").string()), RunOwner::unknown);

    auto own = own_run_lock();
    ASSERT_TRUE(own) << own.error();
    EXPECT_EQ(fs::path(*own).parent_path(), running);
    EXPECT_EQ(run_lock_owner(*own), RunOwner::alive);
    // Taken by a cleaner: made anew under its name, held from the start.
    ASSERT_TRUE(fs::remove(*own));
    EXPECT_EQ(own_run_lock(), *own);
    EXPECT_TRUE(held_elsewhere(*own));

    remove_own_run_folder();
    EXPECT_EQ(run_lock_owner(*own), RunOwner::gone);
    sweep_stale_run_locks();
    EXPECT_TRUE(fs::is_empty(running));
    EXPECT_EQ(run_lock_owner(*own), RunOwner::unknown);
}

// A cleaner that takes a running process's lock file, or the whole folder of them, does not make
// it look ended: it still holds the data folder's lock. Once it is killed, nothing of it is seen.
TEST_F(RunLocks, ACleanerCannotHideARunningProcess) {
    OtherProcess other(data);
    ASSERT_FALSE(other.lock.empty());
    ASSERT_TRUE(fs::remove(other.lock));
    EXPECT_EQ(run_lock_owner(other.lock.string()), RunOwner::unknown);
    EXPECT_TRUE(other_run_lock_held());
    fs::remove_all(running);
    EXPECT_TRUE(other_run_lock_held());
    other.kill_hard();
    EXPECT_FALSE(other_run_lock_held());
}

// The sweep takes the lock files of killed processes and what a creation cut short left; the
// files of running ones, this process's among them, stay.
TEST_F(RunLocks, SweepTakesTheLockFilesOfKilledProcesses) {
    OtherProcess alive(data), killed(data);
    killed.kill_hard();
    ASSERT_TRUE(fs::exists(killed.lock));
    const fs::path passing = running / (".lumarko-run-" + new_uuid_v4() + ".new");
    std::ofstream(passing).close();
    std::ofstream(running / "fremd.lock").close();
    auto own = own_run_lock();
    ASSERT_TRUE(own);
    sweep_stale_run_locks();
    EXPECT_FALSE(fs::exists(killed.lock));
    EXPECT_FALSE(fs::exists(passing));
    EXPECT_TRUE(fs::exists(alive.lock));
    EXPECT_TRUE(fs::exists(*own));
    EXPECT_TRUE(fs::exists(running / "fremd.lock"));
    EXPECT_EQ(run_lock_owner(alive.lock.string()), RunOwner::alive);
}

}  // namespace
}  // namespace lumarko::platform
