// Topaz upscaling against a loopback fake: the upload form, polling with its events and job row,
// the download, the output beside its source with its metadata, and every way a job can fail.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "ai/ai.h"
#include "fakes/fake_service.h"
#include "support/edit_fixtures.h"

namespace lumarko {
namespace {

namespace fs = std::filesystem;
using fakes::FakeReply;
using fakes::FakeRequest;
using fakes::FakeService;
using nlohmann::json;

// One refused upload repeats this key in its message, where the error shown must carry a
// placeholder instead.
constexpr char kTopazKey[] = "topaz-key-123";

// The encoder's buffer belongs to the caller, so its bytes are copied before it is released.
std::string topaz_jpeg_bytes(int w, int h) {
    void* data = nullptr;
    std::size_t size = 0;
    testing::noise(w, h).write_to_buffer(".jpg", &data, &size);
    std::string bytes(static_cast<const char*>(data), size);
    g_free(data);
    return bytes;
}

// Reads the existing metadata first and changes one tag in a copy, so the other EXIF entries
// survive the write. Writing changes the file, so a test that needs a certain file time must set
// it afterwards.
void set_date_taken(const fs::path& path, const std::string& value) {
    auto img = Exiv2::ImageFactory::open(path.string());
    img->readMetadata();
    Exiv2::ExifData exif = img->exifData();
    exif["Exif.Photo.DateTimeOriginal"] = value;
    img->setExifData(exif);
    img->writeMetadata();
}

// Returns an empty string when the tag is missing, which makes a result without a date fail the
// comparison and not throw.
std::string date_taken(const fs::path& path) {
    auto img = Exiv2::ImageFactory::open(path.string());
    img->readMetadata();
    auto it = img->exifData().findKey(Exiv2::ExifKey("Exif.Photo.DateTimeOriginal"));
    return it == img->exifData().end() ? std::string() : it->toString();
}

std::int64_t mtime_of(const fs::path& path) {
    // The structure starts zeroed, so a path that cannot be read gives the time 0 and not a random
    // value.
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mtime;
}

// A catalogue plus a fake service that plays one complete job: upload, status, download link and
// result file. The defaults lead to success. A test changes the status list or replaces a single
// route to make one stage fail while the others keep working.
struct TopazWorld : testing::EditWorld {
    FakeService fake;
    std::vector<std::string> statuses = {R"({"status":"Processing","progress":42.6})",
                                         R"({"status":"Completed","progress":100})"};
    std::size_t polls = 0;
    // Twice the 400x300 that photo() writes by default, as the real result would be.
    std::string result = topaz_jpeg_bytes(800, 600);
    std::mutex m;

    TopazWorld() {
        fake.route("/image/v1/enhance/async", FakeReply{200, R"({"process_id":"job-42","eta":30})"});
        fake.route("/image/v1/status/job-42", [this](const FakeRequest&) {
            std::lock_guard g(m);
            // Each poll takes the next status and the last one repeats for good. With two entries,
            // polls 0, 1 and 2 give entries 0, 1 and 1. A single "Pending" therefore plays a job
            // that never ends. The lock keeps the counter and the choice together.
            const std::string& s = statuses[std::min(polls++, statuses.size() - 1)];
            return FakeReply{200, s};
        });
        link(fake.base_url() + "/result/foto.jpg");
        fake.route("/result/foto.jpg", [this](const FakeRequest&) { return FakeReply{200, result, "image/jpeg"}; });
    }

    // Sets the address that the download step hands out. The constructor points it at the fake's
    // own result route.
    void link(const std::string& url) {
        fake.route("/image/v1/download/job-42", FakeReply{200, json{{"download_url", url}}.dump()});
    }

    std::int64_t photo(const std::string& name, int w = 400, int h = 300) {
        testing::write_jpeg(testing::noise(w, h), photos / name);
        return catalogued(name);
    }

    TopazJob job(std::int64_t id) {
        TopazJob j;
        j.asset_id = id;
        j.base_url = fake.base_url();
        // The interval of one millisecond lets a test use up all 450 polls quickly.
        j.polling = {std::chrono::milliseconds(1), 450};
        return j;
    }

