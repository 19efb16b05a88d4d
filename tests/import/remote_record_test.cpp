// A file the file server prepared is catalogued from its record: technical data, pixel size and
// EXIF fields come from there, and the thumbnail from its preview, not from the file.
#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>

#include "base/progress.h"
#include "catalog_fixture.h"
#include "import/import.h"
#include "support/remote_fixtures.h"
#include "remote_catalogue/remote_catalogue.h"
#include "thumbnails/thumbnails.h"

using namespace lumarko;

namespace {

// Imports files whose content is plain text, so what their rows say about the media must come from
// a record stored beforehand. The fixture's helper writes the file, builds a package for it and
// has it accepted into the cache root, all before the import runs. The import fills the row from
// that record and returns a job, which the thumbnail pass then turns into a picture.
struct RemoteRecordImport : ::testing::Test {
    testfx::Catalog c;
    CatalogPaths paths{c.file, c.dir.path() / "catalog-caches", c.dir.path() / "backups"};
    std::filesystem::path media = c.dir.path() / "media";
    std::int64_t root = 0;

    void SetUp() override {
        std::filesystem::create_directories(media);
        auto r = ensure_root_for_file(c.db, (media / "x").string());
        ASSERT_TRUE(r);
        root = *r;
    }
    // A file whose bytes no reader could use, with a stored record.
    std::string prepared(const std::string& name, bool image, const std::string& exif = {}) {
        const auto path = media / name;
        lumarko::testing::write_file(path, "not really media");
        auto package = lumarko::testing::catalogue_package(path, image, false);
        package["files"]["probe.json"] = encode_base64(
            R"({"streams":[{"codec_type":"video","codec_name":"h264","width":640,"height":360}],"format":{"format_name":"mov,mp4"}})");
        if (!exif.empty()) package["files"]["exif.bin"] = encode_base64(exif);
        // EXPECT is needed here, since ASSERT returns without a value and cannot stand in a
        // function that returns a string.
        EXPECT_TRUE(accept_catalogue_result(paths.cache_root, path, lumarko::testing::kJobKey, package));
        return path.string();
    }
};

// Encodes a single tag as a little-endian EXIF block. The block is binary, so the string is built
// from its range and keeps zero bytes that would end a C string.
std::string exif_with_make(const std::string& make) {
    Exiv2::ExifData d;
    d["Exif.Image.Make"] = make;
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, d);
    return std::string(blob.begin(), blob.end());
}

TEST_F(RemoteRecordImport, FactsComeFromTheRecordAndTheThumbnailFromItsPreview) {
    const auto video = prepared("v.mp4", false);
    const auto photo = prepared("p.jpg", true, exif_with_make("Lumarko"));
    auto v = import_file(c.db, paths, root, video);
    auto p = import_file(c.db, paths, root, photo);
    ASSERT_EQ(v.kind, ImportOutcome::Kind::imported) << v.error;
    ASSERT_EQ(p.kind, ImportOutcome::Kind::imported) << p.error;
    // 640, 360 and h264 are the values of probe.json; the file itself has no stream they could be
    // read from.
    EXPECT_EQ(c.text_of("SELECT width || 'x' || height || ' ' || video_dimensions_version || ' ' || video_codec "
                              "FROM assets WHERE id=?1",
                              sql_params(v.job.asset_id)),
              std::optional<std::string>("640x360 2 h264"));
    EXPECT_EQ(c.text_of("SELECT camera_make FROM assets WHERE id=?1", sql_params(p.job.asset_id)), std::optional<std::string>("Lumarko"));

    lumarko::testing::RecordingContext context;
    ProgressSlot progress(JobKind::thumbnail);
    std::atomic<bool> cancel{false};
    // Only the video's job is passed on. Its file holds no frame to decode, so a thumbnail can
    // come only from the stored preview.
    ASSERT_TRUE(generate_thumbnails(context, c.db, paths, progress, cancel, {v.job}, "Vorschaubilder", "fertig"));
    EXPECT_TRUE(std::filesystem::exists(v.job.thumb_path));
    // Making the thumbnail must leave the recorded pixel size in the row and not replace it with
    // that of the preview.
    EXPECT_EQ(c.text_of("SELECT width || 'x' || height FROM assets WHERE id=?1 AND thumb_path IS NOT NULL",
                              sql_params(v.job.asset_id)),
              std::optional<std::string>("640x360"));
}

}  // namespace
