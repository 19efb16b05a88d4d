// Extensions, media kinds, ignored names and the small helpers.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sql/sqlite.h"
#include "import/import.h"
#include "media_tools/media_tools.h"
#include "thumbnails/thumbnails.h"

using namespace lumarko;

// Fixes the answers of the small path, name and text helpers that the import relies on, including
// their edge cases. Nearly all are plain calls with literal inputs that share no state and can run
// in any order. Only the check of rebased files touches the disk, in a folder that it makes and
// removes itself.
TEST(ImportPaths, LikeEscapingKeepsItsOwnBackslashes) {
    EXPECT_EQ(escape_like_chars("100%_a\\b"), "100\\%\\_a\\\\b");
}

TEST(ImportPaths, ExtensionsFollowTheFinalName) {
    EXPECT_EQ(path_extension("/a/b.JPG"), "JPG");
    EXPECT_EQ(path_extension("/a/b.tar.gz"), "gz");
    // A leading dot belongs to the name and starts no extension. A trailing dot does give one,
    // though an empty one, which differs from having none.
    EXPECT_EQ(path_extension("/a/.mp3"), std::nullopt);
    EXPECT_EQ(path_extension("/a/name."), "");
    EXPECT_EQ(path_extension("/a/noext"), std::nullopt);
    // Only the final name is searched, so the dot in the folder a.d does not count.
    EXPECT_EQ(path_extension("/a.d/noext"), std::nullopt);
    EXPECT_EQ(path_final_name("/a/b/"), "b");
    EXPECT_EQ(path_final_name("/"), std::nullopt);
}

TEST(ImportPaths, MediaKindsByLowerCaseExtension) {
    EXPECT_TRUE(is_audio_extension(".MP3"));
    // Leading dots are dropped, even two of them, but a trailing space is not trimmed and makes
    // the extension unknown.
    EXPECT_TRUE(is_audio_extension("..flac"));
    EXPECT_FALSE(is_audio_extension("mp3 "));
    EXPECT_TRUE(is_audio_path("song.MP3"));
    EXPECT_FALSE(is_audio_path(".mp3"));
    EXPECT_TRUE(is_video_path("clip.M2TS"));
    EXPECT_FALSE(is_video_path("clip.ts"));
    EXPECT_FALSE(is_video_path("clip"));
    EXPECT_TRUE(is_psd_path("a.Psd"));
    EXPECT_TRUE(is_supported_media_extension("JPEG"));
    EXPECT_TRUE(is_supported_media_extension("af"));
    // Unlike the audio check, this one does not drop a leading dot, so callers must pass the bare
    // extension.
    EXPECT_FALSE(is_supported_media_extension(".jpg"));
    EXPECT_FALSE(is_supported_media_extension("txt"));
    int count = 0;
    for (auto e : {"jpg", "jpeg", "png", "webp", "tif", "tiff", "bmp", "gif", "heic", "heif", "avif", "pict", "pct",
                   "psd", "af", "mp3", "m4a", "aac", "wav", "aif", "aiff", "flac", "ogg", "opus", "wma", "alac",
                   "sd2", "mp4", "m4v", "mov", "avi", "mkv", "webm", "mpg", "mpeg", "mts", "m2ts"})
        count += is_supported_media_extension(e);
    EXPECT_EQ(count, 37);
}

