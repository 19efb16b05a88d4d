// Places of positions against a fake geocoding service: cell keys, place names from answers and
// the location cache, the address backfill job, the place lookup and the map link.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "base/progress.h"
#include "support/catalogue_fixture.h"
#include "fakes/fake_service.h"
#include "metadata/geocoding.h"
#include "metadata/metadata.h"
#include "support/harness.h"

namespace lumarko {
namespace {

using fakes::FakeReply;
using fakes::FakeRequest;
using fakes::FakeService;
using nlohmann::json;
using testing::int_of;
using testing::text_of;
using namespace std::chrono_literals;

// Drives the geocoding code against a local fake HTTP service, whose address reaches it through
// the environment variable LUMARKO_GEOCODER_URL. The first tests call the key and name functions
// directly, partly with a temporary catalogue as cache. The later ones use a fixture that inserts
// assets, sends commands through the harness and polls the shared location_status until the job
// has ended. They then compare three traces of the same run: the requests the fake saw, the rows
// in the catalogue and the events sent out. The variable has to be set before a lookup starts and
// is removed again after each test that sets it.
std::string closed_service() { return "http://127.0.0.1:" + std::to_string(fakes::closed_port()); }

TEST(CellKey, RoundsHalvesAwayFromZeroAndSaturates) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    // The key is the coordinate in thousandths of a degree, rounded: 48.1372 gives 48137.2 and so
    // 48137, -33.8688 gives -33868.8 and so -33869. Values beyond the 64-bit range stop at its
    // ends, and NaN becomes 0.
    const std::pair<double, std::int64_t> cases[] = {
        {12.3455, 12346}, {-12.3455, -12346}, {0.0005, 1}, {-0.0005, -1}, {0.0004999, 0},
        {48.1372, 48137}, {48.1373, 48137},   {-33.8688, -33869},
        {1e300, kMax},    {-1e300, kMin},     {std::numeric_limits<double>::infinity(), kMax},
        {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const auto& [coordinate, key] : cases) EXPECT_EQ(location_cell_key(coordinate), key) << coordinate;
}

TEST(CoarsePlaceName, PartsFromCityToCountryOrTheDisplayName) {
    // Parts run from the place to the country and a repeated text is used once, so Berlin as city
    // and state appears once. The display name steps in only where an address object has no usable
    // part: "Weiler, Land" has such an object, "Irgendwo" has none and gives nothing.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {R"({"address":{"country":"Deutschland","state":"Bayern","county":"München","city":"München"}})",
         "München, Bayern, Deutschland"},
        {R"({"address":{"city":"Berlin","state":"Berlin","country":"Deutschland"}})", "Berlin, Deutschland"},
        {R"({"address":{"state":"Bremen","country":"Bremen"}})", "Bremen"},
        // Taken unchanged: no trimming, no case folding, an empty text counts.
        {R"({"address":{"town":"","village":" Au","municipality":"au","country":"AT"}})", ",  Au, au, AT"},
        {R"({"address":{"city":7,"hamlet":"Weiler"},"display_name":"Weiler, Land"})", "Weiler, Land"},
        {R"({"display_name":"Irgendwo"})", std::nullopt},
        {R"({"address":{"road":"Hauptstraße"}})", std::nullopt},
        {R"({"address":{},"display_name":5})", std::nullopt},
        {R"(["Berlin"])", std::nullopt},
    };
    for (const auto& [answer, name] : cases)
        EXPECT_EQ(metadata_detail::coarse_name_from_answer(json::parse(answer)), name) << answer;
}

