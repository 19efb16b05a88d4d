// Import of one file: new rows, what makes a known file due again, and its failures.
#include <algorithm>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "catalog_fixture.h"
#include "support/heif_fixtures.h"
#include "import/import.h"
#include "import/import_steps.h"

using namespace lumarko;

namespace {

// Drives the import of single files against a catalogue database and compares each returned
// outcome with the row it leaves in assets. Before a test runs, the fixture makes a media folder
// and registers a root for it; the test then puts a file there, calls run and reads the row back
// through the catalogue's query helpers. Runs within one test share the database, so a step starts
// from the row that the step before it left. Two later tests replace import_file by
// prepare_file_facts, insert_new_rows and write_file_import, in that order, to write several rows
// as one batch.
struct ImportFileTest : ::testing::Test {
    testfx::Catalog c;
    CatalogPaths paths{c.file, c.dir.path() / "catalog-caches", c.dir.path() / "backups"};
    std::filesystem::path media = c.dir.path() / "media";
    std::int64_t root = 0;

    void SetUp() override {
        std::filesystem::create_directories(media);
        // The file x does not exist at this point, so the root has to come from the path alone.
        auto r = ensure_root_for_file(c.db, (media / "x").string());
        ASSERT_TRUE(r);
        root = *r;
    }
    std::string jpeg(const std::string& name) {
        auto p = (media / name).string();
        testfx::write_jpeg(p, 16, 12);
        return p;
    }
    ImportOutcome run(const std::string& path) { return import_file(c.db, paths, root, path); }
    // Gives the row a present, current thumbnail, as the thumbnail pass would.
    void give_thumbnail(const ImportOutcome& o) {
        // Needs the import to have run: the stream creates no folders, so the thumbnail folder
        // must exist already. The text is no JPEG, yet the next run reports unchanged, so the
        // import accepts a thumbnail without decoding it.
        std::ofstream(o.job.thumb_path) << "jpeg";
        ASSERT_TRUE(c.db.execute("UPDATE assets SET thumb_path=?1, thumbnail_version=2 WHERE id=?2",
                                 sql_params(o.job.thumb_path, o.job.asset_id)));
    }
};

}  // namespace

TEST_F(ImportFileTest, NewJpegWithoutExif) {
    auto path = jpeg("Bild.JPG");
    auto o = run(path);
    ASSERT_EQ(o.kind, ImportOutcome::Kind::imported) << o.error;
    EXPECT_TRUE(o.job.is_new);
    EXPECT_EQ(o.job.source_path, path);
    auto uuid = c.text_of("SELECT asset_uuid FROM assets WHERE id=?1", sql_params(o.job.asset_id));
    ASSERT_TRUE(uuid && uuid->size() == 36);
    // The thumbnail lies below a folder named by the catalogue's id and takes its own name from
    // the row's uuid, not from the picture's file name.
    EXPECT_EQ(o.job.thumb_path, (paths.cache_root / *catalog_cache_id(c.db) / "thumbnails" / (*uuid + ".jpg")).string());
    // The file name keeps its case while the extension is stored in lower case: Bild.JPG gives
    // jpg.
    EXPECT_EQ(c.text_of("SELECT path || '|' || filename || '|' || extension FROM assets"), path + "|Bild.JPG|jpg");
    EXPECT_EQ(c.int_of("SELECT metadata_version FROM assets"), 3);
    // Empty camera fields do not mean that the file is still unread. The time of the read is
    // stored even when the file holds no EXIF, so a picture without any is not due again for that
    // reason.
    EXPECT_EQ(c.int_of("SELECT COUNT(*) FROM assets WHERE imported_at > 0 AND metadata_indexed_at > 0 AND "
                       "captured_at IS NULL AND camera_make IS NULL AND root_id=?1",
                       sql_params(root)),
              1);
}

