// refresh_asset_preview and thumbnail_data end to end: renders, cache clean-up and rows.
#include <gtest/gtest.h>

#include "support/catalogue_world.h"

namespace lumarko {
namespace {

namespace fs = std::filesystem;
using testing::CatalogueWorld;

// The thumbnail columns of one assets row. row_of turns NULL into 0 or an empty string, so a test
// cannot tell an unset column from one that holds those values.
struct ThumbRow {
    std::int64_t width, height, version;
    std::string thumb;
};

// The row for the id must exist, because the query result and each column are dereferenced without
// a check. COALESCE gives every column a value, so those reads never meet a NULL.
ThumbRow row_of(CatalogueWorld& w, std::int64_t id) {
    auto c = w.db();
    return *c.query_row("SELECT COALESCE(width,0), COALESCE(height,0), COALESCE(thumbnail_version,0), COALESCE(thumb_path,'') "
                        "FROM assets WHERE id=?1",
                        sql_params(id), [](const lumarko::Row& r) -> SqlResult<ThumbRow> {
                            return ThumbRow{*r.integer(0), *r.integer(1), *r.integer(2), *r.text(3)};
                        });
}

// Walks the folder with its subfolders and compares just the last path component, so a left-over
// directory counts as well as a file. The folder must exist, since the iterator throws on a
// missing one.
bool holds_prefix(const fs::path& folder, const std::string& prefix) {
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.path().filename().string().starts_with(prefix)) return true;
    return false;
}

TEST(ThumbnailRefresh, VideoGetsABrightFrameAndItsOwnSize) {
    CatalogueWorld w;
    auto clip = w.home / "clip.mp4";
    ASSERT_TRUE(testing::make_dark_then_bright_clip(clip));
    // The empty second argument leaves the row without an asset_uuid, so the refresh has to supply
    // one before it can name the thumbnail after it.
    auto id = w.add(clip, "");
    auto r = w.h.call("refresh_asset_preview", {{"id", id}});
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_TRUE(r.reply.is_null());

    auto pic = testing::picture_of_url(w.h.call("thumbnail_data", {{"id", id}}));
    // The picture is scaled to 640 wide and the height follows: 1080 × 640 / 1920 = 360. The row
    // below keeps the size of the clip itself, 1920 × 1080, not that of the thumbnail.
    EXPECT_EQ(pic.width(), 640);
    EXPECT_EQ(pic.height(), 360);
    // The clip starts dark, so an average above 200 shows that the frame was taken from the later,
    // bright part.
    EXPECT_GT(pic.avg(), 200);
    ThumbRow row = row_of(w, id);
    EXPECT_EQ(row.width, 1920);
    EXPECT_EQ(row.height, 1080);
    EXPECT_EQ(row.version, 4);
    // The missing identity was given one, and it names the file.
    auto uuid = *w.db().query_opt_text("SELECT asset_uuid FROM assets WHERE id=?1", sql_params(id));
    ASSERT_TRUE(uuid && is_uuid_text(*uuid));
    EXPECT_EQ(fs::path(row.thumb), w.thumbnails() / (*uuid + ".jpg"));
    // A finished refresh leaves neither its video scratch data nor a half-written thumbnail
    // behind.
    EXPECT_FALSE(holds_prefix(w.home / "tmp", "lumarko-video-"));
    EXPECT_FALSE(holds_prefix(w.thumbnails(), ".refresh-"));
}

TEST(ThumbnailRefresh, AudioCoverAndAudioWithoutCover) {
    CatalogueWorld w;
    auto cover = w.home / "cover.png";
    testing::solid(600, 400, {10, 10, 220}).pngsave(cover.c_str());
    auto with = w.home / "with.mp3";
    auto without = w.home / "without.mp3";
    ASSERT_TRUE(testing::make_mp3(with, cover));
    ASSERT_TRUE(testing::make_mp3(without, std::nullopt));

    auto a = w.add(with, "7d3c1f5e-1111-4a3c-9a45-0d6c6b2d1a11");
    ASSERT_TRUE(w.h.call("refresh_asset_preview", {{"id", a}}).ok);
    ThumbRow ra = row_of(w, a);
    // The expected version depends on the kind of asset: 5 for this audio file, 4 for the clip
    // above, 2 for the JPEG photo in the last test.
    EXPECT_EQ(ra.version, 5);
    auto pic = testing::load(ra.thumb);
    // The 600 × 400 cover is enlarged to 640 wide. The height would be 400 × 640 / 600 = 426.67,
    // and the fraction is cut off, giving 426.
    EXPECT_EQ(pic.width(), 640);
    EXPECT_EQ(pic.height(), 426);

    fs::create_directories(w.thumbnails());
    const fs::path old = w.thumbnails() / "8e4d2f6a-2222-4a3c-9a45-0d6c6b2d1a11.jpg";
    testing::write_jpeg(testing::solid(20, 20, {1, 2, 3}), old);
    // The second asset starts with a thumbnail already stored under its own uuid, and a failure
    // row follows. Audio without a cover yields no picture, yet the call succeeds: the old
    // thumbnail stays in the file system and in the row, and only the failure is cleared.
    auto b = w.add(without, "8e4d2f6a-2222-4a3c-9a45-0d6c6b2d1a11", old.string());
    ASSERT_TRUE(w.db().execute("INSERT INTO thumbnail_failures (asset_id, fingerprint, error) VALUES (?1,'f','e')",
                               sql_params(b)));
    auto rb = w.h.call("refresh_asset_preview", {{"id", b}});
    ASSERT_TRUE(rb.ok) << rb.text;
    EXPECT_TRUE(rb.reply.is_null());
    EXPECT_TRUE(fs::exists(old));
    EXPECT_EQ(row_of(w, b).thumb, old.string());
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM thumbnail_failures"), 0);
}

TEST(ThumbnailRefresh, AffinitySidecarAndQuickLookError) {
    CatalogueWorld w;
    auto doc = w.home / "Plan.af";
    testing::write_bytes(doc, "affinity");
    // Two sidecars compete, number 7 in red and number 12 in blue, and the blue one must win.
    // Compared as text, "Plan_7" sorts after "Plan_12", so taking the last name in text order
    // would pick the red one.
    testing::write_jpeg(testing::solid(200, 100, {230, 10, 10}), w.home / "Plan_7.af.jpg");
    testing::write_jpeg(testing::solid(200, 100, {10, 10, 230}), w.home / "Plan_12.af.jpg");
    auto id = w.add(doc, "9f5e3a7b-3333-4a3c-9a45-0d6c6b2d1a11");
    ASSERT_TRUE(w.h.call("refresh_asset_preview", {{"id", id}}).ok);
    // Looks at one pixel inside the flat picture. Band 2 is blue and band 0 red; the limits leave
    // room for the small colour shifts of JPEG.
    auto px = testing::picture_of_url(w.h.call("thumbnail_data", {{"id", id}})).getpoint(100, 50);
    EXPECT_GT(px[2], 200);
    EXPECT_LT(px[0], 40);

    auto lone = w.home / "Lone.af";
    testing::write_bytes(lone, "affinity");
    // Without a sidecar the refresh turns to Quick Look, whose start is expected to fail here.
    // Just the fixed beginning of the message is compared, and the failure must clear its scratch
    // data as a success does.
    auto r = w.h.call("refresh_asset_preview", {{"id", w.add(lone, "")}});
    ASSERT_FALSE(r.ok);
    EXPECT_TRUE(r.reply.get<std::string>().starts_with("Quick Look konnte nicht gestartet werden: ")) << r.text;
    EXPECT_FALSE(holds_prefix(w.home / "tmp", "lumarko-quicklook-"));
    EXPECT_FALSE(holds_prefix(w.thumbnails(), ".refresh-"));
}

TEST(ThumbnailRefresh, UnknownIdFailedRenderAndCacheCleanUp) {
    CatalogueWorld w;
    auto unknown = w.h.call("refresh_asset_preview", {{"id", 424242}});
    ASSERT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.reply, "Bild nicht im Katalog gefunden");