TEST(CoarsePlaceName, FailedAnswersLeaveNullRowsThatAreAskedAgain) {
    FakeService fake;
    ::setenv("LUMARKO_GEOCODER_URL", fake.base_url().c_str(), 1);
    // The padding alone is as long as the limit, so the whole answer exceeds it. It is valid JSON
    // with a city, which leaves its size as the only reason to refuse it.
    const std::string too_big = R"({"address":{"city":"Groß"},"pad":")" +
                                std::string(metadata_detail::kMaxGeocoderAnswer, 'x') + "\"}";
    fake.route("/reverse", [&](const FakeRequest& r) {
        FakeReply reply;
        // Coordinates arrive as text with six decimals, so the comparisons need "1.000000" and not
        // "1".
        const std::string lat = r.param("lat");
        if (lat == "1.000000") reply.body = "kein JSON";
        else if (lat == "2.000000") reply.body = too_big;
        else if (lat == "3.000000") reply.body = R"({"address":{"city":"Drei"}})" "\n";
        return reply;
    });
    testing::TempDir dir;
    auto db = testing::migrated(dir / "c.sqlite3");

    // The run object remembers which cells were already asked. Calls that pass none, as further
    // down, count as a later run.
    PlaceNameRun run;
    EXPECT_EQ(coarse_place_name(db, 1, 1, &run), std::nullopt);
    // 1.0001 degrees are 1000.1 thousandths, which round to the key 1000, the same as for 1.
    EXPECT_EQ(coarse_place_name(db, 1.0001, 1, &run), std::nullopt);  // same cell: not asked again in this run
    EXPECT_EQ(coarse_place_name(db, 2, 2, &run), std::nullopt);
    EXPECT_EQ(coarse_place_name(db, 3, 3, &run), "Drei");
    // One request each for the cells at 1, 2 and 3; the repeated position added none.
    EXPECT_EQ(fake.request_count(), 3u);
    // Both failed cells, the one with unreadable text and the one with the oversized answer, keep
    // a row without a name.
    EXPECT_EQ(int_of(db, "SELECT COUNT(*) FROM location_cache WHERE location_name IS NULL"), 2);

    // A later run asks the NULL cell again; a named cell never.
    EXPECT_EQ(coarse_place_name(db, 1, 1), std::nullopt);
    // 3.0002 rounds to the key 3000, whose name is cached. Only the NULL cell at 1 causes a new
    // request, which makes four.
    EXPECT_EQ(coarse_place_name(db, 3.0002, 3), "Drei");
    EXPECT_EQ(fake.request_count(), 4u);
    ::unsetenv("LUMARKO_GEOCODER_URL");
}

// A redirect is followed on the service's own host only: another host never hears of the
// position, and nothing it could answer becomes the place.
TEST(CoarsePlaceName, RedirectsAreFollowedOnlyOnTheServicesHost) {
    FakeService service, other;
    ::setenv("LUMARKO_GEOCODER_URL", service.base_url().c_str(), 1);
    other.route("/reverse", FakeReply{200, R"({"address":{"city":"Fremd"}})"});
    // Every position is answered with a redirect: latitude 4 to a relative path on the same
    // service, any other to the second service, which has a usable answer ready.
    service.route("/reverse", [&](const FakeRequest& r) {
        FakeReply reply;
        reply.status = 302;
        reply.headers = {{"Location", r.param("lat") == "4.000000" ? "/neu?lat=4" : other.base_url() + "/reverse?lat=5"}};
        return reply;
    });
    service.route("/neu", FakeReply{200, R"({"address":{"city":"Vier"}})"});
    testing::TempDir dir;
    auto db = testing::migrated(dir / "c.sqlite3");
    EXPECT_EQ(coarse_place_name(db, 4, 4), "Vier");
    EXPECT_EQ(coarse_place_name(db, 5, 5), std::nullopt);
    EXPECT_EQ(other.request_count(), 0u);
    // The three are /reverse for 4, /neu after its redirect, and /reverse for 5, whose redirect is
    // not followed.
    EXPECT_EQ(service.request_count(), 3u);
    ::unsetenv("LUMARKO_GEOCODER_URL");
}

// An application with a catalogue and the service at the fake.
struct GeocoderCommands : ::testing::Test {
    // Members are destroyed in reverse order, so the directory object outlives the harness, the
    // state and the fake.
    testing::TempDir dir;
    testing::Harness h;
    // The application gets this same object in SetUp, so the tests read the job's progress
    // directly from it.
    std::shared_ptr<AppState> state = std::make_shared<AppState>();
    FakeService fake;