TEST_F(ImportFileTest, KnownFilesAreDueOnlyWhenSomethingChanged) {
    auto path = jpeg("a.jpg");
    auto first = run(path);
    ASSERT_EQ(first.kind, ImportOutcome::Kind::imported);
    give_thumbnail(first);
    EXPECT_EQ(run(path).kind, ImportOutcome::Kind::unchanged);

    // Metadata outdated, thumbnail valid: read again, still unchanged.
    c.exec("UPDATE assets SET metadata_version=2, camera_make='alt'");
    // Unchanged says that no thumbnail job is due, not that the row was left alone: here version 2
    // becomes 3 and 'alt' is cleared, because the JPEG names no camera.
    EXPECT_EQ(run(path).kind, ImportOutcome::Kind::unchanged);
    EXPECT_EQ(c.int_of("SELECT metadata_version FROM assets"), 3);
    EXPECT_EQ(c.text_of("SELECT camera_make FROM assets"), std::nullopt);

    // A lost thumbnail file: a job, metadata not read again.
    std::filesystem::remove(first.job.thumb_path);
    // A value that the file does not contain serves as a marker. A metadata read would set it to
    // NULL, so finding it afterwards proves that the lost thumbnail caused no read.
    c.exec("UPDATE assets SET camera_make='bleibt'");
    auto again = run(path);
    ASSERT_EQ(again.kind, ImportOutcome::Kind::imported);
    EXPECT_FALSE(again.job.is_new);
    EXPECT_EQ(again.job.asset_id, first.job.asset_id);
    EXPECT_EQ(c.text_of("SELECT camera_make FROM assets"), "bleibt");

    // A changed last-write time: metadata read again.
    give_thumbnail(again);
    // The time moves backwards, so an import that looked only for newer files would miss it. The
    // thumbnail was put back just before, which leaves the changed time as the one reason for a
    // job.
    std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) - std::chrono::hours(5));
    auto touched = run(path);
    ASSERT_EQ(touched.kind, ImportOutcome::Kind::imported);
    EXPECT_FALSE(touched.job.is_new);
    // The marker from the step before is gone, which shows that this run did read the file.
    EXPECT_EQ(c.text_of("SELECT camera_make FROM assets"), std::nullopt);
}

TEST_F(ImportFileTest, MissingUuidIsTakenOverAndABackslashRowIsAnotherFile) {
    auto path = jpeg("b.jpg");
    // The row shares only its path and names with the file: a size and time of 1 do not fit the
    // JPEG, and there is no uuid. The import has to find it by path and complete it.
    ASSERT_TRUE(c.db.execute("INSERT INTO assets(asset_uuid, root_id, path, filename, extension, file_size, "
                             "modified_at, imported_at) VALUES(NULL, ?1, ?2, 'b.jpg', 'jpg', 1, 1, 1)",
                             sql_params(root, path)));
    auto o = run(path);
    ASSERT_EQ(o.kind, ImportOutcome::Kind::imported) << o.error;
    // The uuid is new but the asset is not, since the path decides which row belongs to a file.
    EXPECT_FALSE(o.job.is_new);
    auto uuid = c.text_of("SELECT asset_uuid FROM assets");
    ASSERT_TRUE(uuid && uuid->size() == 36);
    // The job must already use the uuid made in this run, or the thumbnail would be written under
    // a name that the row does not lead to.
    EXPECT_TRUE(o.job.thumb_path.ends_with(*uuid + ".jpg"));

    // A row an older build stored with "\" for "/" names another file and stays as it is.
    auto other = jpeg("c.jpg");
    std::string stored = other;
    for (char& ch : stored)
        if (ch == '/') ch = '\\';
    ASSERT_TRUE(c.db.execute("INSERT INTO assets(asset_uuid, root_id, path, filename, extension, file_size, "
                             "modified_at, imported_at) VALUES('u', ?1, ?2, 'c.jpg', 'jpg', 1, 1, 1)",
                             sql_params(root, stored)));
    auto fresh = run(other);
    ASSERT_EQ(fresh.kind, ImportOutcome::Kind::imported) << fresh.error;
    EXPECT_TRUE(fresh.job.is_new);
    EXPECT_EQ(c.int_of("SELECT COUNT(*) FROM assets WHERE path=?1", sql_params(stored)), 1);
    // The three rows are b.jpg, the backslash row and the new c.jpg. Had the lookup treated both
    // separators alike, it would have taken over the stored row and left two.
    EXPECT_EQ(c.int_of("SELECT COUNT(*) FROM assets"), 3);
}

