// Place names at import against a fake geocoding service: one spaced request per new cell, the
// cache, a held request that leaves the catalogue writable and yields to a cancel, the missing
// service, lookups inside a transaction and the metadata backfill.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "app/app_state.h"
#include "base/progress.h"
#include "import_world.h"
#include "support/catalogue_fixture.h"
#include "fakes/fake_service.h"
#include "import/import.h"
#include "support/harness.h"
#include "support/wait.h"

using namespace lumarko;
using lumarko::fakes::FakeReply;
using lumarko::fakes::FakeRequest;
using lumarko::fakes::FakeService;
using namespace std::chrono_literals;

namespace {

// The tests expect display_name, whole, as the stored location_name; the fake service sends these
// bodies unchanged.
constexpr const char* kMunich =
    R"({"display_name":"München, Bayern, Deutschland","address":{"city":"München","county":"München",)"
    R"("state":"Bayern","country":"Deutschland"}})";
constexpr const char* kBerlin =
    R"({"display_name":"Berlin, Deutschland","address":{"city":"Berlin","state":"Berlin","country":"Deutschland"}})";

// Writes degrees, minutes and seconds as the three fractions EXIF uses. 48.1372 gives 48 degrees,
// 8.232 minutes and so 8, then 0.232 * 60 = 13.92 seconds: "48/1 8/1 139200/10000". The sign is
// dropped here, since the reference letter carries it.
std::string dms(double v) {
    v = std::fabs(v);
    const int deg = static_cast<int>(v);
    const double m = (v - deg) * 60;
    const int min = static_cast<int>(m);
    return fmt::format("{}/1 {}/1 {}/10000", deg, min, std::lround((m - min) * 60 * 10000));
}

// Makes the folder as well, so a test can name a new one in the path. The picture is written
// first, because Exiv2 adds its fields to an existing file.
void write_geotagged_jpeg(const std::filesystem::path& file, double lat, double lon) {
    std::filesystem::create_directories(file.parent_path());
    testfx::write_jpeg(file.string(), 8, 8);
    auto image = Exiv2::ImageFactory::open(file.string());
    image->readMetadata();
    Exiv2::ExifData& d = image->exifData();
    // Gives the tests a fact besides the position: it shows that the EXIF data was kept even when
    // no place name came.
    d["Exif.Image.Make"] = "Canon";
    Exiv2::URationalValue la, lo;
    la.read(dms(lat));
    lo.read(dms(lon));
    d["Exif.GPSInfo.GPSLatitude"] = la;
    d["Exif.GPSInfo.GPSLatitudeRef"] = lat < 0 ? "S" : "N";
    d["Exif.GPSInfo.GPSLongitude"] = lo;
    d["Exif.GPSInfo.GPSLongitudeRef"] = lon < 0 ? "W" : "E";
    image->writeMetadata();
}

struct PlaceNames : lumarko::testing::ImportWorld {
    FakeService fake;

    void SetUp() override {
        ImportWorld::SetUp();
        // A failed ASSERT in the base's SetUp returns only from that function, so this one has to
        // stop by itself.
        if (HasFatalFailure()) return;
        use_service(fake.base_url());
        // The latitude decides the answer: 52.5 at the start means Berlin, anything else Munich.
        fake.route("/reverse", [](const FakeRequest& r) {
            FakeReply reply;
            reply.body = r.param("lat").starts_with("52.5") ? kBerlin : kMunich;
            return reply;
        });
    }
    // The variable outlives the fixture, so it is removed here; otherwise later tests in this
    // process would ask a service that is gone.
    void TearDown() override { ::unsetenv("LUMARKO_GEOCODER_URL"); }

    // A test may call this again between two runs; the next run then asks the new address.
    void use_service(const std::string& url) { ::setenv("LUMARKO_GEOCODER_URL", url.c_str(), 1); }

    JobProgress import(const std::filesystem::path& folder) {
        auto answer = h.call("start_import", {{"path", folder.string()}});
        EXPECT_TRUE(answer.ok) << answer.text;
        return wait_done();
    }

    std::string name_of(const std::string& file) {
        auto c = db();
        return lumarko::testing::text_of(
            c, "SELECT COALESCE(location_name, '<none>') FROM assets WHERE filename='" + file + "'");
    }
};

}  // namespace