    void SetUp() override {
        state->data_dir = dir / "data";
        state->catalog_path = state->data_dir / "catalog.sqlite3";
        state->catalog_caches_dir = state->data_dir / "catalog-caches";
        state->backups_dir = state->data_dir / "backups";
        // SQLite creates a missing database file but not its directory, so the directory has to
        // come first.
        std::filesystem::create_directories(state->data_dir);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without a
        // catalogue.
        ASSERT_TRUE(open_and_migrate_catalog(state->catalog_path));
        ASSERT_TRUE(h.app().register_state(state));
        ::setenv("LUMARKO_GEOCODER_URL", fake.base_url().c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("LUMARKO_GEOCODER_URL");
        ::unsetenv("LUMARKO_MAP_SEARCH_URL");
    }

    // Each call opens a connection of its own on the catalogue file, so a check sees what the job
    // has committed.
    CatalogConnection db() { return std::move(*open_catalog_connection(state->catalog_path)); }

    // The address is pasted in as SQL text: pass NULL or a literal with its quotes, such as
    // "'Schon da'". A trashed asset is one with trash_original_path set.
    void asset(int id, double lat, double lon, std::string address = "NULL", bool trashed = false) {
        auto c = db();
        testing::exec_ok(c, fmt::format("INSERT INTO assets(id, asset_uuid, path, filename, extension, file_size, "
                                        "modified_at, imported_at, gps_latitude, gps_longitude, location_address, "
                                        "trash_original_path) VALUES({0}, 'u{0}', '/f/{0}.jpg', '{0}.jpg', 'jpg', 1, 1, "
                                        "1, {1}, {2}, {3}, {4})",
                                        id, lat, lon, address, trashed ? "'/f/t.jpg'" : "NULL"));
    }

    // Polls up to 6000 times at 10 ms, at least 60 seconds, until the progress has stopped running
    // and the application is idle as well. After that the failure is recorded and the last
    // snapshot is still returned, so the caller's checks go on with it.
    JobProgress wait_backfill() {
        for (int i = 0; i < 6000; ++i) {
            auto p = *snapshot_progress(state->location_status);
            if (!p.running && h.app().idle()) return p;
            std::this_thread::sleep_for(10ms);
        }
        ADD_FAILURE() << "backfill did not end";
        return *snapshot_progress(state->location_status);
    }

    std::vector<json> events(std::string_view name) {
        std::vector<json> out;
        for (const auto& line : h.lines()) {
            // Parsing without exceptions turns a line that is not JSON into a discarded value,
            // which is no object and so is skipped.
            auto j = json::parse(line, nullptr, false);
            if (j.is_object() && j.value("event", "") == name) out.push_back(j["payload"]);
        }
        return out;
    }
};

TEST_F(GeocoderCommands, AddressBackfillFillsEachCellOnceAndReports) {
    fake.route("/reverse", [](const FakeRequest& r) {
        FakeReply reply;
        const std::string lat = r.param("lat");
        // The white space around the first address must be trimmed before storing. The last answer
        // is blank once trimmed and counts as no result.
        reply.body = lat.starts_with("48.137") ? R"({"display_name":" Marienplatz 1, München\n"})"
                     : lat == "52.500000"     ? R"({"display_name":"Unter den Linden, Berlin"})"
                                              : R"({"display_name":" \t "})";
        return reply;
    });
    // The latitudes 48.13721 to 48.13724 all round to the key 48137, so these four share one cell
    // with asset 5.
    for (int id = 1; id <= 4; ++id) asset(id, 48.1372 + id * 1e-5, 11.5754);
    // An address of blanks only counts as missing.
    asset(5, 48.1372, 11.5754, "'  '");
    asset(6, 52.5, 13.4);
    asset(7, 10.5, 10.5);
    // The trashed asset is no candidate, nor is the next one, which has an address already.
    asset(8, 52.5, 13.4, "NULL", true);
    asset(9, 52.5, 13.4, "'Schon da'");

    // Assets 1 to 7 are the candidates.
    EXPECT_EQ(h.call("missing_location_address_count").text, "7");
    EXPECT_EQ(h.call("start_location_address_backfill").text, "null");
    // The first run cannot be over yet, because it has to pause at least 1100 ms between its last
    // two requests.
    auto again = h.call("start_location_address_backfill");
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(again.reply, "Der Adressabgleich läuft bereits");
    auto done = wait_backfill();

    // Six are the five assets of the shared cell and asset 6; the one without a result is asset 7.
    EXPECT_EQ(done.message, "Präziser Adressabgleich fertig: 6 Adressen ergänzt, 1 ohne Ergebnis");
    EXPECT_EQ(done.discovered, 7u);
    EXPECT_EQ(done.processed, 7u);
    EXPECT_FALSE(done.cancelled);
    EXPECT_EQ(done.current_file, std::nullopt);
    auto seen = fake.requests();
    // Seven assets lie in three cells, and each cell is asked once.
    ASSERT_EQ(seen.size(), 3u);
    for (const auto& r : seen) {
        EXPECT_EQ(r.param("zoom"), "18");
        EXPECT_EQ(r.header("User-Agent"), "Lumarko/9.1 (local photo catalog; user-requested address backfill)");
    }
    // The request carries the position of asset 1, 48.1372 + 0.00001, and not the rounded value of
    // the cell.
    EXPECT_EQ(seen[0].target,
              "/reverse?format=jsonv2&lat=48.137210&lon=11.575400&zoom=18&addressdetails=1&accept-language=de");
    // Requests have to keep their distance in time, so the run takes longer than its answers need.
    EXPECT_GE(seen[2].at - seen[1].at, 1100ms);

    auto c = db();
    EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM assets WHERE location_address='Marienplatz 1, München'"), 5);
    EXPECT_EQ(text_of(c, "SELECT location_address FROM assets WHERE id=6"), "Unter den Linden, Berlin");
    // Asset 7 got only a blank answer and asset 8 is in the trash; both stay NULL.
    EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM assets WHERE id IN (7, 8) AND location_address IS NULL"), 2);
    EXPECT_EQ(text_of(c, "SELECT location_address FROM assets WHERE id=9"), "Schon da");

    auto sent = events("location-progress");
    // There are four events for three cells: preparing, the start at 0 of 7, one at 5 after the
    // shared cell, and the end. The other two cells send none of their own.
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0]["message"], "Adressabgleich wird vorbereitet …");
    EXPECT_EQ(sent[1]["message"], "Ermittle Adressen aus Koordinaten – 0 von 7");
    EXPECT_EQ(sent[2]["processed"], 5);
    EXPECT_EQ(sent[3]["message"], done.message);
    // Asset 7 still counts as missing, so a later run would have it as a candidate again.
    EXPECT_EQ(h.call("missing_location_address_count").text, "1");
}

