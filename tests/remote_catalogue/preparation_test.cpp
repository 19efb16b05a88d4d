// The file server's step of a folder import: server choice, batches, polling, the failure table
// and cancelling, against a scripted server and once against the real worker script.
#include <cstdlib>

#include <gtest/gtest.h>

#include "base/progress.h"
#include "support/remote_fixtures.h"
#include "remote_catalogue/remote_catalogue.h"
#include "remote_video_export/remote_video_export.h"

namespace lumarko {
namespace {

namespace fs = std::filesystem;
using testing::catalogue_package;
using testing::RecordingContext;
using testing::TempDir;
using testing::write_file;

// A mapping pairs the local root with the server path, in that order. Passing false for catalogue
// leaves the server enabled but takes it out of the catalogue step.
remote::Server server(const std::string& id, std::vector<remote::Mapping> mappings, bool catalogue = true) {
    remote::Server s;
    s.id = id;
    s.name = "Server " + id;
    s.enabled = true;
    s.host = "127.0.0.1";
    s.user = "lumarko";
    s.mappings = std::move(mappings);
    s.catalogueEnabled = catalogue;
    return s;
}

// A scripted worker: every submitted item becomes a job that is ready at the first status
// request; `script` may change any answer before it is given.
struct FakeServer {
    // Requests are recorded before a failure or script is applied, so refused ones appear here
    // too.
    std::vector<std::pair<std::string, nlohmann::json>> log;  // server id, request
    std::map<std::string, fs::path> local_of;                 // server path -> local file
    // Filled on submit and read on fetch, because a fetch request names only the job key and the
    // file has to be found again from it.
    std::map<std::string, std::string> source_of;             // job key -> server path
    std::function<void(const nlohmann::json& request, nlohmann::json& answer)> script;
    // While this is set, every request ends with this text and the script is not reached.
    std::optional<std::string> fail_with;
    // The count runs on across batches and runs, so no two jobs of one test share a key.
    int next = 0;

    // The returned function holds a pointer to this object, which therefore has to outlive it. It
    // logs the request, gives the forced failure if there is one, builds the regular answer and
    // finally lets the script alter it.
    FileServerRequest requester() {
        return [this](const remote::Server& s, const nlohmann::json& req) -> std::expected<nlohmann::json, std::string> {
            log.emplace_back(s.id, req);
            if (fail_with) return std::unexpected(*fail_with);
            nlohmann::json answer;
            const std::string action = req["action"];
            if (action == "submit_catalogue_batch") {
                answer = nlohmann::json::array();
                for (const auto& item : req["items"]) {
                    // The key is the job number padded with zeros to 64 characters: job 12
                    // overwrites the two characters from position 62 and leaves 62 zeros before
                    // them.
                    std::string key(64, '0');
                    auto digits = std::to_string(++next);
                    key.replace(64 - digits.size(), digits.size(), digits);
                    source_of[key] = item["source"];
                    answer.push_back({{"source", item["source"]}, {"job", {{"key", key}}}});
                }
            } else if (action == "status_catalogue_batch") {
                answer = nlohmann::json::array();
                for (const auto& key : req["keys"]) answer.push_back({{"key", key}, {"state", "ready"}});
            } else if (action == "fetch") {
                const std::string key = req["key"];
                // The package is built from the local file, so that path must have been registered
                // by media(). The job key is then overwritten to match the one requested.
                answer = catalogue_package(local_of[source_of[key]], false, false);
                answer["job"]["key"] = key;
            } else {
                // Cancel requests land here and get a null answer.
                answer = nullptr;
            }
            // The script runs after the job has been recorded in source_of, so dropping or
            // changing the answer does not undo the submission on this side.
            if (script) script(req, answer);
            return answer;
        };
    }
    std::vector<std::string> actions() const {
        std::vector<std::string> out;
        for (const auto& [id, r] : log) out.push_back(r["action"]);
        return out;
    }
};

// A test saves its servers, creates files with media() and calls run(), which connects the code
// under test to the fake. Caches, settings and media all lie below one temporary directory, and
// the log in fake shows what was sent.
struct Preparation : ::testing::Test {
    TempDir tmp;
    // Built from tmp, so tmp has to stay declared before it; members are initialised in
    // declaration order.
    fs::path caches = tmp / "data/de.tovi.lumarko/catalog-caches";
    RecordingContext context;
    ProgressSlot progress{JobKind::import};
    std::atomic<bool> cancel{false};
    FakeServer fake;