TEST(ImportPaths, IgnoredNamesBelowTheRoot) {
    struct Case { std::string path; bool ignored; } cases[] = {
        {"C:/R/._IMG_1.jpg", true}, {"C:/R/.hidden", true}, {"C:/R/__MACOSX/a.jpg", true},
        {"C:/R/a/.Trashes/b.jpg", true}, {"C:/R/._x/a.jpg", true}, {"C:/R/__macosx/a.jpg", false},
        {"C:/R/Trashes/a.jpg", false}, {"D:/x/__MACOSX/a.jpg", false}, {"D:/x/.b.jpg", true},
        {"C:/R/a/.Spotlight-V100/b.jpg", true}, {"C:/R/a.jpg", false},
        // "\" is part of a name, not a separator.
        {"C:/R/a\\.Trashes\\b.jpg", false}, {"C:\\R\\__MACOSX\\b.jpg", false},
    };
    // A path outside the root is judged by its final name alone: D:/x/.b.jpg is ignored, while the
    // __MACOSX folder in D:/x/__MACOSX/a.jpg is not looked at.
    for (const auto& c : cases) EXPECT_EQ(is_ignored_import_path(c.path, "C:/R"), c.ignored) << c.path;
    // The root's own components are never examined.
    EXPECT_FALSE(is_ignored_import_path("/m/__MACOSX/R/a.jpg", "/m/__MACOSX/R"));
    // Nothing lies below the root here, so its final name is judged after all, and .R is hidden.
    EXPECT_TRUE(is_ignored_import_path("/m/.R", "/m/.R"));
}

TEST(ImportPaths, SmallHelpers) {
    const std::uint8_t five[] = {1, 0, 1, 1, 1};
    const std::uint8_t zeros[] = {0, 0, 0, 0};
    // Four bits make a digit, highest bit first: 1011 gives b, and the remaining 1 is filled up on
    // the right to 1000, which gives 8.
    EXPECT_EQ(bits_to_hex(five), "b8");
    EXPECT_EQ(bits_to_hex(zeros), "0");
    EXPECT_EQ(bits_to_hex({}), "");

    EXPECT_TRUE(is_missing_cover_error("a.flac", PreviewFailure::no_album_cover));
    // Both the name and the reason count: only an audio file that failed for want of a cover
    // qualifies.
    EXPECT_FALSE(is_missing_cover_error("a.flac", PreviewFailure::lasting));
    EXPECT_FALSE(is_missing_cover_error("a.flac", PreviewFailure::cancelled));
    EXPECT_FALSE(is_missing_cover_error("a.jpg", PreviewFailure::no_album_cover));

    EXPECT_EQ(mp4_conversion_error(true, "x"), std::nullopt);
    // Output that is not recognised gives the general message and is not quoted in it, so the
    // stray FF byte cannot reach the text.
    EXPECT_EQ(mp4_conversion_error(false, "  kaputt\xff\n"), "MP4-Konvertierung fehlgeschlagen: FFmpeg konnte die Datei nicht verarbeiten");
    EXPECT_EQ(mp4_conversion_error(false, "/v/.tmpX1.mp4: No space left on device\n"),
              "MP4-Konvertierung fehlgeschlagen: Auf dem Gerät ist kein Speicherplatz mehr verfügbar");
}

TEST(ImportPaths, RebasedFileExistence) {
    // The process id keeps test runs at the same time out of each other's folder.
    auto dir = std::filesystem::temp_directory_path() / ("lk_rebase_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "sub");
    std::ofstream(dir / "a.jpg") << "x";
    std::string d = dir.string();
    // 4 is the length of "/old". The rest, "/a.jpg", is put behind the new folder, and one file
    // found there is enough although zz.jpg is missing.
    EXPECT_TRUE(any_rebased_file_exists({"/old/zz.jpg", "/old/a.jpg"}, 4, d));
    EXPECT_FALSE(any_rebased_file_exists({"/old/sub"}, 4, d));  // a folder does not count
    EXPECT_FALSE(any_rebased_file_exists({}, 4, d));
    std::filesystem::remove_all(dir);
}

TEST(ImportPaths, Utf8Checks) {
    EXPECT_TRUE(is_valid_utf8("Caf\xC3\xA9"));
    EXPECT_FALSE(is_valid_utf8("Caf\xE9"));
    EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // a surrogate
    // The literal is split because a hex escape takes in every hex digit that follows, and "b" is
    // one. The broken byte becomes U+FFFD, the three bytes EF BF BD.
    EXPECT_EQ(utf8_lossy("a\xE9" "b"), "a\xEF\xBF\xBD" "b");
}