TEST_F(GeocoderCommands, AddressBackfillCancelEndsAHeldRequest) {
    // Held past the wait's limit: only the cancel can end the backfill.
    fake.route("/reverse", FakeReply{.body = R"({"display_name":"X"})", .delay = 120s});
    asset(1, 48.1, 11.5);
    asset(2, 52.5, 13.4);
    ASSERT_TRUE(h.call("start_location_address_backfill").ok);
    // Waits up to about 10 seconds for the request to arrive, so that the cancel meets a request
    // in flight and not a job that has yet to ask.
    for (int i = 0; i < 1000 && fake.request_count() == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(h.call("cancel_location_address_backfill").text, "null");
    auto done = wait_backfill();
    EXPECT_TRUE(done.cancelled);
    // The interrupted asset does not count as processed, and the second position is never asked.
    EXPECT_EQ(done.processed, 0u);
    EXPECT_EQ(done.message, "Adressabgleich abgebrochen: 0 Adressen gespeichert");
    EXPECT_EQ(fake.request_count(), 1u);
}

TEST_F(GeocoderCommands, ACatalogueSwitchStopsTheAddressBackfillFirst) {
    // Held past the wait's limit: only the cancel can end the backfill.
    fake.route("/reverse", FakeReply{.body = R"({"display_name":"X"})", .delay = 120s});
    asset(1, 48.1, 11.5);
    ASSERT_TRUE(h.call("start_location_address_backfill").ok);
    for (int i = 0; i < 1000 && fake.request_count() == 0; ++i) std::this_thread::sleep_for(10ms);
    // The command has to end the job itself. Nothing waits between its return and the snapshot, so
    // the progress must already be final by then.
    auto made = h.call("new_catalog", {{"name", "Neu"}});
    ASSERT_TRUE(made.ok) << made.text;
    auto p = *snapshot_progress(state->location_status);
    EXPECT_FALSE(p.running);
    EXPECT_TRUE(p.cancelled);
    EXPECT_EQ(p.message, "Adressabgleich abgebrochen: 0 Adressen gespeichert");
}

TEST_F(GeocoderCommands, AddressBackfillWithoutCandidatesAsksNothing) {
    asset(1, 52.5, 13.4, "'Da'");
    EXPECT_EQ(h.call("missing_location_address_count").text, "0");
    ASSERT_TRUE(h.call("start_location_address_backfill").ok);
    auto done = wait_backfill();
    EXPECT_EQ(done.message, "Präziser Adressabgleich fertig: 0 Adressen ergänzt, 0 ohne Ergebnis");
    EXPECT_EQ(fake.request_count(), 0u);
    auto sent = events("location-progress");
    // Without candidates the events are the preparation, the start at 0 of 0 and the end.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1]["message"], "Ermittle Adressen aus Koordinaten – 0 von 0");
}

TEST_F(GeocoderCommands, AddressBackfillEndsOnADatabaseError) {
    asset(1, 52.5, 13.4);
    {
        // The block closes this connection before the job starts.
        auto c = db();
        // The trigger aborts each write of an address, and its text has to come back in the job's
        // final message.
        testing::exec_ok(c, "CREATE TRIGGER no_address BEFORE UPDATE OF location_address ON assets "
                            "BEGIN SELECT RAISE(ABORT, 'gesperrt'); END");
    }
    fake.route("/reverse", FakeReply{.body = R"({"display_name":"Berlin"})"});
    ASSERT_TRUE(h.call("start_location_address_backfill").ok);
    auto done = wait_backfill();
    EXPECT_EQ(done.message, "Adressabgleich fehlgeschlagen: gesperrt");
    // The progress still names the asset whose write failed.
    EXPECT_EQ(done.current_asset_id, 1);
    EXPECT_EQ(events("location-progress").back()["message"], done.message);
}

TEST_F(GeocoderCommands, ResolveLocationSearchesByTextWithoutRepeatedPaths) {
    // The second hit differs from the first by a blank after the state and by capitals in the
    // city; its path counts as repeated and is dropped. The third has no address and so no path.
    // Paths start with the country, the other way round than the coarse names.
    fake.route("/search", FakeReply{.body = R"x([
        {"display_name":"Bremen, Deutschland","address":{"city":"Bremen","state":"Bremen","country":"Deutschland"}},
        {"display_name":"Bremen (Stadt)","address":{"state":"Bremen ","country":"Deutschland","city":"BREMEN"}},
        {"display_name":"ohne Adresse"}])x"});
    // The text is trimmed before it is sent, and null coordinates count as no position.
    auto answer = h.call("resolve_location", {{"query", " Bremen "}, {"latitude", nullptr}, {"longitude", nullptr}});
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, R"([{"path":"Deutschland › Bremen","label":"Bremen, Deutschland"}])");
    auto seen = fake.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "/search?format=jsonv2&q=Bremen&limit=5&addressdetails=1&accept-language=de");
    EXPECT_EQ(seen[0].header("User-Agent"), "Lumarko/9.1 (local photo catalog; user-triggered place lookup)");

    // Blank text and no position: no request at all.
    EXPECT_EQ(h.call("resolve_location", {{"query", " \u3000"}, {"latitude", 52.5}}).text, "[]");
    // The ideographic space is trimmed like a blank, and a latitude without a longitude is no
    // position.
    EXPECT_EQ(fake.request_count(), 1u);
}