    // The variable redirects the settings lookup into the temporary directory. It has to be set
    // before save() or run() asks for the path, otherwise the user's own data directory would be
    // used.
    void SetUp() override { ::setenv("XDG_DATA_HOME", (tmp / "data").c_str(), 1); }
    void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }

    // A failed ASSERT here only leaves this helper, not the calling test. The directory is created
    // first because the settings are stored inside it.
    void save(std::vector<remote::Server> servers) {
        remote::Settings settings;
        settings.servers = std::move(servers);
        fs::create_directories(tmp / "data/de.tovi.lumarko");
        ASSERT_TRUE(store_server_settings(settings, *get_server_settings_path()));
    }
    // Registers the file under /srv plus its relative path, so Medien/v.mp4 becomes
    // /srv/Medien/v.mp4. A test that fetches needs a mapping that yields the same server path. The
    // content includes the name, so different files differ in their bytes.
    std::string media(const std::string& rel) {
        write_file(tmp / rel, "bytes of " + rel);
        fake.local_of["/srv/" + rel] = tmp / rel;
        return (tmp / rel).string();
    }
    // The value maps single files to their failure texts, while the error means that the whole run
    // was given up.
    std::expected<CatalogueFailures, std::string> run(const std::vector<std::string>& files) {
        return prepare_remote_catalogue_data(context, caches, files, progress, cancel, fake.requester());
    }
    std::string message() { return snapshot_progress(progress)->message; }
};

TEST_F(Preparation, WithoutSettingsOrCatalogueServersNothingIsSent) {
    const auto file = media("Medien/v.mp4");
    EXPECT_EQ(run({file}), CatalogueFailures{});
    // The mapping covers the file, so the switched-off catalogue flag is the only thing that keeps
    // it from being sent.
    save({server("nas", {{tmp / "Medien", "/srv/Medien"}}, false)});
    EXPECT_EQ(run({file}), CatalogueFailures{});
    EXPECT_TRUE(fake.log.empty());
    EXPECT_TRUE(context.events().empty());
}

TEST_F(Preparation, BatchesOfThirtyTwoArePolledToTheirEndOneAfterAnother) {
    save({server("nas", {{tmp / "Medien", "/srv/Medien"}})});
    std::vector<std::string> files;
    // 70 files fill two batches of 32 and leave 6 for the third.
    for (int i = 0; i < 70; ++i) files.push_back(media("Medien/v" + std::to_string(i) + ".mp4"));
    files.push_back(media("Medien/notes.txt"));    // no candidate
    files.push_back(media("Anderswo/x.mp4"));      // below no mapping
    auto failures = run(files);
    ASSERT_TRUE(failures) << failures.error();
    EXPECT_TRUE(failures->empty());
    std::vector<std::size_t> submitted;
    std::vector<std::string> order;
    for (const auto& [id, r] : fake.log) {
        EXPECT_EQ(r["namespace"], "catalogue-v1");
        if (r["action"] == "submit_catalogue_batch") submitted.push_back(r["items"].size());
        // Fetches are left out so that only the alternation of submit and status remains. It shows
        // that a batch is polled before the next one is submitted.
        if (r["action"] != "fetch") order.push_back(r["action"]);
    }
    EXPECT_EQ(submitted, (std::vector<std::size_t>{32, 32, 6}));
    EXPECT_EQ(order, (std::vector<std::string>{"submit_catalogue_batch", "status_catalogue_batch", "submit_catalogue_batch",
                                               "status_catalogue_batch", "submit_catalogue_batch", "status_catalogue_batch"}));
    // The total is 70 although 72 files were passed: the text file and the unmapped video are not
    // counted.
    EXPECT_EQ(message(), "Dateiserver bereitet Katalogdaten vor – 70 von 70");
    // Index 69 is the last file of the short third batch, so this also proves that the remainder
    // was fetched and stored.
    EXPECT_TRUE(read_remote_catalogue_entry(caches, files[69]));

    // Prepared files cost nothing the next time.
    fake.log.clear();
    EXPECT_EQ(run(files), CatalogueFailures{});
    EXPECT_TRUE(fake.log.empty());
}

// (Equal local roots on two active servers are refused by the settings, so there is no tie.)
TEST_F(Preparation, TheDeepestMappingWins) {
    // The video lies below both roots. Medien/Video is the longer one, so server b must get it,
    // while the picture is covered by a alone.
    save({server("a", {{tmp / "Medien", "/srv/Medien"}}), server("b", {{tmp / "Medien/Video", "/srv/Medien/Video"}})});
    const auto deep = media("Medien/Video/v.mp4");
    const auto flat = media("Medien/p.png");
    fake.script = [](const nlohmann::json& req, nlohmann::json& answer) {
        // An empty list confirms no job, so nothing is polled or fetched. The log then holds
        // submissions only, which is what makes reading items[0] of each request valid below.
        if (req["action"] == "submit_catalogue_batch") answer = nlohmann::json::array();
    };
    auto failures = run({deep, flat});
    ASSERT_TRUE(failures);
    std::vector<std::pair<std::string, std::string>> sent;
    for (const auto& [id, r] : fake.log) sent.emplace_back(id, r["items"][0]["source"]);
    // Sorting keeps the test independent of the order in which the servers are served.
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, (std::vector<std::pair<std::string, std::string>>{{"a", "/srv/Medien/p.png"},
                                                                      {"b", "/srv/Medien/Video/v.mp4"}}));
    // A file missing from the submit answer fails on its own and does not end the run.
    EXPECT_EQ(failures->at(deep), "Server hat Auftrag nicht bestätigt");
}

