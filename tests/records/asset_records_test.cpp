// The asset list record: its member order, and its row mapping on a real catalogue.
#include <fstream>
#include <limits>

#include <gtest/gtest.h>

#include "support/catalogue_fixture.h"
#include "base/json/json.h"
#include "catalogue/asset_records.h"

namespace lumarko {
namespace {

using testing::TempDir;

// Compares the compact JSON of hand-filled records with exact text, then checks the same list
// record as read from a real catalogue. The first part needs no database: it sets a few members
// and relies on the defaults for the rest. The second part migrates a catalogue in a temporary
// folder, writes rows through plain SQL and reads them back with load_asset_item. Some flags it
// expects are not stored as such but follow from the file on disk and from the audio cache rows.
TEST(AssetRecords, AssetListItemWritesItsMembersInOrder) {
    AssetListItem a;
    a.id = 7;
    a.filename = "a.jpg";
    a.path = "/f/a.jpg";
    a.extension = "jpg";
    a.gps_latitude = 48.0;
    a.crop_zoom = std::numeric_limits<double>::quiet_NaN();
    a.keywords = "Urlaub, Meer";
    a.is_trashed = true;
    EXPECT_EQ(to_compact_json(a).value(),
              R"({"id":7,"filename":"a.jpg","path":"/f/a.jpg","extension":"jpg","width":null,"height":null,)"
              R"("file_size":0,"modified_at":0,"captured_at":null,"rating":0,"camera_make":null,"camera_model":null,)"
              R"("lens":null,"iso":null,"aperture":null,"shutter":null,"focal_length":null,"gps_latitude":48.0,)"
              R"("gps_longitude":null,"gps_area":null,"location_name":null,"location_address":null,)"
              R"("manual_location_name":null,"ai_model":null,"ai_prompt":null,"panorama_sources":null,)"
              R"("keywords":"Urlaub, Meer","manual_captured_date":null,"crop_zoom":null,"crop_offset_x":null,)"
              R"("crop_offset_y":null,"crop_rotation":null,"audio_artist":null,"audio_album":null,"audio_title":null,)"
              R"("audio_album_artist":null,"audio_track":null,"audio_disc":null,"audio_date":null,"audio_genre":null,)"
              R"("audio_composer":null,"audio_comment":null,"audio_duration":null,"silence_analyzed":false,)"
              R"("loudness_analyzed":false,"size_unknown":false,"is_missing":false,"is_trashed":true})");
    // The count backs up the text above: a new member has to change both, and its place in the
    // text is part of the format.
    EXPECT_EQ(jsonio::member_count<AssetListItem>(), 48u);

    // The asset is nested under its own key, not flattened. Its full text was compared above, so
    // the first 16 characters and the tail are enough here.
    EXPECT_EQ(to_compact_json(SimilarAsset{a, 12}).value().substr(0, 16), R"({"asset":{"id":7)");
    EXPECT_TRUE(to_compact_json(SimilarAsset{a, 12}).value().ends_with(R"("is_trashed":true},"distance":12})"));
    EXPECT_EQ(to_compact_json(DerivedAsset{"/f/a-1.jpg", 9, 3, 640, 480}).value(),
              R"({"path":"/f/a-1.jpg","asset_id":9,"source_assets":3,"width":640,"height":480})");
    EXPECT_EQ(to_compact_json(RegionExportResult{}).value(), R"({"outputs":[],"error":null})");
    EXPECT_EQ(to_compact_json(RegionExportResult{{DerivedAsset{"/a.01_B01.mp3", 4, 1, 0, 0}}, "Kein Platz"}).value(),
              R"({"outputs":[{"path":"/a.01_B01.mp3","asset_id":4,"source_assets":1,"width":0,"height":0}],)"
              R"("error":"Kein Platz"})");
}

struct AssetItemRead : ::testing::Test {
    void SetUp() override {
        path = dir / "catalog.sqlite3";
        ASSERT_TRUE(open_and_migrate_catalog(path));
        auto c = open_catalog_connection(path);
        ASSERT_TRUE(c) << c.error();
        db = std::move(*c);
    }
    // ASSERT_TRUE returns from this helper alone; the calling test records the failure and carries
    // on.
    void exec(const std::string& sql) { ASSERT_TRUE(db.exec(sql)) << sql; }
    TempDir dir;
    std::filesystem::path path;
    CatalogConnection db;
};

TEST_F(AssetItemRead, SingleReadChecksTheFileAndTheCaches) {
    // The file holds one byte while its row says file_size 10, and is_missing is still expected
    // false, so a size mismatch does not count as missing.
    const auto present = (dir / "song.mp3").string();
    std::ofstream(present) << "x";
    exec("INSERT INTO assets(id, asset_uuid, path, filename, extension, file_size, modified_at, imported_at, rating, "
         "gps_latitude, ai_prompt, ai_model, panorama_sources, keywords, manual_captured_date) VALUES(1, 'u1', '" +
         present + "', 'song.mp3', 'mp3', 10, 100, 5, 4, 48, 'mach es hell', 'gpt-image-1', '[]', 'a, b', '2024')");
    exec("INSERT INTO audio_metadata(asset_id, artist, duration, indexed_at) VALUES(1, 'Band', '3:07', 1)");
    // This row holds 10 and 100, like the asset's file_size and modified_at, so the silence result
    // counts as current. The loudness row below holds 99 instead of 100 and is ignored.
    exec("INSERT INTO party_silence VALUES(1, 0.5, 1.5, 10, 100, 2, 1)");
    exec("INSERT INTO audio_loudness VALUES(1, -14, -1, 0, 10, 99, 1, 1)");  // measured before the file changed
    exec("INSERT INTO assets(id, asset_uuid, path, filename, extension, file_size, modified_at, imported_at, "
         "trash_original_path) VALUES(2, 'u2', '/nirgends/b.jpg', 'b.jpg', 'jpg', 1, 1, 1, '/x/b.jpg')");

    auto song = load_asset_item(db, 1);
    ASSERT_TRUE(song) << sql_error_text(song.error());
    // Two layers are unwrapped: the outer result tells of an SQL failure, the inner optional of a
    // row that was not found.
    ASSERT_TRUE(*song);
    const AssetListItem& a = **song;
    EXPECT_EQ(a.path, present);
    EXPECT_EQ(a.rating, 4);
    EXPECT_EQ(a.gps_latitude, 48.0);
    EXPECT_EQ(a.ai_prompt, "mach es hell");
    EXPECT_EQ(a.ai_model, "gpt-image-1");
    EXPECT_EQ(a.panorama_sources, "[]");
    EXPECT_EQ(a.keywords, "a, b");
    EXPECT_EQ(a.manual_captured_date, "2024");
    EXPECT_EQ(a.audio_artist, "Band");
    EXPECT_EQ(a.audio_duration, "3:07");
    EXPECT_EQ(a.audio_album, std::nullopt);
    EXPECT_TRUE(a.silence_analyzed);
    EXPECT_FALSE(a.loudness_analyzed);
    EXPECT_FALSE(a.is_missing);
    EXPECT_FALSE(a.is_trashed);

    auto gone = load_asset_item(db, 2);
    ASSERT_TRUE(gone && *gone);
    EXPECT_TRUE((*gone)->is_missing);
    EXPECT_TRUE((*gone)->is_trashed);
    EXPECT_EQ((*gone)->audio_artist, std::nullopt);
    std::filesystem::create_directory(dir / "ordner.jpg");
    exec("UPDATE assets SET path='" + (dir / "ordner.jpg").string() + "' WHERE id=2");
    EXPECT_TRUE(load_asset_item(db, 2).value()->is_missing);  // a folder in its place

    // An unknown id is a successful read with an empty optional, not an error.
    auto none = load_asset_item(db, 99);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);

    // SQLite keeps text it cannot convert, even in a numeric column, so the mismatch shows up when
    // the row is read. Index 9 counts from zero: id is 0, filename 1, and rating comes right after
    // captured_at at 8.
    exec("UPDATE assets SET rating='viel' WHERE id=1");
    auto bad = load_asset_item(db, 1);
    ASSERT_FALSE(bad);
    EXPECT_EQ(sql_error_text(bad.error()), "Invalid column type Text at index: 9, name: rating");
}

}  // namespace
}  // namespace lumarko
