// The path key: what a Linux path text is normalised to, and the one containment rule every
// check (catalogue, locks, scope, watch, walk) relies on.
#include <gtest/gtest.h>

#include "base/path_key.h"

using lumarko::PathKey;

TEST(PathKey, NormalisesOnlyWhatNamesTheSameLinuxPath) {
    struct Case { std::string in, key; } cases[] = {
        {"", ""}, {"/", "/"}, {"//", "/"}, {"///a//b/", "/a/b"}, {"/home/u/Bilder/", "/home/u/Bilder"},
        {"/a/./b/.", "/a/b"}, {"/a/b/../c", "/a/c"}, {"/a/..", "/"}, {"/../../etc", "/etc"},
        {"a/../..", ".."}, {".", ""}, {"a/b/", "a/b"},
        // Names are kept byte for byte: dots inside a name, blanks, case.
        {"/a/..b/c.", "/a/..b/c."}, {"/A/ b", "/A/ b"},
        // "\" is a name character on Linux: kept, never a separator.
        {"\\", "\\"}, {"/F/a\\", "/F/a\\"}, {"/F/x\\..\\..\\y.jpg", "/F/x\\..\\..\\y.jpg"},
        {"..", ".."}, {"./a", "a"}, {"a/.", "a"}, {"/.hidden/.../b", "/.hidden/.../b"}, {"/a/b/..", "/a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PathKey(c.in).text(), c.key) << c.in;
        // A text given away is read by the same rule; a text taken as its own key stays as it is,
        // and every key but a relative one that climbs ("..") is taken so.
        EXPECT_EQ(PathKey::of_text(std::string(c.in)).text(), c.key) << c.in;
        if (PathKey::is_key(c.in)) EXPECT_EQ(c.in, c.key);
        EXPECT_EQ(PathKey::is_key(c.key), !c.key.starts_with("..")) << c.key;
    }
}

TEST(PathKey, ContainmentIsByWholeNames) {
    struct Case { std::string path, folder; bool within; } cases[] = {
        {"/F", "/F", true},
        {"/F/", "/F", true},
        {"/F/a.jpg", "/F", true},
        {"/F/a/b.jpg", "/F/", true},
        {"/F2/a.jpg", "/F", false},
        {"/F-alt/a.jpg", "/F", false},
        {"/f/a.jpg", "/F", false},
        {"/F", "/F/a", false},
        // The root holds every absolute path, itself included, and nothing relative.
        {"/", "/", true},
        {"/home/a.jpg", "/", true},
        {"//nas/a", "/", true},
        {"rel/a.jpg", "/", false},
        // ".." cannot lead out of a folder or make an outside path look inside.
        {"/F/../etc/passwd", "/F", false},
        {"/G/../F/a.jpg", "/F", true},
        {"/F/a.jpg", "/F/sub/..", true},
        {"/F/x\\..\\..\\etc\\passwd", "/F", true},
        {"/F\\a.jpg", "/F", false},
        // The empty key holds only itself.
        {"", "", true},
        {"/home/a.jpg", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PathKey(c.path).is_within(PathKey(c.folder)), c.within) << c.path << " in " << c.folder;
}

TEST(PathKey, FileSystemPathsGiveTheSameKey) { EXPECT_EQ(PathKey::of("/F//b/").text(), "/F/b"); }