TEST_F(ImportFileTest, HiddenMissingAndNonUtf8Paths) {
    // This file does not exist, and still the outcome is unchanged and not failed: a hidden name
    // is turned away before the file is looked for.
    EXPECT_EQ(run((media / ".versteckt.jpg").string()).kind, ImportOutcome::Kind::unchanged);
    auto missing = run((media / "fehlt.jpg").string());
    EXPECT_EQ(missing.kind, ImportOutcome::Kind::failed);
    EXPECT_EQ(missing.error, "Datei oder Verzeichnis nicht gefunden");

    // A lone E9 byte is a letter in Latin-1 but an incomplete sequence in UTF-8. The picture is
    // really written, so the refusal comes from its name and not from a missing file.
    auto bad = (media / "caf\xE9.jpg").string();
    testfx::write_jpeg(bad, 4, 4);
    auto refused = run(bad);
    EXPECT_EQ(refused.kind, ImportOutcome::Kind::failed);
    EXPECT_TRUE(refused.error.starts_with("Dateipfad ist kein gültiger UTF-8-Text")) << refused.error;
    // Neither an ignored file nor a failed one may leave a row behind.
    EXPECT_EQ(c.int_of("SELECT COUNT(*) FROM assets"), 0);
}

TEST_F(ImportFileTest, FileWithoutExtensionIsAnImage) {
    auto path = (media / "ohne").string();
    // One letter is not an image of any format, yet the import succeeds. Metadata that cannot be
    // read is no failure, and the row still gets the current metadata version.
    std::ofstream(path) << "x";
    auto o = run(path);
    ASSERT_EQ(o.kind, ImportOutcome::Kind::imported) << o.error;
    EXPECT_EQ(c.text_of("SELECT extension FROM assets"), "");
    EXPECT_EQ(c.int_of("SELECT metadata_version FROM assets"), 3);
}

TEST_F(ImportFileTest, StoringCoordinatesKeepsOrClearsTheAddress) {
    auto path = jpeg("g.jpg");
    auto o = run(path);
    ImageMetadata m;
    m.gps_latitude = 48.1;
    m.gps_longitude = 11.5;
    ASSERT_TRUE(store_asset_metadata(c.db, o.job.asset_id, m, std::string("München")));
    c.exec("UPDATE assets SET location_address='Marienplatz'");
    // The coordinates equal those in the row, 48.1 and 11.5, so the address still fits the
    // position and is kept.
    ASSERT_TRUE(store_asset_metadata(c.db, o.job.asset_id, m, std::string("München")));
    EXPECT_EQ(c.text_of("SELECT location_address FROM assets"), "Marienplatz");
    EXPECT_EQ(c.text_of("SELECT location_name FROM assets"), "München");
    // A tenth of a degree of latitude is about 11 km, so the old address would name the wrong
    // place. The place name stays the same in this call, which shows that the coordinates decide
    // and not the name.
    m.gps_latitude = 48.2;
    ASSERT_TRUE(store_asset_metadata(c.db, o.job.asset_id, m, std::string("München")));
    EXPECT_EQ(c.text_of("SELECT location_address FROM assets"), std::nullopt);
    c.exec("UPDATE assets SET location_address='x'");
    // Going from a position to none is a change as well: an address must not outlive the
    // coordinates it was found for.
    ASSERT_TRUE(store_asset_metadata(c.db, o.job.asset_id, ImageMetadata{}, std::nullopt));
    EXPECT_EQ(c.text_of("SELECT location_address FROM assets"), std::nullopt);
}

