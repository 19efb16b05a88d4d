// The cache folders and names, thumbnail versions, fingerprints, attempt rules, the PSD target
// and the deletion of an asset's cached files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>

#include "catalogue/catalogue.h"
#include "catalogue/internal.h"
#include "support/pictures.h"
#include "import/import.h"

namespace lumarko {
namespace {

using testing::TempDir;

// Checks where cached pictures are stored, when a thumbnail is due and which files may be deleted,
// against a real catalogue in a temporary folder. The fixture lays out the catalogue file, cache
// root and backups, migrates the database and opens a connection, and its insert helper gives
// tests asset rows to work on. Tests then create files on disk and compare the paths, fingerprints
// and decisions returned for them. The folder is declared first, so it is removed only after the
// connection has been destroyed.
struct CacheFixture {
    TempDir dir;
    CatalogPaths paths;
    CatalogConnection db;
    CacheFixture() {
        paths.catalog_file = dir / "catalog.sqlite3";
        paths.cache_root = dir / "catalog-caches";
        paths.backups = dir / "backups";
        // Migration comes before the connection that the tests keep. Setup failures abort because
        // a fatal gtest assertion cannot be used in a constructor.
        if (!open_and_migrate_catalog(paths.catalog_file)) std::abort();
        auto c = open_catalog_connection(paths.catalog_file);
        if (!c) std::abort();
        db = std::move(*c);
        // A migrated catalogue has a cache id of its own; these tests start without one.
        if (!set_catalog_meta(db, "cache_id", std::nullopt)) std::abort();
    }
    // A value for trash makes the row count as trashed. modified_at is only the row's value and
    // does not touch the file's own time.
    std::int64_t add_asset(const std::string& path, std::optional<std::string> uuid, std::int64_t modified_at = 1700000000,
                           std::optional<std::string> thumb = {}, std::optional<std::string> trash = {}) {
        auto r = db.execute(
            "INSERT INTO assets (asset_uuid, path, filename, extension, file_size, modified_at, imported_at, thumb_path, "
            "trash_original_path) VALUES (?1, ?2, 'f', 'x', 1, ?3, 0, ?4, ?5)",
            sql_params(uuid, path, modified_at, thumb, trash));
        if (!r) std::abort();
        // The id is read back by path, so a test must give each asset a path of its own.
        return *db.query_int("SELECT id FROM assets WHERE path=?1", sql_params(path));
    }
};

TEST(CacheDirs, FolderIsTheSafeCacheIdOrMain) {
    CacheFixture f;
    auto dirs = ensure_catalog_cache_dirs(f.paths, f.db);
    ASSERT_TRUE(dirs) << dirs.error();
    EXPECT_EQ(dirs->first, f.paths.cache_root / "main" / "thumbnails");
    EXPECT_EQ(dirs->second, f.paths.cache_root / "main" / "previews");
    EXPECT_TRUE(std::filesystem::is_directory(dirs->first));
    EXPECT_TRUE(std::filesystem::is_directory(dirs->second));

    for (auto [id, folder] : {std::pair{"catalog-1f2e", "catalog-1f2e"}, {"../../etc", "etc"}, {"???", "Katalog"}}) {
        ASSERT_TRUE(set_catalog_meta(f.db, "cache_id", std::string_view(id)));
        auto d = ensure_catalog_cache_dirs(f.paths, f.db);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->first, f.paths.cache_root / folder / "thumbnails") << id;
    }
}

TEST(CacheDirs, ViewerPreviewNameUsesUuidOrId) {
    CacheFixture f;
    auto a = f.add_asset("/p/a.jpg", "0b5c8f64-8d4e-4a3c-9a45-0d6c6b2d1a11", 1234);
    auto b = f.add_asset("/p/b.jpg", "", 99);
    auto c = f.add_asset("/p/c.jpg", "../../evil", 7);
    auto prev = f.paths.cache_root / "main" / "previews";
    EXPECT_EQ(*viewer_preview_path(f.db, f.paths, a), prev / "0b5c8f64-8d4e-4a3c-9a45-0d6c6b2d1a11-1234.jpg");
    EXPECT_EQ(*viewer_preview_path(f.db, f.paths, b), prev / (std::to_string(b) + "-99.jpg"));
    // An identity that is no plain file name never leads out of the folder.
    EXPECT_EQ(*viewer_preview_path(f.db, f.paths, c), prev / (std::to_string(c) + "-7.jpg"));
    auto missing = viewer_preview_path(f.db, f.paths, 4242);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Query returned no rows");
}

TEST(ThumbnailVersion, ByKindOfMedia) {
    // The extension decides, without regard to case, and one that is not known gets 2. The near
    // misses matter: ".heics" is not ".heic", and "/a/png" is a name without an extension, so it
    // is not taken for a PNG.
    struct Case {
        const char* path;
        std::uint32_t version;
    } cases[] = {{"/a/song.MP3", 5}, {"/a/clip.mov", 4}, {"/a/IMG.HEIC", 8}, {"/a/x.heif", 8}, {"/a/x.heics", 2}, {"/a/doc.AF", 6},
                 {"/a/photo.jpg", 2}, {"/a/x.JPEG", 2},  {"/a/noext", 2},   {"/a/x.aff", 2},  {"/a/x.pct", 2},
                 // Formats that may carry alpha.
                 {"/a/x.psd", 3},     {"/a/logo.PNG", 3}, {"/a/x.webp", 3},  {"/a/x.gif", 3},  {"/a/x.tif", 3},
                 {"/a/x.tiff", 3},    {"/a/x.bmp", 3},   {"/a/png", 2},
                 // Decoded through libheif, turned by its own rotation and mirror.
                 {"/a/x.avif", 9},    {"/a/IMG.AVIF", 9}};
    for (const Case& c : cases) EXPECT_EQ(thumbnail_version_for_path(c.path), c.version) << c.path;
}

TEST(Fingerprint, PartsFollowTheFileAndTheTools) {
    TempDir dir;
    auto jpg = dir / "a.jpg";
    testing::write_bytes(jpg, "12345");
    struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, jpg.c_str(), times, 0), 0);
    // Five bytes give 5, 1700000000 s and 123456789 ns join to 1700000000123456789, and the last
    // part is the thumbnail version of a .jpg, 2.
    EXPECT_EQ(thumbnail_fingerprint(jpg), "attempt-v1:" + jpg.string() + ":5:1700000000123456789:2");

    // With no tools reachable the media files carry "None" parts.
    auto video = dir / "v.mp4";
    testing::write_bytes(video, "x");
    const char* old_path = std::getenv("PATH");
    std::string saved = old_path ? old_path : "";
    setenv("PATH", "/nonexistent", 1);
    auto fp = thumbnail_fingerprint(video);
    // PATH is restored before the assertions, since a failed ASSERT leaves the test at once and
    // later tests would run without tools.
    setenv("PATH", saved.c_str(), 1);
    ASSERT_TRUE(fp);
    EXPECT_TRUE(fp->ends_with(":4:None:0:None:0")) << *fp;

    auto with_tools = thumbnail_fingerprint(video);
    ASSERT_TRUE(with_tools);
    // This half needs a media tool on the restored PATH. Its part turns from None to Some, so
    // installing a tool changes the fingerprint and old failures no longer match.
    EXPECT_NE(with_tools->find(":Some(\""), std::string::npos) << *with_tools;

    // Large JPEGs carry the reduced-decoding marker from one pixel above 32 MP.
    testing::write_bytes(dir / "at.jpg", testing::jpeg_header_only(8000, 4000));
    // 8000 × 4000 is exactly 32,000,000 pixels and stays unmarked; 4001 rows give 32,008,000 and
    // get the marker. A header is enough here, as no pixel data is needed to learn the size.
    testing::write_bytes(dir / "above.jpg", testing::jpeg_header_only(8000, 4001));
    EXPECT_FALSE(thumbnail_fingerprint(dir / "at.jpg")->ends_with(":jpeg-reduced-idct-v1"));
    EXPECT_TRUE(thumbnail_fingerprint(dir / "above.jpg")->ends_with(":jpeg-reduced-idct-v1"));

    // A modification time before 1970 yields no fingerprint, the same answer as for a file that is
    // not there.
    struct timespec old[2] = {{0, UTIME_OMIT}, {-10, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, jpg.c_str(), old, 0), 0);
    EXPECT_EQ(thumbnail_fingerprint(jpg), std::nullopt);
    EXPECT_EQ(thumbnail_fingerprint(dir / "missing.jpg"), std::nullopt);
}