TEST_F(GeocoderCommands, ResolveLocationByPositionIgnoresTheText) {
    fake.route("/reverse", FakeReply{.body = R"({"display_name":"Opernhaus, Sydney","address":{"country":"Australien",)"
                                             R"("state":"New South Wales","city":"Sydney"}})"});
    // With both coordinates present the lookup goes to /reverse and the text is not sent at all.
    auto answer = h.call("resolve_location", {{"query", "Bremen"}, {"latitude", -33.8688}, {"longitude", 151.2093}});
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, R"([{"path":"Australien › New South Wales › Sydney","label":"Opernhaus, Sydney"}])");
    ASSERT_EQ(fake.request_count(), 1u);
    EXPECT_EQ(fake.requests()[0].target, "/reverse?format=jsonv2&lat=-33.868800&lon=151.209300&zoom=18&"
                                         "addressdetails=1&accept-language=de");
}

TEST_F(GeocoderCommands, ResolveLocationFailuresSayWhereTheyHappened) {
    fake.route("/search", [](const FakeRequest& r) {
        FakeReply reply;
        const std::string q = r.param("q");
        if (q == "voll") reply.status = 503, reply.body = "{}";
        else if (q == "kaputt") reply.body = std::string(400, ' ') + "[]", reply.broken = true;
        else if (q == "text") reply.body = "<html>";
        else if (q == "riesig") reply.body = std::string(metadata_detail::kMaxGeocoderAnswer + 1, ' ');
        else reply.body = R"({"error":"Unable to geocode"})";
        return reply;
    });
    // Only the start of each message is compared, as the rest is left open for "kaputt" and
    // "text". The body of "kaputt" is valid JSON, blanks and then [], so its failure has to come
    // from the broken transfer and not from the parser. "riesig" is one byte over the limit.
    const std::pair<const char*, std::string> cases[] = {
        {"voll", "Ortsdienst antwortet nicht: HTTP-Status 503 Service Unavailable"},
        {"kaputt", "Ortsantwort ist ungültig: "},
        {"text", "Ortsantwort ist ungültig: "},
        {"riesig", "Ortsantwort ist ungültig: Antwort ist größer als 4 MiB"},
    };
    for (const auto& [q, text] : cases) {
        auto answer = h.call("resolve_location", {{"query", q}});
        EXPECT_FALSE(answer.ok) << q;
        EXPECT_TRUE(answer.reply.get<std::string>().starts_with(text)) << q << ": " << answer.text;
    }
    // An error object of the service is no failure, only no place.
    EXPECT_EQ(h.call("resolve_location", {{"query", "nichts"}}).text, "[]");

    ::setenv("LUMARKO_GEOCODER_URL", closed_service().c_str(), 1);
    // The new address takes effect in the running application, so the variable is read after
    // startup. Nothing listens on the port, which gives a message other than that for a bad
    // status.
    auto missing = h.call("resolve_location", {{"query", "Bremen"}});
    EXPECT_FALSE(missing.ok);
    EXPECT_TRUE(missing.reply.get<std::string>().starts_with("Ortsdienst nicht erreichbar: ")) << missing.text;
}