namespace {

// Pictures with every kind of EXIF the rows hold: none, the usual fields, a place.
std::vector<std::string> exif_variety(const std::function<std::string(const std::string&)>& jpeg) {
    auto plain = jpeg("ohne.jpg");
    auto tagged = jpeg("mit.jpg");
    testfx::write_acceptance_exif(tagged);
    auto placed = jpeg("ort.jpg");
    auto image = Exiv2::ImageFactory::open(placed);
    // Exiv2 writes back the metadata held in memory, so the existing tags are read before new ones
    // are added.
    image->readMetadata();
    Exiv2::ExifData& d = image->exifData();
    d["Exif.Image.Model"] = "EOS R";
    d["Exif.Photo.LensModel"] = "RF 35mm";
    Exiv2::URationalValue lat, lon;
    // Degrees, minutes and seconds are stored as fractions: 48 + 8/60 + 26.64/3600 gives about
    // 48.1407 north, and the next line gives 11 + 34/60, about 11.5667 east.
    lat.read("48/1 8/1 2664/100");
    lon.read("11/1 34/1 0/1");
    d["Exif.GPSInfo.GPSLatitude"] = lat;
    d["Exif.GPSInfo.GPSLatitudeRef"] = "N";
    d["Exif.GPSInfo.GPSLongitude"] = lon;
    d["Exif.GPSInfo.GPSLongitudeRef"] = "E";
    image->writeMetadata();
    // The order matters to the caller, which takes index 2 as the picture with the model and lens.
    return {plain, tagged, placed};
}

// Every column of a row but the time of its metadata read, in one text.
std::function<std::optional<std::string>(const std::string&)> row_text(testfx::Catalog& c) {
    std::string columns;
    // The column names come from the schema, so a column added later is compared without a change
    // here.
    auto names = c.db.query_rows("SELECT name FROM pragma_table_info('assets') ORDER BY cid", {},
                                 [](const Row& r) { return r.text(0); });
    // An empty function reports the failed query; the caller has to test it before the first call.
    if (!names) return {};
    // In SQLite, joining with NULL gives NULL, so a single empty column would wipe out the whole
    // text. quote() writes it as the word NULL instead, and also keeps the text '1' apart from the
    // number 1.
    for (const auto& name : *names)
        if (name != "metadata_indexed_at") columns += (columns.empty() ? "" : " || '|' || ") + ("quote(" + name + ")");
    // The catalogue is held by reference and must outlive the returned function, while the column
    // list is local and therefore copied.
    return [&c, columns](const std::string& path) {
        return c.text_of("SELECT " + columns + " FROM assets WHERE path=?1", sql_params(path));
    };
}

}  // namespace

// A new file's row is written in one statement, alone or with others of its batch; it must hold
// what the metadata update of a known file writes, column for column.
TEST_F(ImportFileTest, NewRowsEqualWhatTheMetadataUpdateWrites) {
    const auto files = exif_variety([&](const std::string& name) { return jpeg(name); });
    auto row = row_text(c);
    ASSERT_TRUE(row);
    // Puts the row back to unread metadata and imports again, so that the same columns are now
    // filled by the update of a known row. No thumbnail was ever made for it, which is why the
    // outcome is imported and not unchanged.
    auto rewrite_metadata = [&](const std::string& path) {
        ASSERT_TRUE(c.db.execute("UPDATE assets SET captured_at=NULL, camera_make=NULL, camera_model=NULL, lens=NULL, "
                                 "iso=NULL, aperture=NULL, shutter=NULL, focal_length=NULL, gps_latitude=NULL, "
                                 "gps_longitude=NULL, gps_area=NULL, location_name=NULL, metadata_indexed_at=NULL, "
                                 "metadata_version=0 WHERE path=?1",
                                 sql_params(path)));
        ASSERT_EQ(run(path).kind, ImportOutcome::Kind::imported);
    };

    for (const auto& path : files) {
        SCOPED_TRACE("alone: " + path);
        ASSERT_EQ(run(path).kind, ImportOutcome::Kind::imported);
        const auto written = row(path);
        rewrite_metadata(path);
        // The text also holds the id, the uuid and the import time, so the update must leave those
        // as they were.
        EXPECT_EQ(row(path), written);
    }
    // Comparing the two ways would not notice a field that both of them lose, so one row is also
    // checked against the tags written into its picture.
    EXPECT_EQ(c.text_of("SELECT camera_model || ' ' || lens FROM assets WHERE path=?1", sql_params(files[2])),
              "EOS R RF 35mm");

    // The same files again as one batch, in their order.
    c.exec("DELETE FROM assets");
    std::vector<PreparedImport> ready;
    for (const auto& path : files) {
        PrepareResult pr = prepare_file_facts(c.db, path, &paths);
        ASSERT_FALSE(pr.outcome);
        read_file_metadata(pr.prepared, nullptr);
        ready.push_back(std::move(pr.prepared));
    }
    ImportBatchWriter writer;
    std::vector<const PreparedImport*> fresh;
    // Pointers are taken only now that ready is complete, because a growing vector can move its
    // elements and leave earlier pointers dangling.
    for (const auto& p : ready) fresh.push_back(&p);
    insert_new_rows(c.db, root, fresh, writer);
    std::vector<std::int64_t> ids;
    for (const auto& p : ready) {
        // The row exists by now, but the writer carries what the batch inserted, so the file still
        // counts as new and its job gets the id of that row.
        ImportOutcome o = write_file_import(c.db, paths, root, p, &writer);
        ASSERT_EQ(o.kind, ImportOutcome::Kind::imported) << o.error;
        EXPECT_TRUE(o.job.is_new);
        // One statement made several rows, so an id could end up with the wrong file; looking it
        // up by path rules that out.
        EXPECT_EQ(c.int_of("SELECT id FROM assets WHERE path=?1", sql_params(p.key.text())), o.job.asset_id);
        ids.push_back(o.job.asset_id);
    }
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    // The search table has to take in batch rows too. The term matches ort.jpg, but neither
    // ohne.jpg nor mit.jpg.
    EXPECT_EQ(c.int_of("SELECT COUNT(*) FROM asset_search WHERE asset_search MATCH 'ort'"), 1);
    for (const auto& path : files) {
        SCOPED_TRACE("batch: " + path);
        const auto written = row(path);
        rewrite_metadata(path);
        EXPECT_EQ(row(path), written);
    }
}

