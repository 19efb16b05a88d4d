// The content sample against the worker's rule (computed here by Python's hashlib), and the
// comparison of a local file with a server identity.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "editor_data/editor_data.h"
#include "support/temp_dir.h"

namespace lumarko {
namespace {

namespace fs = std::filesystem;

// Bytes that differ at every offset, so a wrong window gives another digest.
fs::path write_pattern(const fs::path& file, std::size_t size) {
    std::string bytes(size, '\0');
    // A fixed start value gives the same bytes in every run. It must not be zero, because the
    // shifts and XORs below turn 0 into 0 again and the file would be uniform.
    std::uint32_t x = 2463534242u;
    for (auto& c : bytes) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<char>(x);
    }
    // The stream is a temporary and closes at the end of the statement, so the file is complete
    // before its path is returned.
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
}

// One digest line per file, from one Python run.
std::vector<std::string> python_samples(const std::vector<fs::path>& files) {
    // The digest covers the first 65536 bytes and then up to 65536 from the end, never a byte
    // twice. With 100000 bytes the tail starts at 65536 and the whole file is hashed; with 200000
    // it starts at 134464 and the 68928 bytes between are skipped.
    std::string command =
        "python3 -c 'import hashlib, sys\n"
        "for name in sys.argv[1:]:\n"
        "    d = open(name, \"rb\").read()\n"
        "    h = hashlib.sha256(d[:65536])\n"
        "    if len(d) > 65536: h.update(d[max(65536, len(d) - 65536):][:65536])\n"
        "    print(h.hexdigest())'";
    for (const auto& f : files) command += " " + f.string();
    std::vector<std::string> out;
    FILE* p = ::popen(command.c_str(), "r");
    // No output gives a short list, which the caller's size check reports.
    if (!p) return out;
    // A digest line is 64 characters and a newline, so one fgets reads it whole.
    char buf[128];
    while (std::fgets(buf, sizeof buf, p)) {
        std::string line = buf;
        while (!line.empty() && line.back() == '\n') line.pop_back();
        out.push_back(line);
    }
    ::pclose(p);
    return out;
}

TEST(SampleHash, EqualsTheWorkersRule) {
    lumarko::testing::TempFolder dir{"lumarko-sample"};
    std::vector<fs::path> files;
    // An empty file, exactly one window, a tail shorter than a window, and a file with an unread
    // middle.
    for (std::size_t size : {0, 65536, 100000, 200000})
        files.push_back(write_pattern(dir.path() / ("f" + std::to_string(size)), size));
    const auto expected = python_samples(files);
    // Has to stop the test, since the loop indexes both lists.
    ASSERT_EQ(expected.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        auto ours = sample_hash(files[i]);
        ASSERT_TRUE(ours) << ours.error();
        EXPECT_EQ(expected[i].size(), 64u);
        EXPECT_EQ(*ours, expected[i]) << files[i];
    }
    auto missing = sample_hash(dir.path() / "none");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Datei oder Verzeichnis nicht gefunden");
}

TEST(SampleHash, MatchesAServerIdentityBySizeSecondAndSample) {
    lumarko::testing::TempFolder dir{"lumarko-sample"};
    const fs::path file = write_pattern(dir.path() / "v.mp4", 200000);
    timespec times[2] = {{1700000000, 250000000}, {1700000000, 250000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    // The source path differs from the local one as well, and the match must still hold.
    worker::Identity id{"/srv/v.mp4", 200000, 1700000000999000000ULL, 1700000000, *sample_hash(file)};
    EXPECT_TRUE(matches_server_identity(file, id));  // only the sub-second differs

    worker::Identity other = id;
    other.size = 200001;
    EXPECT_FALSE(matches_server_identity(file, other));
    other = id;
    other.mtimeSec = 1700000001;
    EXPECT_FALSE(matches_server_identity(file, other));
    // A file that cannot be found is no match.
    EXPECT_FALSE(matches_server_identity(dir.path() / "none", id));

    std::ifstream in(file, std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    in.close();
    // Offset 10 lies in the first window, and XOR with a non-zero value always changes the byte.
    bytes[10] = static_cast<char>(bytes[10] ^ 0x5a);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    // Rewriting changed the time. With it restored and the size unchanged, only the sample can
    // tell the files apart.
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    EXPECT_FALSE(matches_server_identity(file, id));
}

}  // namespace
}  // namespace lumarko