    const std::string uuid = "0a1b2c3d-4444-4a3c-9a45-0d6c6b2d1a11";
    fs::create_directories(w.thumbnails());
    fs::create_directories(w.previews());
    // This name does not come from the uuid, so a successful refresh has to write a new file,
    // point the row at it and then remove this one.
    const fs::path old_thumb = w.thumbnails() / "old-name.jpg";
    const fs::path outside = w.home / "keep.jpg";
    testing::write_jpeg(testing::solid(8, 8, {9, 9, 9}), old_thumb);
    testing::write_jpeg(testing::solid(8, 8, {9, 9, 9}), outside);
    // Two cached previews begin with the asset's uuid and one belongs to something else. Only the
    // names matter to the clean-up, so a single byte serves as content.
    for (auto name : {uuid + "-1600000000.jpg", uuid + "-1700000000.jpg", std::string("other-1.jpg")})
        testing::write_bytes(w.previews() / name, "x");

    auto photo = w.home / "photo.jpg";
    testing::write_jpeg(testing::solid(1200, 800, {120, 100, 80}), photo);
    auto id = w.add(photo, uuid, old_thumb.string());
    ASSERT_TRUE(w.db().execute("INSERT INTO thumbnail_failures (asset_id, fingerprint, error) VALUES (?1,'f','e')",
                               sql_params(id)));