// A row of the batch that cannot be written leaves its statement to the files one by one: the
// others are written, the failing one fails as it would alone.
TEST_F(ImportFileTest, ABatchRowThatFailsFailsAloneAndTheOthersAreWritten) {
    const auto a = jpeg("a.jpg"), b = jpeg("b.jpg");
    std::vector<PreparedImport> ready;
    // a.jpg comes twice. All three are prepared before a row is written, so the catalogue cannot
    // yet give the repetition away and the third looks as new as the first.
    for (const auto& path : {a, b, a}) {
        PrepareResult pr = prepare_file_facts(c.db, path, &paths);
        ASSERT_FALSE(pr.outcome);
        ready.push_back(std::move(pr.prepared));
    }
    ImportBatchWriter writer;
    std::vector<const PreparedImport*> fresh;
    for (const auto& p : ready) fresh.push_back(&p);
    insert_new_rows(c.db, root, fresh, writer);
    // The repeated path undoes the whole statement, b.jpg included. The empty list leaves each
    // file to be inserted by its own call of write_file_import.
    EXPECT_TRUE(writer.inserted.empty());
    std::vector<ImportOutcome::Kind> kinds;
    for (const auto& p : ready) kinds.push_back(write_file_import(c.db, paths, root, p, &writer).kind);
    // The third was prepared as a new file, and the first has meanwhile taken its path. It fails
    // and does not turn into an update of that row.
    EXPECT_EQ(kinds, (std::vector{ImportOutcome::Kind::imported, ImportOutcome::Kind::imported, ImportOutcome::Kind::failed}));
    EXPECT_EQ(c.int_of("SELECT COUNT(*) FROM assets"), 2);
}

namespace {

// Collects what the command writes to standard output, in pieces of up to 255 characters. If popen
// fails the text is empty, and the exit status is dropped, so a failing command shows only in the
// text that the caller compares.
std::string command_output(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    return out;
}

}  // namespace