    // Passing no key makes the callback report a missing one, in the way a failed key lookup
    // would.
    std::expected<DerivedAsset, std::string> run(const TopazJob& j, std::optional<std::string> key = kTopazKey) {
        auto source = [key]() -> std::expected<std::string, std::string> {
            if (!key) return std::unexpected("Kein Topaz-API-Schlüssel im Systemschlüsselbund gespeichert");
            return *key;
        };
        // The upscale hands over its final work as a function. Here it runs at once on the calling
        // thread, so the result is complete when run() returns.
        auto direct = [](const std::function<std::expected<DerivedAsset, std::string>()>& work) { return work(); };
        return run_topaz_upscale(h.app(), catalog_paths_of(state()), source, j, direct);
    }

    // Collects state and message of the job events in the order they were sent. Other events are
    // skipped, and each job event must name the job that the fake accepted.
    std::vector<std::pair<std::string, std::string>> events() {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& line : h.lines()) {
            auto j = json::parse(line);
            if (j.value("event", "") != "topaz-job-status") continue;
            EXPECT_EQ(j["payload"]["process_id"], "job-42");
            out.emplace_back(j["payload"]["state"], j["payload"]["message"]);
        }
        return out;
    }

    struct JobRow {
        std::string state, message;
        std::optional<std::string> error, output;
    };
    // Returns nothing if the job has no row. Error and output may be NULL, so they are read as
    // optional values and a test can tell NULL from an empty text.
    std::optional<JobRow> row() {
        auto c = db();
        auto r = c.query_row("SELECT state, last_message, error, output_path FROM topaz_jobs WHERE process_id='job-42'", {},
                             [](const Row& r) -> SqlResult<JobRow> {
                                 return JobRow{*r.text(0), *r.text(1), *r.opt_text(2), *r.opt_text(3)};
                             });
        if (!r) return std::nullopt;
        return *r;
    }

    std::vector<std::string> files() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(photos)) names.push_back(e.path().filename().string());
        // Sorted because the order of directory entries is not fixed.
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST(Topaz, UploadsPollsDownloadsAndCataloguesTheDoubledImage) {
    TopazWorld w;
    const auto before = w.photo("vorher.jpg");
    const auto foto = w.photo("foto.jpg");
    const auto after = w.photo("nachher.jpg");
    set_date_taken(w.photos / "foto.jpg", "2021:06:05 14:30:00");
    struct timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
    // The file time is set after the EXIF date, since writing the metadata would have replaced it.
    // Both dates must later appear on the output.
    ASSERT_EQ(::utimensat(AT_FDCWD, (w.photos / "foto.jpg").c_str(), times, 0), 0);
    auto db = w.db();
    ASSERT_TRUE(db.execute("INSERT INTO nodes(id, name, created_at) VALUES(5, 'Urlaub', 0)"));
    for (auto [id, pos] : {std::pair{before, 0}, {foto, 1}, {after, 2}})
        ASSERT_TRUE(db.execute("INSERT INTO node_assets(node_id, asset_id, added_at, position) VALUES(5, ?1, 0, ?2)",
                               sql_params(id, pos)));
    ASSERT_TRUE(db.execute("UPDATE assets SET rating=3 WHERE id=?1", sql_params(foto)));

    auto made = w.run(w.job(foto));
    ASSERT_TRUE(made) << made.error();
    const fs::path out = w.photos / "foto-topaz-2x.jpg";
    EXPECT_EQ(made->path, out.string());
    EXPECT_EQ(made->source_assets, 1u);
    EXPECT_EQ(made->width, 800);
    EXPECT_EQ(made->height, 600);

    // Progress is rounded to whole percent, so 42.6 is shown as 43 %. "Completed" appears twice:
    // first when the service reports the job done, then once the output has been saved.
    EXPECT_EQ(w.events(), (std::vector<std::pair<std::string, std::string>>{
                              {"Pending", "Topaz-Auftrag job-42 angenommen; voraussichtliche Fertigstellung: 30"},
                              {"Processing", "Topaz-Auftrag job-42: Processing (43 %)"},
                              {"Completed", "Topaz-Auftrag job-42: Completed (100 %)"},
                              {"Completed", "Topaz-Auftrag job-42: Ausgabe gespeichert"}}));

    auto seen = w.fake.requests();
    // The five requests are the upload, two polls, the request for the download link and the
    // download itself.
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0].path, "/image/v1/enhance/async");
    EXPECT_EQ(seen[0].header("X-API-Key"), kTopazKey);
    std::vector<std::string> parts;
    for (const auto& p : seen[0].parts)
        parts.push_back(p.name + "=" + (p.filename.empty() ? p.content : p.filename + "|" + p.content_type));
    // No model was chosen, so the default is sent. The size is computed from the source: 2 * 400
    // by 2 * 300.
    EXPECT_EQ(parts, (std::vector<std::string>{"image=foto.jpg|image/jpeg", "model=Wonder 3.5", "output_width=800",
                                               "output_height=600", "output_format=jpeg"}));
    EXPECT_EQ(seen[0].parts[0].content, testing::read_bytes(w.photos / "foto.jpg"));
    EXPECT_EQ(seen[1].path, "/image/v1/status/job-42");
    EXPECT_EQ(seen[1].header("X-API-Key"), kTopazKey);
    EXPECT_EQ(seen[3].path, "/image/v1/download/job-42");
    EXPECT_EQ(seen[3].header("X-API-Key"), kTopazKey);
    EXPECT_EQ(seen[4].path, "/result/foto.jpg");
    // The key goes to the service's own endpoints but not to the address in the download link,
    // which may belong to another host.
    EXPECT_EQ(seen[4].header("X-API-Key"), "");
    // The two polls were two intervals apart at least.
    EXPECT_GE(seen[2].at - seen[1].at, std::chrono::milliseconds(1));

    EXPECT_EQ(date_taken(out), "2021:06:05 14:30:00");
    // The output carries the time of the source and not the moment it was written.
    EXPECT_EQ(mtime_of(out), 1600000000);
    auto row = w.row();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->state, "Completed");
    EXPECT_EQ(row->message, "Topaz-Ausgabe gespeichert und katalogisiert");
    EXPECT_EQ(row->error, std::nullopt);
    EXPECT_EQ(row->output, out.string());
    EXPECT_EQ(*db.query_int("SELECT rating FROM assets WHERE id=?1", sql_params(made->asset_id)), 3);
    auto order = db.query_rows("SELECT asset_id FROM node_assets WHERE node_id=5 ORDER BY position", {},
                               [](const Row& r) { return r.integer(0); });
    ASSERT_TRUE(order);
    // The output is placed right behind its source, before the photo that followed it.
    EXPECT_EQ(*order, (std::vector<std::int64_t>{before, foto, made->asset_id, after}));
}