TEST(AttemptDue, RecordedFailuresStopAttemptsUntilTheFileChanges) {
    CacheFixture f;
    auto file = f.dir / "a.jpg";
    testing::write_bytes(file, "not really a jpeg");
    auto id = f.add_asset(file.string(), "u1");
    EXPECT_TRUE(thumbnail_attempt_due(f.db, id, file));

    // The fingerprint is taken at the moment of the call, so the row matches the file as it then
    // is. A failed ASSERT leaves only this lambda, not the test.
    auto record = [&](const std::string& error, std::optional<std::string> kind) {
        ASSERT_TRUE(f.db.execute(
            "INSERT OR REPLACE INTO thumbnail_failures (asset_id, fingerprint, error, kind) VALUES (?1, ?2, ?3, ?4)",
            sql_params(id, *thumbnail_fingerprint(file), error, kind)));
    };
    // The kind decides, whatever the text says; rows of earlier versions carry none.
    struct Case {
        std::string error;
        std::optional<std::string> kind;
        bool due;
    };
    // Only "lasting" and "no_album_cover" hold an attempt back. No kind, "storage" and an unknown
    // kind all lead to another try, so an unfamiliar row cannot block a file for good.
    const Case cases[] = {
        {"kaputt", "lasting", false},
        {"The image format Avif is not supported", "lasting", false},
        {"Kein eingebettetes Albumcover vorhanden", "no_album_cover", false},
        {"kaputt", std::nullopt, true},
        {"Format error decoding Jpeg: bad marker", std::nullopt, true},
        {"kaputt", "storage", true},
        {"kaputt", "a kind of a later version", true},
    };
    for (const Case& c : cases) {
        record(c.error, c.kind);
        EXPECT_EQ(thumbnail_attempt_due(f.db, id, file), c.due) << c.error << " / " << c.kind.value_or("none");
    }

    record("kaputt", "lasting");
    // The size goes from 17 to 27 bytes, so the fingerprint differs even if the file system's
    // clock did not move on between the two writes.
    testing::write_bytes(file, "changed content, other size");
    EXPECT_TRUE(thumbnail_attempt_due(f.db, id, file));

    testing::write_bytes(f.dir / ".hidden.jpg", "x");
    testing::write_bytes(f.dir / "empty.jpg", "");
    // Hidden files, empty files and folders are refused for what they are; the recorded failure
    // belongs to another fingerprint and plays no part.
    EXPECT_FALSE(thumbnail_attempt_due(f.db, id, f.dir / ".hidden.jpg"));
    EXPECT_FALSE(thumbnail_attempt_due(f.db, id, f.dir / "empty.jpg"));
    EXPECT_FALSE(thumbnail_attempt_due(f.db, id, f.dir.path()));
}