TEST_F(PlaceNames, OneSpacedRequestPerNewCellAndTheCacheForTheRest) {
    const auto F = dir.path() / "F";
    // Cells are thousandths of a degree. This photo and the next both fall into 48137/11575, the
    // third into 52500/13400: three photos, two requests.
    write_geotagged_jpeg(F / "a.jpg", 48.1372, 11.5754);
    write_geotagged_jpeg(F / "b.jpg", 48.1373, 11.5752);
    write_geotagged_jpeg(F / "c.jpg", 52.5, 13.4);
    auto done = import(F);
    EXPECT_EQ(done.imported, 3u) << done.message;

    auto seen = fake.requests();
    ASSERT_EQ(seen.size(), 2u);
    // Which cell is asked first is left open, so the Berlin request is looked for among both.
    std::vector<std::string> targets{seen[0].target, seen[1].target};
    EXPECT_NE(std::find(targets.begin(), targets.end(),
                        "/reverse?format=jsonv2&lat=52.500000&lon=13.400000&zoom=10&addressdetails=1&accept-language=de"),
              targets.end());
    for (const auto& r : seen) EXPECT_EQ(r.header("User-Agent"), "Lumarko/1.3 (local photo catalog)");
    // Measured between the arrivals at the service: the second request must come at least 1.1
    // seconds after the first.
    EXPECT_GE(seen[1].at - seen[0].at, 1100ms);

    EXPECT_EQ(name_of("a.jpg"), "München, Bayern, Deutschland");
    EXPECT_EQ(name_of("b.jpg"), "München, Bayern, Deutschland");
    EXPECT_EQ(name_of("c.jpg"), "Berlin, Deutschland");
    auto c = db();
    EXPECT_EQ(lumarko::testing::int_of(c, "SELECT COUNT(*) FROM location_cache"), 2);
    EXPECT_EQ(lumarko::testing::text_of(c, "SELECT location_name FROM location_cache WHERE lat_key=52500 AND lon_key=13400"),
              "Berlin, Deutschland");

    // A later photo in a cached cell costs no request.
    write_geotagged_jpeg(dir.path() / "G" / "d.jpg", 48.13721, 11.57539);
    import(dir.path() / "G");
    EXPECT_EQ(fake.request_count(), 2u);
    EXPECT_EQ(name_of("d.jpg"), "München, Bayern, Deutschland");
}