TEST(Topaz, RefusesBeforeSendingAnything) {
    TopazWorld w;
    const auto foto = w.photo("foto.jpg");
    testing::noise(40, 30).webpsave((w.photos / "bild.webp").c_str());
    const auto webp = w.catalogued("bild.webp");
    // 2 * 16,001 is 32,002 and just passes the limit of 32,000. The other side is only 8 pixels,
    // which keeps the file small and makes sure that only one side is too long.
    testing::write_jpeg(testing::solid(16001, 8, {0, 0, 0}), w.photos / "breit.jpg");
    const auto wide = w.catalogued("breit.jpg");
    testing::write_jpeg(testing::solid(8, 16001, {0, 0, 0}), w.photos / "hoch.jpg");
    const auto tall = w.catalogued("hoch.jpg");
    { std::ofstream(w.photos / "riesig.jpg"); }
    // 500 * 1024 * 1024 is 524,288,000, so the file is one byte too large. It holds no image, yet
    // the size is what gets reported.
    fs::resize_file(w.photos / "riesig.jpg", 524'288'001);
    const auto huge = w.catalogued("riesig.jpg");

    struct Case {
        std::int64_t id;
        std::optional<std::string> model;
        std::string error;
    };
    // Model names must match exactly: "wonder 3.5" differs from the supported name only in its
    // first letter and is refused.
    const Case cases[] = {
        {foto, "wonder 3.5", "Dieses Topaz-Modell wird nicht unterstützt"},
        {foto, "Wonder 4", "Dieses Topaz-Modell wird nicht unterstützt"},
        {webp, {}, "Topaz 2× unterstützt derzeit JPEG, PNG und TIFF"},
        {wide, {}, "Die doppelte Bildbreite übersteigt das Topaz-Limit von 32.000 Pixeln"},
        {tall, {}, "Die doppelte Bildhöhe übersteigt das Topaz-Limit von 32.000 Pixeln"},
        {huge, {}, "Das Quellbild ist größer als 500 MB und kann nicht an Topaz übertragen werden"},
        {4242, {}, "Query returned no rows"},
    };
    for (const auto& c : cases) {
        TopazJob j = w.job(c.id);
        j.model = c.model;
        auto r = w.run(j);
        ASSERT_FALSE(r) << c.error;
        EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_EQ(w.run(w.job(foto), std::nullopt).error(), "Kein Topaz-API-Schlüssel im Systemschlüsselbund gespeichert");
    EXPECT_EQ(w.fake.request_count(), 0u);
    // A refused job also stays silent: no event is sent for work that the service never accepted.
    EXPECT_TRUE(w.events().empty());
}

TEST(Topaz, JobsThatEndBadlyKeepTheirRowAndWriteNothing) {
    struct Case {
        std::vector<std::string> statuses;
        std::string error;
        std::string state;
        bool has_error;
    };
    // Status names are case-sensitive, so "processing" is unknown. States that end the job are
    // stored with their error. An unreadable status answer and running out of polls leave the row
    // at "Pending" without an error, although the caller does get one.
    const Case cases[] = {
        {{R"({"status":"processing"})"}, "Topaz-Auftrag job-42 meldet einen unbekannten Status: processing", "Unknown", true},
        {{R"({"status":"Pending","eta":9})", R"({"status":"Failed"})"}, "Topaz-Auftrag job-42 konnte das Bild nicht verarbeiten",
         "Failed", true},
        {{R"({"status":"Cancelled"})"}, "Topaz-Auftrag job-42 wurde abgebrochen", "Cancelled", true},
        {{R"({"progress":5})"}, "Topaz-Statusantwort ist ungültig", "Pending", false},
        {{R"({"status":"Pending"})"}, "Topaz hat innerhalb von 15 Minuten kein Ergebnis geliefert", "Pending", false},
    };
    for (const auto& c : cases) {
        TopazWorld w;
        w.statuses = c.statuses;
        auto r = w.run(w.job(w.photo("foto.jpg")));
        ASSERT_FALSE(r) << c.error;
        EXPECT_EQ(r.error(), c.error);
        auto row = w.row();
        ASSERT_TRUE(row);
        EXPECT_EQ(row->state, c.state);
        EXPECT_EQ(row->error.has_value(), c.has_error);
        if (c.has_error) EXPECT_EQ(row->error, c.error);
        EXPECT_EQ(w.files(), std::vector<std::string>{"foto.jpg"});
        // Picks out the case that runs out of polls. The case with the invalid answer also stays
        // "Pending" without an error, but its text contains no "status".
        if (c.state == "Pending" && !c.has_error && c.statuses[0].find("status") != std::string::npos) {
            EXPECT_EQ(w.polls, 450u);
            // One event for the accepted job and one for each of the 450 polls, even though the
            // status never changes.
            EXPECT_EQ(w.events().size(), 451u);
        }
    }
    // The unknown status still went out as the service sent it.
    TopazWorld w;
    w.statuses = {R"({"status":"processing","eta":4})"};
    ASSERT_FALSE(w.run(w.job(w.photo("foto.jpg"))));
    // The row stores "Unknown" for such a job, but the event keeps the service's own word. Without
    // a progress value the message shows the ETA.
    const std::pair<std::string, std::string> unknown{"processing", "Topaz-Auftrag job-42: processing (ETA 4)"};
    EXPECT_EQ(w.events().back(), unknown);
}

TEST(Topaz, FailedAnswersAndLinks) {
    const std::string echo = std::string(R"({"message":"Schlüssel )") + kTopazKey + R"( unbekannt"})";
    struct Case {
        std::string route;
        FakeReply reply;
        std::string error;
    };
    // The top-level message is looked at first. If it exists but is not a text, the nested one is
    // not used instead. The nested message counts when there is no top-level one. A link must not
    // lead to a local file or to plain http on another host, and a redirect is held to the same
    // rule. The result must also have the requested format.
    const Case cases[] = {
        {"/image/v1/enhance/async", {400, R"({"message":5,"error":{"message":"x"}})"},
         "Topaz-Upload fehlgeschlagen (HTTP 400 Bad Request): Unbekannter Fehler"},
        {"/image/v1/enhance/async", {401, echo},
         "Topaz-Upload fehlgeschlagen (HTTP 401 Unauthorized): Schlüssel [API-Schlüssel ausgeblendet] unbekannt"},
        {"/image/v1/enhance/async", {599, R"({"error":{"message":"weg"}})"},
         "Topaz-Upload fehlgeschlagen (HTTP 599 <unknown status code>): weg"},
        {"/image/v1/enhance/async", {200, R"({"eta":3})"}, "Topaz-Antwort enthält keine Auftragsnummer"},
        {"/image/v1/enhance/async", {200, "{\"process_id\":\"\xff\"}"}, "Topaz-Antwort konnte nicht gelesen werden"},
        {"/image/v1/status/job-42", {503, "busy", "text/plain"},
         "Topaz-Status fehlgeschlagen (HTTP 503 Service Unavailable): Unbekannter Fehler"},
        {"/image/v1/download/job-42", {500, R"({"message":"nein"})"},
         "Topaz-Ausgabe fehlgeschlagen (HTTP 500 Internal Server Error): nein"},
        {"/image/v1/download/job-42", {200, R"({"download_url":"file:///etc/passwd"})"}, "Topaz hat keinen Download-Link geliefert"},
        {"/image/v1/download/job-42", {200, R"({"download_url":"http://example.com/x.jpg"})"}, "Topaz hat keinen Download-Link geliefert"},
        {"/image/v1/download/job-42", {200, R"({"url":"x"})"}, "Topaz hat keinen Download-Link geliefert"},
        {"/result/foto.jpg", {404, "nope", "text/plain"}, "Topaz-Ergebnisdownload fehlgeschlagen (HTTP 404 Not Found)"},
        {"/result/foto.jpg", {302, "", "text/plain", {{"Location", "file:///etc/passwd"}}}, "Topaz hat keinen Download-Link geliefert"},
        {"/result/foto.jpg", {200, "\x89PNG\r\n\x1A\n not the jpeg asked for", "image/png"}, "Topaz-Ergebnis konnte nicht gelesen werden"},
        {"/result/foto.jpg", {200, topaz_jpeg_bytes(80, 60), "image/jpeg", {}, {}, {}, true}, "Topaz-Ergebnis konnte nicht gelesen werden"},
    };
    for (const auto& c : cases) {
        TopazWorld w;
        // Replaces one route after the constructor has set them all, so the job runs normally up
        // to the stage under test.
        w.fake.route(c.route, c.reply);
        auto r = w.run(w.job(w.photo("foto.jpg")));
        ASSERT_FALSE(r) << c.error;
        EXPECT_EQ(r.error(), c.error);
        EXPECT_EQ(w.files(), std::vector<std::string>{"foto.jpg"});
        // The one asset is the source. A failed job adds none.
        EXPECT_EQ(w.count("SELECT COUNT(*) FROM assets"), 1);
    }
    {
        // A service that is down is named with the client's cause, as the OpenAI texts name it.
        TopazWorld d;
        TopazJob j = d.job(d.photo("foto.jpg"));
        const int port = fakes::closed_port();
        j.base_url = "http://127.0.0.1:" + std::to_string(port);
        EXPECT_EQ(d.run(j).error(),
                  "Topaz konnte nicht erreicht werden: Verbindung abgelehnt (127.0.0.1, Port " + std::to_string(port) + ")");
        EXPECT_EQ(d.files(), std::vector<std::string>{"foto.jpg"});
    }
    {
        // A broken-off result removes its own reservation only, never the file whose name was taken.
        TopazWorld v;
        v.fake.route("/result/foto.jpg", FakeReply{200, topaz_jpeg_bytes(80, 60), "image/jpeg", {}, {}, {}, true});
        const auto foto = v.photo("foto.jpg");
        testing::write_bytes(v.photos / "foto-topaz-2x.jpg", "alt");
        EXPECT_EQ(v.run(v.job(foto)).error(), "Topaz-Ergebnis konnte nicht gelesen werden");
        EXPECT_EQ(v.files(), (std::vector<std::string>{"foto-topaz-2x.jpg", "foto.jpg"}));
        EXPECT_EQ(testing::read_bytes(v.photos / "foto-topaz-2x.jpg"), "alt");
    }
    TopazWorld w;
    w.fake.route("/image/v1/enhance/async", FakeReply{200, R"({"process_id":"job-42"})"});
    const auto foto = w.photo("foto.jpg");
    auto db = w.db();
    // The fake gives out the number "job-42", and a row with that number already exists. The
    // upload itself succeeds and the error comes from storing the job.
    ASSERT_TRUE(db.execute("INSERT INTO topaz_jobs VALUES('job-42', ?1, 'Pending', 'alt', NULL, NULL, 0, 0)", sql_params(foto)));
    auto r = w.run(w.job(foto));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("Dieser Eintrag ist im Katalog bereits vorhanden"), std::string::npos) << r.error();
    // No event is sent for the accepted job when its row could not be stored.
    EXPECT_TRUE(w.events().empty());
}

TEST(TopazOutput, NamesBesideTheSourceInLowerCase) {
    testing::TempDir dir;
    testing::write_bytes(dir / "IMG_0001-topaz-2x.jpeg", "x");
    // Only the extension is put into lower case and the stem stays as it is. The lower-case name
    // is already taken, so a number is added.
    EXPECT_EQ(next_topaz_output_path(dir / "IMG_0001.JPEG").value(), dir / "IMG_0001-topaz-2x-1.jpeg");
    // A source without an extension gets ".jpg".
    EXPECT_EQ(next_topaz_output_path(dir / "ohne").value(), dir / "ohne-topaz-2x.jpg");
    EXPECT_EQ(testing::read_bytes(dir / "IMG_0001-topaz-2x.jpeg"), "x");
}

TEST(TopazOutput, MetadataToolsAreFoundInOrderAndTheirFailuresKeepTheFile) {
    TopazWorld w;
    const fs::path tools = w.home / "tools";
    fs::create_directories(tools);
    testing::write_bytes(tools / "fails", "#!/bin/sh\nexit 1\n");
    // The script must be executable. Otherwise the case would test a tool that cannot be started
    // and not one that starts and fails.
    fs::permissions(tools / "fails", fs::perms::owner_all);

    // Only a later place holds ExifTool: it is used.
    TopazJob later = w.job(w.photo("foto.jpg"));
    set_date_taken(w.photos / "foto.jpg", "2020:01:02 03:04:05");
    // The first path does not exist, so the search goes on to the second. The date in the output
    // shows that the tool found there did run.
    later.tools.exiftool = {tools / "keins", "/usr/bin/exiftool"};
    auto made = w.run(later);
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(date_taken(made->path), "2020:01:02 03:04:05");

    struct Case {
        std::vector<fs::path> exiftool;
        fs::path touch;
        std::string error;
    };
    // Only a missing tool makes the search move on. In the first case the failing script exists
    // and is therefore used, and the working ExifTool behind it is not tried. Metadata and file
    // date are two separate steps with their own messages.
    const Case cases[] = {
        {{tools / "fails", "/usr/bin/exiftool"}, "/usr/bin/touch", "EXIF-Metadaten konnten nicht in die Topaz-Ausgabe geschrieben werden"},
        {{tools / "keins"}, "/usr/bin/touch", "ExifTool fehlt; Topaz-Ausgabe kann nicht mit den Metadaten des Originals versehen werden"},
        {{"/usr/bin/exiftool"}, tools / "fails", "Dateidatum konnte nicht in die Topaz-Ausgabe übernommen werden"},
        {{"/usr/bin/exiftool"}, tools / "keins", "Dateidatum konnte nicht übernommen werden: "},
    };
    for (const auto& c : cases) {
        TopazWorld v;
        TopazJob j = v.job(v.photo("foto.jpg"));
        j.tools.exiftool = c.exiftool;
        j.tools.touch = c.touch;
        auto r = v.run(j);
        ASSERT_FALSE(r) << c.error;
        // Only the beginning is compared, because the text for a tool that cannot be started
        // continues with a cause after the colon.
        EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
        // The downloaded image stays in the folder when a metadata step fails, so the finished
        // result is not lost. It is not catalogued, though.
        EXPECT_EQ(v.files(), (std::vector<std::string>{"foto-topaz-2x.jpg", "foto.jpg"}));
        EXPECT_EQ(v.count("SELECT COUNT(*) FROM assets"), 1);
        auto row = v.row();
        ASSERT_TRUE(row);
        EXPECT_EQ(row->state, "Completed");
        // The row keeps the message of the last poll, and its output path stays NULL, because that
        // path is recorded only once the whole job has succeeded.
        EXPECT_EQ(row->message, "Topaz-Auftrag job-42: Completed (100 %)");
        EXPECT_EQ(row->output, std::nullopt);
    }
}

}  // namespace
}  // namespace lumarko