TEST_F(Preparation, FileFailuresAndFailuresOfTheWholeRun) {
    save({server("nas", {{tmp / "Medien", "/srv/Medien"}})});
    const auto a = media("Medien/a.mp4");
    const auto b = media("Medien/b.mp4");
    // This file is never written, so it has to fail locally while the other two are still sent.
    const auto gone = (tmp / "Medien/gone.mp4").string();

    fake.script = [](const nlohmann::json& req, nlohmann::json& answer) {
        // Index 1 is b, the second file submitted. It gets an error in place of a job, so only the
        // job of a is polled and then reported as failed.
        if (req["action"] == "submit_catalogue_batch") answer[1] = {{"source", answer[1]["source"]}, {"error", "kaputt"}};
        if (req["action"] == "status_catalogue_batch")
            for (auto& e : answer) e["state"] = "failed";
    };
    auto failures = run({a, b, gone});
    ASSERT_TRUE(failures);
    EXPECT_EQ(*failures, (CatalogueFailures{{a, "Servervorbereitung abgebrochen"},
                                            {b, "kaputt"},
                                            {gone, "Datei oder Verzeichnis nicht gefunden"}}));
    // `done` counts jobs that reached an end only.
    EXPECT_EQ(message(), "Dateiserver bereitet Katalogdaten vor – 1 von 3");

    fake.script = nullptr;
    fake.fail_with = "Dateiserver: \"weg\"";
    // A failed request is charged to the files it carried and the run itself still succeeds. The
    // new texts also show that the earlier failures were not kept as results: both files were
    // tried again.
    EXPECT_EQ(run({a, b}), (CatalogueFailures{{a, "Dateiserver: \"weg\""}, {b, "Dateiserver: \"weg\""}}));
    // Must be cleared before the cases below, because a forced failure returns before the script
    // can damage an answer.
    fake.fail_with.reset();

    struct Case {
        const char* name;
        std::function<void(const nlohmann::json&, nlohmann::json&)> script;
        std::string error;
    };
    // Each script damages one answer in a way that makes it impossible to assign to the files, and
    // that ends the run instead of failing one file. In the last case two jobs get three status
    // entries, and the repeated key is treated as foreign.
    const Case cases[] = {
        {"submit no list", [](auto& req, auto& ans) { if (req["action"] == "submit_catalogue_batch") ans = {{"x", 1}}; },
         "Ungültige Katalogauftragsliste"},
        {"foreign submit", [](auto& req, auto& ans) { if (req["action"] == "submit_catalogue_batch") ans[0]["source"] = "/x"; },
         "Fremder Katalogauftrag in Serverantwort"},
        {"status no list", [](auto& req, auto& ans) { if (req["action"] == "status_catalogue_batch") ans = "x"; },
         "Ungültiger Katalogstatus"},
        {"status without key", [](auto& req, auto& ans) { if (req["action"] == "status_catalogue_batch") ans[0].erase("key"); },
         "Auftragskennung fehlt"},
        {"status twice", [](auto& req, auto& ans) { if (req["action"] == "status_catalogue_batch") ans.push_back(ans[0]); },
         "Fremder Katalogstatus"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.script = c.script;
        auto r = run({a, b});
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), c.error);
    }
}

