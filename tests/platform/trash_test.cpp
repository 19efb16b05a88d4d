// The freedesktop trash: which trash a file goes to, what its ".trashinfo" says (read back by
// trash-cli), free names, restoring, and the test for trash "files" folders.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/trash.h"

namespace lumarko::platform {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string trash_list() {
    std::string out;
    if (FILE* p = ::popen("trash-list 2>/dev/null", "r")) {
        char buf[4096];
        while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

struct Trash : ::testing::Test {
    fs::path home, shm;
    std::string uid = std::to_string(::getuid());
    std::vector<fs::path> shm_entries;  // removed after, the device is shared
    std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";

    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "lk-trash-XXXXXX").string();
        home = mkdtemp(tmpl.data());
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
        shm = fs::path("/dev/shm") / ("lk-trash-" + std::to_string(::getpid()));
        fs::create_directories(shm);
    }
    void TearDown() override {
        setenv("HOME", old_home.c_str(), 1);
        unsetenv("XDG_DATA_HOME");
        std::error_code ec;
        fs::remove_all(home, ec);
        fs::remove_all(shm, ec);
        const fs::path t = fs::path("/dev/shm") / (".Trash-" + uid);
        for (const auto& e : shm_entries) {
            fs::remove(t / "files" / e.filename(), ec);
            fs::remove(t / "info" / (e.filename().string() + ".trashinfo"), ec);
        }
        for (const char* sub : {"files", "info", ""}) fs::remove(t / sub, ec);  // only when empty
    }
    fs::path write(const fs::path& p, std::string_view text = "bytes") {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text;
        return p;
    }
};

TEST_F(Trash, HomeAndOtherDeviceEachGetTheirOwnTrashWithInfoReadBackByTrashCli) {
    const fs::path a = write(home / "Bilder" / "a b%.jpg", "aaa");
    const fs::path b = write(shm / "b.jpg", "bbb");
    auto ta = move_to_trash(a);
    ASSERT_TRUE(ta) << ta.error();
    auto tb = move_to_trash(b);
    ASSERT_TRUE(tb) << tb.error();
    shm_entries.push_back(*tb);

    EXPECT_EQ(*ta, home / ".local/share/Trash/files" / "a b%.jpg");
    EXPECT_EQ(tb->parent_path(), fs::path("/dev/shm") / (".Trash-" + uid) / "files");
    EXPECT_FALSE(fs::exists(a));
    EXPECT_EQ(read(*ta), "aaa");
    EXPECT_EQ(read(*tb), "bbb");
    struct stat st{};
    ASSERT_EQ(::lstat(tb->parent_path().parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    const std::string info_a = read(home / ".local/share/Trash/info/a b%.jpg.trashinfo");
    EXPECT_NE(info_a.find("Path=" + (home / "Bilder").string() + "/a%20b%25.jpg\n"), std::string::npos) << info_a;
    EXPECT_NE(info_a.find("DeletionDate="), std::string::npos);
    const std::string info_b = read(tb->parent_path().parent_path() / "info" / (tb->filename().string() + ".trashinfo"));
    EXPECT_NE(info_b.find("Path=" + shm.filename().string() + "/b.jpg\n"), std::string::npos) << info_b;

    const std::string listed = trash_list();
    EXPECT_NE(listed.find(a.string()), std::string::npos) << listed;
    EXPECT_NE(listed.find(b.string()), std::string::npos) << listed;

    ASSERT_TRUE(restore_from_trash(*ta, a));
    ASSERT_TRUE(restore_from_trash(*tb, b));
    EXPECT_EQ(read(a), "aaa");
    EXPECT_FALSE(fs::exists(home / ".local/share/Trash/info/a b%.jpg.trashinfo"));
    const std::string after = trash_list();
    EXPECT_EQ(after.find(a.string()), std::string::npos) << after;
    EXPECT_EQ(after.find(b.string()), std::string::npos) << after;
}

TEST_F(Trash, ATakenNameGetsAFreeOneAndNothingIsReplaced) {
    const fs::path first = write(home / "x" / "a.jpg", "1");
    const fs::path second = write(home / "y" / "a.jpg", "2");
    auto t1 = move_to_trash(first).value();
    // A file in files/ without its info must not be overwritten either.
    write(home / ".local/share/Trash/files/a.2.jpg", "stray");
    auto t2 = move_to_trash(second).value();
    EXPECT_EQ(t1.filename(), "a.jpg");
    EXPECT_EQ(t2.filename(), "a.3.jpg");
    EXPECT_EQ(read(home / ".local/share/Trash/files/a.2.jpg"), "stray");
    EXPECT_FALSE(fs::exists(home / ".local/share/Trash/info/a.2.jpg.trashinfo"));
    EXPECT_TRUE(fs::exists(home / ".local/share/Trash/info/a.3.jpg.trashinfo"));

    write(first, "new");
    EXPECT_FALSE(restore_from_trash(t1, first));  // something lies at the old place
    EXPECT_EQ(read(first), "new");
    EXPECT_EQ(read(t1), "1");

    auto gone = move_to_trash(home / "none.jpg");
    ASSERT_FALSE(gone);
    EXPECT_TRUE(gone.error().starts_with("Datei konnte nicht in den Papierkorb gelegt werden (")) << gone.error();
}

TEST(TrashFolders, ATrashFilesFolderIsRecognisedWhereverItLies) {
    setenv("XDG_DATA_HOME", "/home/u/.local/share", 1);
    const std::string uid = std::to_string(::getuid());
    struct Case {
        std::string path;
        bool inside;
    };
    const Case cases[] = {
        {"/home/u/.local/share/Trash/files/a.jpg", true},
        {"/home/u/.local/share/Trash/files/sub/a.jpg", true},
        {"/home/u/.local/share/Trash/info/a.jpg.trashinfo", false},
        {"/home/u/.local/share/Trash/filesX/a.jpg", false},
        {"/media/usb/.Trash-" + uid + "/files/a.jpg", true},
        {"/media/usb/.Trash/" + uid + "/files/a.jpg", true},
        {"/media/usb/.Trash-" + uid + "1/files/a.jpg", false},
        {"/media/usb/.Trash/files/a.jpg", false},
        {"/media/usb/.Trash-" + uid + "/files", false},
        {"/home/u/.Trash/a.jpg", false},
        {"/home/u/Bilder/a.jpg", false},
    };
    for (const auto& c : cases) EXPECT_EQ(lies_in_trash_files(c.path), c.inside) << c.path;
    unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace lumarko::platform
