// The pruned walk: hidden and platform names, excluded folders, links and file kinds.
#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "import/import.h"
#include "import/walk.h"
#include "support/import_fixtures.h"

using namespace lumarko;

namespace {

// An output stream does not create missing folders, so they are made first. Every file gets the
// same content, which leaves the name as the only thing that tells media from other files.
void walk_touch(const std::filesystem::path& p) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << "x";
}

// Cuts off the root and the one separator after it, so root must not end in a slash. Sorting is
// needed because directory order is unspecified; in byte order "_" comes before the lower-case
// letters.
std::vector<std::string> relative_sorted(const std::vector<std::string>& paths, const std::string& root) {
    std::vector<std::string> out;
    for (const auto& p : paths) out.push_back(p.substr(root.size() + 1));
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(ImportWalk, KeepsMediaAndPrunesHiddenExcludedAndLinks) {
    testfx::TempDir dir;
    auto F = dir.path() / "F";
    // "__MACOSX" and "__macosx" must be two folders, which needs a case-sensitive file system.
    // Only the upper-case spelling is pruned.
    for (auto rel : {"a.jpg", "b.PNG", "sub/d.jpg", "notes.txt", ".x.jpg", "__MACOSX/c.jpg", "sub/._e.jpg",
                     ".git/f.jpg", "sub/.Trashes/g.jpg", "skip/h.jpg", "deep/1/2/3/i.mp3", "noext", "__macosx/j.mov"})
        walk_touch(F / rel);
    walk_touch(dir.path() / "outside" / "k.jpg");
    // The target holds a real media file, so following either link would add an entry to the
    // result.
    std::filesystem::create_directory_symlink(dir.path() / "outside", F / "linkdir");
    std::filesystem::create_symlink(dir.path() / "outside" / "k.jpg", F / "link.jpg");

    std::atomic<bool> cancel{false};
    std::vector<std::size_t> counts;
    auto found = walk_media_files(F.string(), {PathKey::of(F / "skip").text()}, cancel,
                                  [&](std::size_t n) { counts.push_back(n); });
    EXPECT_EQ(relative_sorted(found, F.string()),
              (std::vector<std::string>{"__macosx/j.mov", "a.jpg", "b.PNG", "deep/1/2/3/i.mp3", "sub/d.jpg"}));
    // The callback receives the running total once for each file kept, not for files passed over.
    EXPECT_EQ(counts, (std::vector<std::size_t>{1, 2, 3, 4, 5}));

    auto subs = relative_sorted(*list_direct_subfolders(F.string(), {PathKey::of(F / "skip").text()}),
                                F.string());
    // Ignored names are registered here; links and excluded folders are not.
    EXPECT_EQ(subs, (std::vector<std::string>{".git", "__MACOSX", "__macosx", "deep", "sub"}));
}

TEST(ImportWalk, RootThatIsHiddenExcludedOrMissingYieldsNothing) {
    testfx::TempDir dir;
    walk_touch(dir.path() / ".hidden" / "a.jpg");
    walk_touch(dir.path() / "ex" / "a.jpg");
    std::atomic<bool> cancel{false};
    // The hidden-name rule applies to the starting folder too, not just to what lies below it.
    EXPECT_TRUE(walk_media_files((dir.path() / ".hidden").string(), {}, cancel, nullptr).empty());
    // The excluded folder is the parent of the starting folder, so an exclusion covers everything
    // beneath it.
    EXPECT_TRUE(walk_media_files((dir.path() / "ex").string(), {dir.path().string()}, cancel, nullptr).empty());
    EXPECT_TRUE(walk_media_files((dir.path() / "fehlt").string(), {}, cancel, nullptr).empty());
    // A folder that cannot be listed gives nullopt, which keeps it apart from a folder without
    // subfolders.
    EXPECT_EQ(list_direct_subfolders((dir.path() / "fehlt").string(), {}), std::nullopt);
}

TEST(ImportWalk, CancelEndsTheWalk) {
    testfx::TempDir dir;
    // Spreads the files over d0 to d4, ten in each.
    for (int i = 0; i < 50; ++i) walk_touch(dir.path() / ("d" + std::to_string(i % 5)) / (std::to_string(i) + ".jpg"));
    std::atomic<bool> cancel{false};
    auto found = walk_media_files(dir.path().string(), {}, cancel, [&](std::size_t n) {
        if (n == 3) cancel = true;
    });
    // With ten files per folder, stopping at exactly three shows that the flag is checked between
    // files and not only between folders.
    EXPECT_EQ(found.size(), 3u);
}