TEST_F(PlaceNames, AHeldRequestLeavesTheCatalogueWritableAndYieldsToCancel) {
    // Takes the place of the route from SetUp.
    fake.route("/reverse", [](const FakeRequest&) {
        FakeReply reply;
        reply.delay = 120s;  // past the wait's limit: only the cancel can end the import
        reply.body = kMunich;
        return reply;
    });
    const auto F = dir.path() / "F";
    write_geotagged_jpeg(F / "a.jpg", 48.1372, 11.5754);
    write_geotagged_jpeg(F / "b.jpg", 52.5, 13.4);
    ASSERT_TRUE(h.call("start_import", {{"path", F.string()}}).ok);
    // Waits up to 1000 * 10 ms, ten seconds, for the first request. The checks below mean
    // something only while that request is held open.
    for (int i = 0; i < 1000 && fake.request_count() == 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(fake.request_count(), 1u);

    // A separate process with its own connection and a busy timeout of 200 ms. If the import held
    // the write lock during the request, the insert would fail, and && would keep the word from
    // being printed.
    auto out = lumarko::testing::run_shell("sqlite3 -cmd '.timeout 200' '" + state->catalog_path.string() +
                                           "' \"INSERT INTO catalog_folders(path, created_at) VALUES('/anderswo', 1)\" && echo geschrieben");
    EXPECT_NE(out.find("geschrieben"), std::string::npos) << out;

    ASSERT_TRUE(h.call("cancel_import").ok);
    auto done = wait_done();
    EXPECT_TRUE(done.cancelled);
    // The second cell was still to be asked; after the cancel no request goes out for it.
    EXPECT_EQ(fake.request_count(), 1u);

    // The files read are kept with their positions; the cancelled lookup left no cache row.
    auto c = db();
    EXPECT_EQ(lumarko::testing::int_of(c, "SELECT COUNT(*) FROM assets WHERE gps_latitude IS NOT NULL"), 2);
    EXPECT_EQ(lumarko::testing::int_of(c, "SELECT COUNT(*) FROM assets WHERE location_name IS NOT NULL"), 0);
    EXPECT_EQ(lumarko::testing::int_of(c, "SELECT COUNT(*) FROM location_cache"), 0);
}

TEST_F(PlaceNames, AMissingServiceCostsOneAttemptPerCellAndRun) {
    lumarko::fakes::HangUpService gone;
    use_service(gone.base_url());
    const auto F = dir.path() / "F";
    // The steps of 0.00001 degrees run from 48.13720 to 48.13729, so the ten photos share the key
    // 48137.
    for (int i = 0; i < 10; ++i) write_geotagged_jpeg(F / fmt::format("p{}.jpg", i), 48.1372 + i * 1e-5, 11.5754);
    auto done = import(F);
    // Ten photos of one cell: one attempt, not one per photo.
    EXPECT_EQ(gone.connection_count(), 1u);
    EXPECT_EQ(done.imported, 10u) << done.message;
    auto c = db();
    // The missing name takes nothing else with it: camera and position are stored for the ten
    // photos.
    EXPECT_EQ(lumarko::testing::int_of(c, "SELECT COUNT(*) FROM assets WHERE camera_make='Canon' AND gps_longitude "
                                          "IS NOT NULL AND location_name IS NULL"),
              10);
    // The failed attempt is kept as a row without a name, which spares the other photos of the
    // cell a try of their own in this run.
    EXPECT_EQ(lumarko::testing::int_of(c, "SELECT COUNT(*) FROM location_cache WHERE location_name IS NULL"), 1);

    // The NULL row makes the next run ask again, and its answer settles the cell.
    use_service(fake.base_url());
    write_geotagged_jpeg(dir.path() / "G" / "q.jpg", 48.1372, 11.5754);
    import(dir.path() / "G");
    EXPECT_EQ(fake.request_count(), 1u);
    EXPECT_EQ(name_of("q.jpg"), "München, Bayern, Deutschland");
    // The query has no WHERE because the cell still has a single row: the answer filled the NULL
    // row instead of adding another.
    EXPECT_EQ(lumarko::testing::text_of(c, "SELECT location_name FROM location_cache"), "München, Bayern, Deutschland");
}

TEST_F(PlaceNames, ImportOfOneFileInsideATransactionReadsTheCacheOnly) {
    const auto F = dir.path() / "F";
    write_geotagged_jpeg(F / "cached.jpg", 48.1372, 11.5754);
    write_geotagged_jpeg(F / "new.jpg", 52.5, 13.4);
    auto c = db();
    // The row for the first photo's cell, put in by hand; the second photo's cell stays unknown.
    ASSERT_TRUE(c.exec("INSERT INTO location_cache VALUES(48137, 11575, 'München, Bayern, Deutschland', 1)"));
    auto root = ensure_root_for_file(c, (F / "cached.jpg").string());
    ASSERT_TRUE(root) << root.error();
    const CatalogPaths paths{state->catalog_path, state->catalog_caches_dir, state->backups_dir};
    {
        // Takes the write lock at once. A request made while it is held would block other writers
        // for as long as the service takes, so import_file has to do without one.
        auto tx = Transaction::begin_immediate(c);
        ASSERT_TRUE(tx);
        // An unknown cell is no failure: new.jpg is imported too, only without a name.
        for (const char* name : {"cached.jpg", "new.jpg"})
            EXPECT_EQ(import_file(c, paths, *root, (F / name).string()).kind, ImportOutcome::Kind::imported) << name;
        ASSERT_TRUE(tx->commit());
    }
    EXPECT_EQ(fake.request_count(), 0u);
    EXPECT_EQ(name_of("cached.jpg"), "München, Bayern, Deutschland");
    EXPECT_EQ(name_of("new.jpg"), "<none>");

    // Outside a transaction the same call asks the service.
    ASSERT_TRUE(c.exec("UPDATE assets SET metadata_version=2"));
    // Only failure is ruled out, since the kind reported for a file read again is not what this
    // test is about.
    EXPECT_NE(import_file(c, paths, *root, (F / "new.jpg").string()).kind, ImportOutcome::Kind::failed);
    EXPECT_EQ(fake.request_count(), 1u);
    EXPECT_EQ(name_of("new.jpg"), "Berlin, Deutschland");
}

TEST_F(PlaceNames, TheMetadataBackfillNamesThePlacesItReads) {
    const auto F = dir.path() / "F";
    write_geotagged_jpeg(F / "a.jpg", 52.5, 13.4);
    // A hundred-thousandth of a degree away and so in the same cell, which is why one request
    // below names both photos.
    write_geotagged_jpeg(F / "b.jpg", 52.50001, 13.40001);
    // Nothing listens on this port, so the import stores the positions without names and leaves
    // them to the backfill.
    use_service("http://127.0.0.1:" + std::to_string(lumarko::fakes::closed_port()));
    import(F);
    ASSERT_EQ(name_of("a.jpg"), "<none>");

    use_service(fake.base_url());
    auto c = db();
    // Version 2 makes both photos due for the backfill.
    ASSERT_TRUE(c.exec("UPDATE assets SET metadata_version=2"));
    ASSERT_TRUE(h.call("start_metadata_backfill").ok);
    wait_done();
    EXPECT_EQ(fake.request_count(), 1u);
    EXPECT_EQ(name_of("a.jpg"), "Berlin, Deutschland");
    EXPECT_EQ(name_of("b.jpg"), "Berlin, Deutschland");
}
