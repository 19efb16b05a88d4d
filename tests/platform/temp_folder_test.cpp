// The private temporary folder: made 0700 for the user, narrowed when ours but open, and never a
// link or another user's folder of the same name.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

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
    EXPECT_EQ(sub->parent_path(), named);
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
    EXPECT_EQ(sub->parent_path(), *folder);

    if (::geteuid() != 0) return;  // only root can give a folder to another user
    fs::remove(named);
    fs::create_directory(named);
    ASSERT_EQ(::chown(named.c_str(), 65534, 65534), 0);
    EXPECT_NE(private_temp_folder(), named);
}

}  // namespace
}  // namespace lumarko::platform
