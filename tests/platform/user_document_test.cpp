// Reading a document the user picked: a regular file (also behind a link) up to its kind's size
// is read whole; a larger one, a folder, a FIFO or a device is refused at once.
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "platform/user_document.h"
#include "support/temp_dir.h"

namespace lumarko {
namespace {

namespace fs = std::filesystem;

TEST(UserDocument, ReadsRegularFilesUpToTheLimitAndRefusesTheRest) {
    testing::TempDir dir;
    std::ofstream(dir / "exact.json", std::ios::binary) << std::string(100, 'a');
    std::ofstream(dir / "over.json", std::ios::binary) << std::string(101, 'a');
    fs::create_symlink(dir / "exact.json", dir / "link.json");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

    EXPECT_EQ(platform::read_user_document(dir / "exact.json", 100).value(), std::string(100, 'a'));
    EXPECT_EQ(platform::read_user_document(dir / "link.json", 100).value(), std::string(100, 'a'));
    EXPECT_TRUE(platform::check_user_document(dir / "link.json", 100));

    struct Case {
        fs::path file;
        std::string text;
    };
    const Case refused[] = {
        {dir / "over.json", "„over.json“ ist zu groß (erlaubt sind höchstens 100 Bytes)"},
        {dir / "fifo", "„fifo“ ist keine gewöhnliche Datei"},
        {"/dev/zero", "„zero“ ist keine gewöhnliche Datei"},
        {dir.path(), "ist ein Ordner, keine Datei"},
    };
    for (const auto& c : refused) {
        auto read = platform::read_user_document(c.file, 100);
        ASSERT_FALSE(read) << c.file;
        EXPECT_NE(read.error().find(c.text), std::string::npos) << read.error();
        auto checked = platform::check_user_document(c.file, 100);
        ASSERT_FALSE(checked) << c.file;
        EXPECT_NE(checked.error().find(c.text), std::string::npos) << checked.error();
    }
    auto missing = platform::read_user_document(dir / "fehlt.json", 100);
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("fehlt.json"), std::string::npos) << missing.error();
}

}  // namespace
}  // namespace lumarko