TEST(ThumbnailTarget, OnlyCataloguedPsdFilesWithSomethingMissing) {
    CacheFixture f;
    auto psd = f.dir / "Scan.PSD";
    testing::write_bytes(psd, "8BPS");
    auto id = f.add_asset(psd.string(), std::nullopt);
    // The outer result reports a failed lookup, the inner optional whether there is work. The
    // asset was added without a uuid, and this call stores one, which the thumbnail name is then
    // built from.
    auto job = thumbnail_target_for_path(f.db, f.paths, psd);
    ASSERT_TRUE(job) << job.error();
    ASSERT_TRUE(*job);
    auto uuid = f.db.query_row("SELECT asset_uuid FROM assets WHERE id=?1", sql_params(id),
                               [](const Row& r) { return r.text(0); });
    ASSERT_TRUE(uuid);
    EXPECT_TRUE(is_uuid_text(*uuid));
    EXPECT_EQ((*job)->asset_id, id);
    EXPECT_EQ((*job)->thumb_path, (f.paths.cache_root / "main" / "thumbnails" / (*uuid + ".jpg")).string());
    EXPECT_FALSE((*job)->is_new);

    // Thumbnail and preview both present: nothing to do.
    auto thumb = std::filesystem::path((*job)->thumb_path);
    testing::write_bytes(thumb, "jpg");
    ASSERT_TRUE(f.db.execute("UPDATE assets SET thumb_path=?1 WHERE id=?2", sql_params(thumb.string(), id)));
    testing::write_bytes(*viewer_preview_path(f.db, f.paths, id), "jpg");
    EXPECT_FALSE(*thumbnail_target_for_path(f.db, f.paths, psd));

    auto trashed = f.dir / "old.psd";
    f.add_asset(trashed.string(), "u2", 1, std::nullopt, std::string("/x/old.psd"));
    EXPECT_FALSE(*thumbnail_target_for_path(f.db, f.paths, trashed));
    EXPECT_FALSE(*thumbnail_target_for_path(f.db, f.paths, f.dir / "unknown.psd"));
    f.add_asset((f.dir / "a.jpg").string(), "u3");
    EXPECT_FALSE(*thumbnail_target_for_path(f.db, f.paths, f.dir / "a.jpg"));
}