// A phone's photo: Apple's camera facts and a position, written by exiftool into a JPEG (with
// and without an ICC profile) that heif-enc then codes as HEIC (at this size a grid of tiles, as
// phones write it) and as AVIF. What exiftool reads of them is what their rows hold.
TEST_F(ImportFileTest, HeicAndAvifPhotosKeepTheirCameraTimeAndPosition) {
    testfx::write_jpeg((media / "seed.jpg").string(), 4, 4);  // starts libvips
    std::filesystem::remove(media / "seed.jpg");
    // The JPEGs stay outside the media folder, since only the HEIC and AVIF files made from them
    // are imported.
    const std::filesystem::path sources = c.dir.path() / "sources";
    std::filesystem::create_directories(sources);
    std::string jpegs;
    for (const char* profile : {"none", "srgb"}) {
        VipsImage* grey = nullptr;
        ASSERT_EQ(vips_black(&grey, 64, 48, "bands", 3, nullptr), 0);
        const auto jpeg = sources / (std::string(profile) + ".jpg");
        ASSERT_EQ(vips_jpegsave(grey, jpeg.c_str(), "profile", profile, nullptr), 0) << vips_error_buffer();
        // The saved picture still belongs to this loop, so its reference is given back before the
        // pointer is set anew.
        g_object_unref(grey);
        jpegs += " " + lumarko::testing::quoted_path(jpeg);
    }
    // The position is given without signs and the reference letters carry them: west turns
    // 11.576124 into the -11.576124 expected below. Single quotes keep the shell from splitting
    // the values that contain spaces.
    ASSERT_EQ(std::system(("exiftool -q -overwrite_original -Make=Apple '-Model=iPhone 13' "
                           "'-DateTimeOriginal=2023:05:06 07:08:09' -GPSLatitude=48.137154 -GPSLatitudeRef=N "
                           "-GPSLongitude=11.576124 -GPSLongitudeRef=W" +
                           jpegs + " >/dev/null 2>&1")
                              .c_str()),
              0);
    std::vector<std::filesystem::path> photos;
    for (const char* profile : {"none", "srgb"})
        for (const char* name : {"IMG_0001.HEIC", "IMG_0002.avif"}) {
            photos.push_back(media / (std::string(profile) + "-" + name));
            ASSERT_TRUE(lumarko::testing::heif_encode(sources / (std::string(profile) + ".jpg"), photos.back()))
                << "heif-enc failed for " << photos.back();
        }
    std::string quoted;
    for (const auto& photo : photos) quoted += " " + lumarko::testing::quoted_path(photo);
    // With -n the numbers come without formatting, and -T prints one line per file with tabs
    // between the values and "-" for a missing tag, hence the "-" for the two photos without a
    // profile.
    const std::string read = command_output("exiftool -n -T -Make -Model -DateTimeOriginal -GPSLatitude -GPSLongitude -ICC_Profile:ProfileDescription" + quoted);
    // This checks the photos and not yet the import. A tag lost while encoding shows here and is
    // not mistaken for a fault of the rows.
    EXPECT_EQ(read, "Apple\tiPhone 13\t2023:05:06 07:08:09\t48.137154\t-11.576124\t-\n"
                    "Apple\tiPhone 13\t2023:05:06 07:08:09\t48.137154\t-11.576124\t-\n"
                    "Apple\tiPhone 13\t2023:05:06 07:08:09\t48.137154\t-11.576124\tsRGB\n"
                    "Apple\tiPhone 13\t2023:05:06 07:08:09\t48.137154\t-11.576124\tsRGB\n");

    // The place of that position is known already, so no place service is asked.
    c.exec("INSERT INTO location_cache(lat_key, lon_key, location_name, updated_at) VALUES(48137, -11576, 'Ort', 0)");
    // The stored keys are thousandths of a degree: 48.137154 gives 48137 and -11.576124 gives
    // -11576, so all the photos find the same place.
    for (const auto& photo : photos) {
        SCOPED_TRACE(photo.filename().string());
        auto o = run(photo.string());
        ASSERT_EQ(o.kind, ImportOutcome::Kind::imported) << o.error;
        // 1683356889 is 2023-05-06 07:08:09 read as UTC; the camera's time is stored without a
        // shift by the local time zone.
        EXPECT_EQ(c.text_of("SELECT camera_make || '|' || camera_model || '|' || captured_at || '|' || "
                            "printf('%.6f %.6f', gps_latitude, gps_longitude) || '|' || location_name FROM assets WHERE id=?1",
                            sql_params(o.job.asset_id)),
                  "Apple|iPhone 13|1683356889|48.137154 -11.576124|Ort");
    }
}
