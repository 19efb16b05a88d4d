// The freedesktop trash: which trash a file goes to, what its ".trashinfo" says (read back by
// trash-cli), free names, restoring, and the test for trash "files" folders.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/trash.h"
#include "support/small_disk.h"

namespace lumarko::platform {
namespace {

namespace fs = std::filesystem;

// Reads the whole file into a string. A file that cannot be opened gives an empty string, so a
// comparison with the expected text fails instead of throwing.
std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Collects the output until fread returns 0. The child inherits the environment, so the
// XDG_DATA_HOME set by the fixture decides which home trash is listed. If the program cannot run,
// the result is empty: checks that a path is listed then fail, but checks that it is no longer
// listed would pass.
std::string trash_list() {
    std::string out;
    if (FILE* p = ::popen("trash-list 2>/dev/null", "r")) {
        char buf[4096];
        while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// Works on two file systems: a throwaway home and a folder in /dev/shm. HOME and XDG_DATA_HOME
// both point into the throwaway home, so move_to_trash in this process and trash-list in a child
// see the same home trash. The trash at the top of /dev/shm may hold things of other programs, so
// a test must record in shm_entries what it puts there.
struct Trash : ::testing::Test {
    fs::path home, shm;
    std::string uid = std::to_string(::getuid());
    std::vector<fs::path> shm_entries;  // removed after, the device is shared
    std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";

    void SetUp() override {
        // mkdtemp writes the final name into this buffer, so the string must be writable and
        // outlive the call.
        std::string tmpl = (fs::temp_directory_path() / "lk-trash-XXXXXX").string();
        home = mkdtemp(tmpl.data());
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
        // The process id keeps runs at the same time apart, as /dev/shm is common to them.
        shm = fs::path("/dev/shm") / ("lk-trash-" + std::to_string(::getpid()));
        fs::create_directories(shm);
    }
    void TearDown() override {
        setenv("HOME", old_home.c_str(), 1);
        unsetenv("XDG_DATA_HOME");
        // The error_code overloads let the cleanup go on past entries that are already gone, such
        // as restored files.
        std::error_code ec;
        fs::remove_all(home, ec);
        fs::remove_all(shm, ec);
        const fs::path t = fs::path("/dev/shm") / (".Trash-" + uid);
        // Only recorded entries are removed, each with its note, whose name is the trashed name
        // plus ".trashinfo".
        for (const auto& e : shm_entries) {
            fs::remove(t / "files" / e.filename(), ec);
            fs::remove(t / "info" / (e.filename().string() + ".trashinfo"), ec);
        }
        // The two subfolders come before the trash itself, which cannot be empty while they stand.
        for (const char* sub : {"files", "info", ""}) fs::remove(t / sub, ec);  // only when empty
    }
    // The stream is a temporary that closes at the end of its statement, so the bytes are in the
    // file before the path is returned. An existing file is cut to the new text.
    fs::path write(const fs::path& p, std::string_view text = "bytes") {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text;
        return p;
    }
};

TEST_F(Trash, HomeAndOtherDeviceEachGetTheirOwnTrashWithInfoReadBackByTrashCli) {
    // The blank and the percent sign must be escaped in the note, while the name in "files" stays
    // as it was.
    const fs::path a = write(home / "Bilder" / "a b%.jpg", "aaa");
    const fs::path b = write(shm / "b.jpg", "bbb");
    auto ta = move_to_trash(a);
    ASSERT_TRUE(ta) << ta.error();
    auto tb = move_to_trash(b);
    ASSERT_TRUE(tb) << tb.error();
    // Recorded before the checks, so TearDown removes the entry even when one of them ends the
    // test early.
    shm_entries.push_back(*tb);

    EXPECT_EQ(*ta, home / ".local/share/Trash/files" / "a b%.jpg");
    EXPECT_EQ(tb->parent_path(), fs::path("/dev/shm") / (".Trash-" + uid) / "files");
    EXPECT_FALSE(fs::exists(a));
    EXPECT_EQ(read(*ta), "aaa");
    EXPECT_EQ(read(*tb), "bbb");
    struct stat st{};
    // Two steps up from the trashed file is the trash folder itself. lstat would show a link as a
    // link and not the mode of its target.
    ASSERT_EQ(::lstat(tb->parent_path().parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    const std::string info_a = read(home / ".local/share/Trash/info/a b%.jpg.trashinfo");
    // The home trash notes the whole path. Slashes stay, a blank becomes %20 and a percent sign
    // %25, so "a b%.jpg" reads "a%20b%25.jpg".
    EXPECT_NE(info_a.find("Path=" + (home / "Bilder").string() + "/a%20b%25.jpg\n"), std::string::npos) << info_a;
    EXPECT_NE(info_a.find("DeletionDate="), std::string::npos);
    // The note is found by the name the file got in the trash, which differs from "b.jpg" if that
    // name was already taken there. Its path is relative to the top of the device:
    // "lk-trash-<pid>/b.jpg", without "/dev/shm/".
    const std::string info_b = read(tb->parent_path().parent_path() / "info" / (tb->filename().string() + ".trashinfo"));
    EXPECT_NE(info_b.find("Path=" + shm.filename().string() + "/b.jpg\n"), std::string::npos) << info_b;

    // trash-list has to turn both forms of note back into the full original path, so this checks
    // the notes with a reader other than our own.
    const std::string listed = trash_list();
    EXPECT_NE(listed.find(a.string()), std::string::npos) << listed;
    EXPECT_NE(listed.find(b.string()), std::string::npos) << listed;

    // Restoring must also remove the note, or trash-list would go on naming the file.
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
    // "a.jpg" is taken by the first file and "a.2.jpg" by the stray one, though the latter has no
    // note, so the count goes on to 3. The checks below also see that the rejected name leaves no
    // note behind.
    auto t2 = move_to_trash(second).value();
    EXPECT_EQ(t1.filename(), "a.jpg");
    EXPECT_EQ(t2.filename(), "a.3.jpg");
    EXPECT_EQ(read(home / ".local/share/Trash/files/a.2.jpg"), "stray");
    EXPECT_FALSE(fs::exists(home / ".local/share/Trash/info/a.2.jpg.trashinfo"));
    EXPECT_TRUE(fs::exists(home / ".local/share/Trash/info/a.3.jpg.trashinfo"));

    // The first move freed this name. With a new file on it, the restore must fail and leave both
    // the new file and the trashed one as they are.
    write(first, "new");
    EXPECT_FALSE(restore_from_trash(t1, first));  // something lies at the old place
    EXPECT_EQ(read(first), "new");
    EXPECT_EQ(read(t1), "1");

    // A source that does not exist is an error. Only the start of the message is compared, since
    // the reason follows in the brackets.
    auto gone = move_to_trash(home / "none.jpg");
    ASSERT_FALSE(gone);
    EXPECT_TRUE(gone.error().starts_with("Datei konnte nicht in den Papierkorb gelegt werden (")) << gone.error();
}

// Trash folders made for the checks below one temporary folder, removed after.
struct TrashFolders : ::testing::Test {
    fs::path t;
    std::string uid = std::to_string(::getuid());
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "lk-trashdirs-XXXXXX").string();
        t = mkdtemp(tmpl.data());
        // Makes t/data/Trash the home trash. The other trashes are built below the same folder, so
        // their names, modes and owners tell them apart, not a device of their own.
        setenv("XDG_DATA_HOME", (t / "data").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("XDG_DATA_HOME");
        std::error_code ec;
        fs::remove_all(t, ec);
    }
    // A trash with its "files" and "info", the trash itself with the given mode.
    void trash(const fs::path& root, fs::perms mode = fs::perms::owner_all) {
        fs::create_directories(root / "files");
        fs::create_directories(root / "info");
        // The mode is set after creation, as the umask would take bits away from it. "files" and
        // "info" keep the mode the umask gives them.
        fs::permissions(root, mode);
    }
    // Writes the path just as given, so the caller has to escape it.
    void note(const fs::path& root, const std::string& name, const std::string& path) {
        std::ofstream(root / "info" / (name + ".trashinfo")) << "[Trash Info]\nPath=" << path
                                                              << "\nDeletionDate=2024-01-01T00:00:00\n";
    }
};

// Judged on the folders as they stand: a look-alike trash of another user, a trash others may
// write, a ".Trash" that is no sticky real folder and a link below "files" never pass.
TEST_F(TrashFolders, OnlyATrashOfTheUsersOwnHoldsTrashedFiles) {
    const fs::perms shared = fs::perms::all | fs::perms::sticky_bit;
    trash(t / "data/Trash");
    fs::create_directories(t / "data/Trash/files/sub");
    // A trash in order. The folders after it each differ from a good one in one point: "b" is open
    // to all, "c" is a link to this one, "e" has a ".Trash" without the sticky bit, and "f"
    // reaches the good ".Trash" of "d" through a link.
    const fs::path own = t / "a" / (".Trash-" + uid);
    trash(own);
    fs::create_symlink("/", own / "files/link");
    fs::create_symlink("/etc/hostname", own / "files/link.jpg");
    trash(t / "b" / (".Trash-" + uid), fs::perms::all);
    fs::create_directories(t / "c");
    fs::create_symlink(own, t / "c" / (".Trash-" + uid));
    fs::create_directories(t / "d/.Trash");
    fs::permissions(t / "d/.Trash", shared);
    trash(t / "d/.Trash" / uid);
    fs::create_directories(t / "e/.Trash");
    fs::permissions(t / "e/.Trash", fs::perms::all);
    trash(t / "e/.Trash" / uid);
    fs::create_directories(t / "f");
    fs::create_symlink(t / "d/.Trash", t / "f/.Trash");
    struct Case {
        fs::path path;
        bool inside;
    };
    // None of the a.jpg files exists, so the answer rests on the path and the folders above it.
    // Names must match as whole components: "filesX" is not "files", and for uid 1000 the folder
    // ".Trash-10001" is not ".Trash-1000". The path with ".." leaves the trash again, and "files"
    // itself is not a file in it.
    std::vector<Case> cases = {
        {t / "data/Trash/files/a.jpg", true},
        {t / "data/Trash/files/sub/a.jpg", true},
        {t / "data/Trash/info/a.jpg.trashinfo", false},
        {t / "data/Trash/filesX/a.jpg", false},
        {own / "files/a.jpg", true},
        {own / "files", false},
        {own.string() + "/files/../../x.jpg", false},
        {own / "files/link/etc/hostname", false},
        {own / "files/link.jpg", false},
        {t / "a" / (".Trash-" + uid + "1") / "files/a.jpg", false},
        {t / "b" / (".Trash-" + uid) / "files/a.jpg", false},
        {t / "c" / (".Trash-" + uid) / "files/a.jpg", false},
        {t / "d/.Trash" / uid / "files/a.jpg", true},
        {t / "d/.Trash/files/a.jpg", false},
        {t / "e/.Trash" / uid / "files/a.jpg", false},
        {t / "f/.Trash" / uid / "files/a.jpg", false},
        {t / "Bilder/a.jpg", false},
        {t / "gone" / (".Trash-" + uid) / "files/a.jpg", true},  // a trash that is not there: by its path
    };
    // Made by another user (root only can make one here).
    if (::geteuid() == 0) {
        // Name and mode are right here; only the owner differs.
        const fs::path foreign = t / "g" / (".Trash-" + uid);
        trash(foreign);
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
        cases.push_back({foreign / "files/a.jpg", false});
    }
    for (const auto& c : cases) EXPECT_EQ(lies_in_trash_files(c.path.string()), c.inside) << c.path;
}

// The original place comes from the trash's own note, relative to the top of its device.
TEST_F(TrashFolders, TheNoteOfATrashedFileNamesItsOriginalPlace) {
    // The three kinds of trash: the home trash, the ".Trash-$uid" at the top of a device, and the
    // user's folder in a shared ".Trash". Only notes are written, no trashed files.
    const fs::path home = t / "data/Trash", top = t / "a" / (".Trash-" + uid), shared = t / "d/.Trash" / uid;
    trash(home);
    trash(top);
    fs::create_directories(shared);
    fs::permissions(t / "d/.Trash", fs::perms::all | fs::perms::sticky_bit);
    trash(shared);
    fs::create_directories(home / "files/sub");
    note(home, "h.jpg", "/home/u/Bilder/h%20j.jpg");
    note(home, "rel.jpg", "Bilder/rel.jpg");
    // %C3%A4 are the two UTF-8 bytes of "ä". The relative path is joined to the folder that holds
    // the trash, here t/a, which gives t/a/Bilder/nä.jpg.
    note(top, "n.jpg", "Bilder/n%C3%A4.jpg");
    note(shared, "s.jpg", "/abs/s.jpg");
    std::ofstream(t / "elsewhere.trashinfo") << "[Trash Info]\nPath=/x.jpg\n";
    // The target is a well-formed note, so a result here would mean the link was followed.
    fs::create_symlink(t / "elsewhere.trashinfo", top / "info/link.jpg.trashinfo");
    // "files/sub/h.jpg" must not borrow the note of "h.jpg": a note belongs to an entry directly
    // in "files".
    struct Case {
        fs::path trashed;
        std::optional<std::string> original;
    } cases[] = {
        {home / "files/h.jpg", "/home/u/Bilder/h j.jpg"},
        {home / "files/rel.jpg", std::nullopt},  // the home trash notes whole paths only
        {home / "files/sub/h.jpg", std::nullopt},
        {home / "files/none.jpg", std::nullopt},
        {top / "files/n.jpg", (t / "a/Bilder/nä.jpg").string()},
        {top / "files/link.jpg", std::nullopt},
        {shared / "files/s.jpg", "/abs/s.jpg"},
        {t / "Bilder/h.jpg", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(noted_original_of(c.trashed.string()), c.original) << c.trashed;
}

// On a device of its own, the trash a file goes to: never a ".Trash" reached through a link or a
// folder of another user's in it, and never a ".Trash-$uid" others may write.
TEST_F(TrashFolders, AFileGoesOnlyToATrashNobodyElseCanReach) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a device of its own";
    testing::SmallDisk disk(t / "disk", "4m");
    ASSERT_TRUE(disk.mounted());
    // A shared trash in good order but outside the disk. The link below points to it, and its user
    // folder must still be empty at the end.
    const fs::path d = disk.path(), sticky = t / "sticky";
    const fs::perms shared = fs::perms::all | fs::perms::sticky_bit;
    fs::create_directories(sticky / uid);
    fs::permissions(sticky, shared);
    auto put = [&](const std::string& name) {
        std::ofstream(d / name) << name;
        return move_to_trash(d / name);
    };
    // With no ".Trash" and a ".Trash-$uid" open to all there is no place left: the move fails and
    // the file stays.
    fs::create_directories(d / (".Trash-" + uid));
    fs::permissions(d / (".Trash-" + uid), fs::perms::all);
    auto refused = put("a.jpg");
    EXPECT_FALSE(refused);
    EXPECT_TRUE(fs::exists(d / "a.jpg"));

    // Now ".Trash-$uid" is in order and takes the file, as the ".Trash" link is passed over.
    fs::permissions(d / (".Trash-" + uid), fs::perms::owner_all);
    fs::create_symlink(sticky, d / ".Trash");
    EXPECT_EQ(put("b.jpg").value_or(""), d / (".Trash-" + uid) / "files/b.jpg");
    fs::remove(d / ".Trash");

    // A real sticky ".Trash", but the user's folder in it belongs to someone else, so the file
    // again goes to ".Trash-$uid".
    fs::create_directories(d / ".Trash" / uid);
    fs::permissions(d / ".Trash", shared);
    ASSERT_EQ(::chown((d / ".Trash" / uid).c_str(), 65534, 65534), 0);
    EXPECT_EQ(put("c.jpg").value_or(""), d / (".Trash-" + uid) / "files/c.jpg");
    // Without the foreign folder the shared ".Trash" is usable: the user's folder is made anew in
    // it and preferred to ".Trash-$uid", which is still there.
    fs::remove(d / ".Trash" / uid);

    EXPECT_EQ(put("e.jpg").value_or(""), d / ".Trash" / uid / "files/e.jpg");
    EXPECT_TRUE(fs::is_empty(sticky / uid));
}

}  // namespace
}  // namespace lumarko::platform