TEST(DeleteCacheFiles, RemovesTheAssetsFilesOnlyAndOnlyInsideTheCaches) {
    CacheFixture f;
    auto dirs = *ensure_catalog_cache_dirs(f.paths, f.db);
    auto [thumbs, previews] = dirs;
    // "421-100.jpg" begins with the digits of asset 42 but not with "42-"; it shows that the dash
    // belongs to the match.
    for (const char* name : {"42-100.jpg", "42-200.jpg", "421-100.jpg", "u9-5.jpg"})
        testing::write_bytes(previews / name, "p");
    testing::write_bytes(thumbs / "u9.jpg", "t");
    auto other_catalog = f.paths.cache_root / "catalog-x" / "thumbnails";
    std::filesystem::create_directories(other_catalog);
    testing::write_bytes(other_catalog / "old.jpg", "t");
    auto outside = f.dir / "precious.jpg";
    testing::write_bytes(outside, "keep me");

    delete_asset_cache_files(thumbs, previews, 42, "", outside);
    EXPECT_FALSE(std::filesystem::exists(previews / "42-100.jpg"));
    EXPECT_FALSE(std::filesystem::exists(previews / "42-200.jpg"));
    EXPECT_TRUE(std::filesystem::exists(previews / "421-100.jpg"));
    EXPECT_TRUE(std::filesystem::exists(outside));

    // The recorded thumbnail may lie in another catalogue's folder under the same cache root; it
    // is removed along with the files named after the uuid.
    delete_asset_cache_files(thumbs, previews, 9, "u9", other_catalog / "old.jpg");
    EXPECT_FALSE(std::filesystem::exists(thumbs / "u9.jpg"));
    EXPECT_FALSE(std::filesystem::exists(previews / "u9-5.jpg"));
    EXPECT_FALSE(std::filesystem::exists(other_catalog / "old.jpg"));

    // A path that only looks like a cache folder from the outside is refused.
    auto sneaky = f.dir / "sub" / "thumbnails";
    std::filesystem::create_directories(sneaky);
    testing::write_bytes(sneaky / "x.jpg", "keep");
    EXPECT_FALSE(is_cache_file_path(f.paths.cache_root, sneaky / "x.jpg"));
    // Three steps up from catalog-caches/main/thumbnails reach the temporary folder, so this is
    // the same file as above; the dots must be resolved before the path is judged.
    EXPECT_FALSE(is_cache_file_path(f.paths.cache_root, thumbs / ".." / ".." / ".." / "sub" / "thumbnails" / "x.jpg"));
    delete_asset_cache_files(thumbs, previews, 1, "", sneaky / "x.jpg");
    EXPECT_TRUE(std::filesystem::exists(sneaky / "x.jpg"));
    EXPECT_TRUE(is_cache_file_path(f.paths.cache_root, f.dir / "previews" / "y.jpg"));  // the data folder's own
    EXPECT_FALSE(is_cache_file_path(f.paths.cache_root, thumbs / "u9.png"));
    EXPECT_FALSE(is_cache_file_path(f.paths.cache_root, f.paths.cache_root / "main" / "x.jpg"));
    EXPECT_FALSE(is_cache_file_path(f.paths.cache_root, std::filesystem::path("relative/thumbnails/x.jpg")));
    // The link lies in a cache folder but points outside it, so it is judged by its target, and
    // the target survives the deletion.
    std::filesystem::create_symlink(outside, thumbs / "link.jpg");
    EXPECT_FALSE(is_cache_file_path(f.paths.cache_root, thumbs / "link.jpg"));
    delete_asset_cache_files(thumbs, previews, 1, "", thumbs / "link.jpg");
    EXPECT_TRUE(std::filesystem::exists(outside));
}

}  // namespace
}  // namespace lumarko
