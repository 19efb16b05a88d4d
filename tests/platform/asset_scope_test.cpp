// The asset scope: a linked home folder or mount root holds what its link leads to, while
// ".." and links that lead out of every root are refused.
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/asset_scope.h"

namespace lumarko::platform {
namespace {

namespace fs = std::filesystem;

// A temporary folder whose HOME is a link to "real-home"; "mnt" links to "disk".
class LinkedRoots : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "lumarko-scope-XXXXXX").string();
        base = fs::canonical(mkdtemp(tmpl.data()));
        for (const char* dir : {"real-home/Bilder", "real-home-2", "disk/Filme", "outside"}) fs::create_directories(base / dir);
        for (const char* file : {"real-home/Bilder/a.jpg", "real-home-2/b.jpg", "disk/Filme/v.mp4", "outside/geheim.jpg"})
            std::ofstream(base / file) << "x";
        fs::create_directory_symlink(base / "real-home", base / "home");
        fs::create_directory_symlink(base / "disk", base / "mnt");
        fs::create_symlink(base / "outside/geheim.jpg", base / "real-home/Bilder/link.jpg");
        if (const char* h = std::getenv("HOME")) saved_home = h;
        ::setenv("HOME", (base / "home").c_str(), 1);
    }
    void TearDown() override {
        if (saved_home) ::setenv("HOME", saved_home->c_str(), 1);
        else ::unsetenv("HOME");
        fs::remove_all(base);
    }
    // As the media server resolves a request: links and ".." followed, the file need not exist.
    static fs::path resolved(const fs::path& p) { return fs::weakly_canonical(p); }

    fs::path base;
    std::optional<std::string> saved_home;
};

TEST_F(LinkedRoots, HomeComesFirstAndTheMountRootsFollow) {
    auto roots = asset_scope_roots();
    ASSERT_FALSE(roots.empty());
    EXPECT_EQ(roots.front(), base / "home");
    EXPECT_EQ(std::vector<fs::path>(roots.begin() + 1, roots.end()), mount_roots());
    EXPECT_EQ(mount_roots().front(), fs::path("/mnt"));
}

TEST_F(LinkedRoots, LinkedRootsHoldTheirTargetsAndNothingElse) {
    const std::vector<fs::path> roots = {base / "home", base / "mnt", base / "missing"};
    struct Case {
        fs::path request;
        bool inside;
    } cases[] = {
        {base / "home/Bilder/a.jpg", true},
        {base / "real-home/Bilder/a.jpg", true},  // the target of the linked home itself
        {base / "mnt/Filme/v.mp4", true},         // a linked mount root, as a linked /mnt would be
        {base / "home/Bilder/neu.jpg", true},     // not there yet: still inside
        {base / "missing/x.mp4", true},           // below a root that does not exist yet
        {base / "home/Bilder/../../outside/geheim.jpg", false},
        {base / "home/Bilder/link.jpg", false},   // a link that leads out of every root
        {base / "real-home-2/b.jpg", false},      // a name that merely starts like a root
        {base / "disk/../outside/geheim.jpg", false},
        {"/", false},
    };
    for (const auto& c : cases) EXPECT_EQ(in_asset_scope(resolved(c.request), roots), c.inside) << c.request;
}

TEST_F(LinkedRoots, RootsThemselvesCountOnlyWhenIncluded) {
    const std::vector<fs::path> roots = {base / "home/", base / "mnt"};
    for (const auto& root : {base / "home", base / "mnt"}) {
        EXPECT_TRUE(in_asset_scope(resolved(root), roots, ScopeRoots::included)) << root;
        EXPECT_FALSE(in_asset_scope(resolved(root), roots, ScopeRoots::excluded)) << root;
    }
    EXPECT_TRUE(in_asset_scope(resolved(base / "home/Bilder"), roots, ScopeRoots::excluded));
    EXPECT_FALSE(in_asset_scope(resolved(base / "home/Bilder"), {}, ScopeRoots::included));
}

}  // namespace
}  // namespace lumarko::platform