TEST_F(GeocoderCommands, MapLinkChecksTheRangeAndOpensTheSearch) {
    // The limits themselves are valid, -90 to 90 and -180 to 180; a ten-millionth of a degree
    // beyond 90 is already refused.
    const std::pair<json, bool> cases[] = {
        {{{"latitude", 90.0000001}, {"longitude", 0}}, false}, {{{"latitude", 0}, {"longitude", -180.001}}, false},
        {{{"latitude", -90}, {"longitude", 180}}, true},      {{{"latitude", 90}, {"longitude", -180}}, true},
    };
    for (const auto& [args, ok] : cases) {
        auto answer = h.call("open_map_coordinates", args);
        EXPECT_EQ(answer.ok, ok) << args.dump();
        if (!ok) EXPECT_EQ(answer.reply, "Ungültige Koordinaten");
    }
    ::setenv("LUMARKO_MAP_SEARCH_URL", "https://karten.example/", 1);
    EXPECT_EQ(h.call("open_map_coordinates", {{"latitude", -33.8688}, {"longitude", 151.2093}}).text, "null");
    auto lines = h.lines();
    // The opened address is the last line sent out, with both coordinates at seven decimals.
    EXPECT_EQ(json::parse(lines.back()), (json{{"opened", "https://karten.example/maps/search/?api=1&query=-33.8688000,151.2093000"}}));
    // Opening the map needs no lookup at the geocoding service.
    EXPECT_EQ(fake.request_count(), 0u);
}

}  // namespace
}  // namespace lumarko