    // A render that fails leaves every cached file and the row alone.
    testing::write_bytes(photo, "broken now");
    auto failed = w.h.call("refresh_asset_preview", {{"id", id}});
    EXPECT_FALSE(failed.ok);
    EXPECT_TRUE(fs::exists(old_thumb));
    EXPECT_TRUE(fs::exists(w.previews() / (uuid + "-1600000000.jpg")));
    // The failure row inserted above is still the only one: the failed call neither cleared it nor
    // added a second.
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM thumbnail_failures"), 1);
    EXPECT_FALSE(holds_prefix(w.thumbnails(), ".refresh-"));

    // Restores the same picture, so the two calls differ only in whether the source can be
    // decoded.
    testing::write_jpeg(testing::solid(1200, 800, {120, 100, 80}), photo);
    auto ok = w.h.call("refresh_asset_preview", {{"id", id}});
    ASSERT_TRUE(ok.ok) << ok.text;
    EXPECT_FALSE(fs::exists(old_thumb));
    EXPECT_FALSE(fs::exists(w.previews() / (uuid + "-1600000000.jpg")));
    EXPECT_FALSE(fs::exists(w.previews() / (uuid + "-1700000000.jpg")));
    EXPECT_TRUE(fs::exists(w.previews() / "other-1.jpg"));
    ThumbRow row = row_of(w, id);
    EXPECT_EQ(row.thumb, (w.thumbnails() / (uuid + ".jpg")).string());
    EXPECT_EQ(row.width, 1200);
    EXPECT_EQ(row.version, 2);
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM thumbnail_failures"), 0);
    // The new thumbnail is hashed again, replacing hashes of the old picture.
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM asset_analysis WHERE visual_hash_version=2 AND visual_hash IS NOT NULL "
                      "AND visual_hash_error IS NULL"), 1);

    // A thumbnail path outside the program's caches is neither deleted nor read back.
    auto elsewhere = w.add(w.home / "b.jpg", "", outside.string());
    auto data = w.h.call("thumbnail_data", {{"id", elsewhere}});
    ASSERT_TRUE(data.ok);
    EXPECT_TRUE(data.reply.is_null());
    // An unknown id gives a null reply here, while refresh_asset_preview reports it as an error.
    EXPECT_TRUE(w.h.call("thumbnail_data", {{"id", 424242}}).reply.is_null());
    EXPECT_TRUE(fs::exists(outside));
}

}  // namespace
}  // namespace lumarko