TEST_F(Preparation, TwoFilesWithOneServerPathEndTheRun) {
    // Two different local roots lead to the same server path, so both files are submitted as
    // /srv/Medien/a.mp4. The fake confirms that source twice, and the answers can no longer be
    // told apart.
    save({server("nas", {{tmp / "Medien", "/srv/Medien"}, {tmp / "Kopie", "/srv/Medien"}})});
    auto r = run({media("Medien/a.mp4"), media("Kopie/a.mp4")});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Fremder Katalogauftrag in Serverantwort");
}

TEST_F(Preparation, ACancelWhileJobsArePendingCancelsEachOfThem) {
    save({server("nas", {{tmp / "Medien", "/srv/Medien"}})});
    const auto a = media("Medien/a.mp4");
    const auto b = media("Medien/b.mp4");
    int polls = 0;
    // Jobs that stay running force another poll. Cancelling at the second one proves that polling
    // had continued and that the flag is noticed while both jobs are still open.
    fake.script = [&](const nlohmann::json& req, nlohmann::json& answer) {
        if (req["action"] != "status_catalogue_batch") return;
        for (auto& e : answer) e["state"] = "running";
        if (++polls == 2) cancel = true;
    };
    auto r = run({a, b});
    ASSERT_TRUE(r);
    // Cancelling is not a failure: the run returns a value and blames no file.
    EXPECT_TRUE(r->empty());
    auto actions = fake.actions();
    EXPECT_EQ(std::count(actions.begin(), actions.end(), "cancel"), 2);
    // Together with the count of two, this shows that nothing is polled or fetched after the last
    // cancel request.
    EXPECT_EQ(actions.back(), "cancel");
}

TEST_F(Preparation, TheWorkerPreparesAPictureAndAVideo) {
    const fs::path folder = tmp / "Fotos";
    fs::create_directories(folder);
    const std::string photo = (folder / "p.jpg").string(), clip = (folder / "c.mp4").string();
    // Needs ffmpeg and exiftool on the search path. The picture is 200 by 100 pixels with
    // orientation 6 and a make, so it carries metadata to be found later. The single quotes keep
    // the path one shell argument.
    ASSERT_EQ(std::system(("ffmpeg -v error -f lavfi -i color=c=blue:s=200x100 -frames:v 1 -y '" + photo +
                           "' && exiftool -q -overwrite_original -Orientation#=6 -Make=Lumarko '" + photo + "'")
                              .c_str()),
              0);
    ASSERT_EQ(std::system(("ffmpeg -v error -f lavfi -i testsrc=s=320x180:d=1 -c:v mpeg4 -y '" + clip + "'").c_str()), 0);
    // The folder is mapped to itself because the worker runs on this machine, so a server path
    // must also be a valid local one.
    auto nas = server("nas", {{folder, folder}});
    nas.analysisRoot = (tmp / "analysen").string();
    save({nas});
    const fs::path scratch = tmp;
    auto failures = prepare_remote_catalogue_data(
        context, caches, {photo, clip}, progress, cancel,
        [&](const remote::Server& s, const nlohmann::json& r) { return testing::local_worker(s, r, scratch); });
    ASSERT_TRUE(failures) << failures.error();
    // The streamed text is evaluated only when the check fails, that is when the map has an entry,
    // so begin() is not dereferenced on an empty map.
    EXPECT_TRUE(failures->empty()) << failures->begin()->second;
    auto picture = read_remote_catalogue_entry(caches, photo);
    ASSERT_TRUE(picture);
    EXPECT_TRUE(picture->image);
    // The tags written with exiftool above are what must arrive here.
    EXPECT_FALSE(picture->exif.empty());
    auto video = read_remote_catalogue_entry(caches, clip);
    ASSERT_TRUE(video);
    EXPECT_FALSE(video->image);
    ASSERT_TRUE(video->jpeg);
}

}  // namespace
}  // namespace lumarko
