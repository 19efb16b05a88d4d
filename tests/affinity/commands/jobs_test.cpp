// Opening assets in another program, the job list, the refused job start and the session status
// with its sweep, end to end through the commands.
#include <thread>

#include "affinity_fixture.h"
#include "../fake_mcp.h"
#include "affinity/internal.h"

namespace lumarko {
namespace {

using testing::AffinityFixture;
using testing::FakeMcp;
using testing::read_text;
using testing::write_text;
namespace fs = std::filesystem;

// Fixture tests drive a command by name through h->call and then compare the reply with what is
// left on disk: the recording of a started program, job files and job folders. The OpenWith tests
// pass a shell script as the program, so recorder() has to run before the call and recorded()
// polls for its result afterwards. The AffinityJobs tests lay down records with make_job and
// write_job first, and the sweep tests also point the commands at a FakeMcp before asking for the
// status. The AffinityJobStore tests need no fixture and call the helpers directly.
class OpenWith : public AffinityFixture {
protected:
    // A program that writes its arguments, one a line, to a file beside it.
    fs::path recorder() {
        const fs::path dir = home->path() / "t";
        const fs::path rec = dir / "rec";
        // A recording left by an earlier start would satisfy recorded() at once, so it goes before
        // the script is handed out again.
        fs::remove(dir / "args");
        // The script fills args.tmp and only then renames it within the same folder, so recorded()
        // never reads a half-written args.
        write_text(rec, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + (dir / "args.tmp").string() +
                            "\"\nmv \"" + (dir / "args.tmp").string() + "\" \"" + (dir / "args").string() + "\"\n");
        fs::permissions(rec, fs::perms::owner_all);
        return rec;
    }
    // Polls every 10 ms, for up to 5 s (500 rounds) when a start is expected and 300 ms (30
    // rounds) when none is. An empty result means that no recording appeared in that time, or an
    // empty one.
    std::string recorded(bool expect) {
        const fs::path args = home->path() / "t" / "args";
        for (int i = 0; i < (expect ? 500 : 30) && !fs::exists(args); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return fs::exists(args) ? read_text(args) : "";
    }
};

TEST_F(OpenWith, StartsTheProgramOncePerDistinctAssetInOrder) {
    const std::string rec = recorder().string();
    // The repeated id is dropped and first occurrences keep their order. Both paths in one
    // recording mean a single start with two arguments, because each start replaces args instead
    // of adding to it.
    auto a = h->call("open_assets_with", {{"ids", {other, foto, other}}, {"appName", rec}, {"collectionId", 3}});
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_TRUE(a.reply.is_null());
    EXPECT_EQ(recorded(true), other_path.string() + "\n" + foto_path.string() + "\n");

    // Clears the first recording and writes the script to the same path again, so rec stays valid
    // for the second call.
    recorder();
    auto one = h->call("open_asset_with", {{"id", foto}, {"appName", rec}, {"watchOutputs", false}});
    ASSERT_TRUE(one.ok) << one.text;
    EXPECT_EQ(recorded(true), foto_path.string() + "\n");
}

TEST_F(OpenWith, RefusalsComeInTheirOrderAndStartNothing) {
    const std::string rec = recorder().string();
    struct Case {
        nlohmann::json args;
        std::string text;  // the answer or, ending in ": ", its beginning
    };
    // The first two cases fix the order: with an unknown id and watchOutputs both in the request,
    // the answer is the one for the id, so the lookup comes before the refusal to watch.
    const Case cases[] = {
        {{{"ids", {foto}}, {"appName", rec}, {"watchOutputs", true}},
         "Automatische Programm-Rückübernahme ist derzeit nur auf macOS verfügbar."},
        {{{"ids", {foto, 99999}}, {"appName", rec}, {"watchOutputs", true}}, "Query returned no rows"},
        {{{"ids", nlohmann::json::array()}, {"appName", rec}}, "Keine Dateien ausgewählt"},
        {{{"ids", {foto}}, {"appName", "gibt-es-nicht"}}, "App konnte nicht gestartet werden: "},
    };
    for (const Case& c : cases) {
        auto a = h->call("open_assets_with", c.args);
        ASSERT_FALSE(a.ok) << c.args.dump();
        const std::string text = a.reply.get<std::string>();
        if (c.text.ends_with(": ")) EXPECT_TRUE(text.starts_with(c.text)) << text;
        else EXPECT_EQ(text, c.text);
    }
    // One wait after the loop covers all four cases, since recorder() removed args before the
    // first of them.
    EXPECT_EQ(recorded(false), "");
    EXPECT_EQ(h->call("stop_editor_return", {{"appName", rec}}).text, "0");
}

class AffinityJobs : public AffinityFixture {};

TEST_F(AffinityJobs, StartIsRefusedAndLeavesNothing) {
    const auto lines_before = h->lines().size();
    // The refusal is the same with and without an appName, even when that names Affinity itself.
    for (nlohmann::json args : {nlohmann::json{{"assetId", foto}}, nlohmann::json{{"assetId", foto}, {"appName", "Affinity"}}}) {
        auto a = h->call("affinity_start", args);
        ASSERT_FALSE(a.ok);
        EXPECT_EQ(a.reply, kAffinityMacOnly);
    }
    // The refusal has to come before any folder is made; even an empty workspace or jobs folder
    // would fail here.
    EXPECT_FALSE(fs::exists(workspace()));
    EXPECT_FALSE(fs::exists(jobs_dir()));
    EXPECT_EQ(h->lines().size(), lines_before);
}

TEST_F(AffinityJobs, ListsThisCataloguesJobsBySource) {
    AffinityJob b = make_job("zz", foto_path);  // listed by source, not by id
    AffinityJob a = make_job("aa", other_path);
    AffinityJob foreign = make_job("fremd", foto_path);
    // Only the catalogue differs from an ordinary job, so this alone must keep it off the list.
    foreign.catalog = "catalog-anderer";
    write_job(b);
    write_job(a);
    write_job(foreign);
    // Optional members left out read with their defaults; a capitalised extension is no job file.
    write_text(jobs_dir() / "minimal.json",
               nlohmann::json{{"id", "minimal"}, {"catalog", cache_id}, {"asset_id", foto}, {"source", "/0/erst.jpg"},
                              {"directory", "/0"}, {"input", "/0/i.jpg"}, {"work", "/0/w.af"}}
                   .dump());
    write_text(jobs_dir() / "kaputt.JSON", "{");
    auto list = h->call("affinity_jobs");
    ASSERT_TRUE(list.ok) << list.text;
    // Five files lie in the folder: fremd belongs to another catalogue and kaputt.JSON is passed
    // over unread, which leaves three.
    ASSERT_EQ(list.reply.size(), 3u);
    EXPECT_EQ(list.reply[0]["id"], "minimal");
    EXPECT_EQ(list.reply[0]["next_snapshot"], 1);
    EXPECT_EQ(list.reply[0]["retained_closed"], false);
    EXPECT_TRUE(list.reply[0]["saved_work_hash"].is_null());
    EXPECT_EQ(list.reply[1]["id"], "aa");  // ".../Medien/b c.jpg" before ".../Medien/foto.jpg"
    EXPECT_EQ(list.reply[2]["id"], "zz");
    // The reply is compact JSON on one line, unlike the job files, which are written indented.
    EXPECT_EQ(list.text.find("\n"), std::string::npos);

    // With the lower-case extension the file counts as a job, and one that cannot be parsed fails
    // the whole list instead of being skipped.
    write_text(jobs_dir() / "kaputt.json", "{\"id\":");
    auto broken = h->call("affinity_jobs");
    ASSERT_FALSE(broken.ok);
    EXPECT_NE(broken.reply.get<std::string>().find("line 1 column"), std::string::npos) << broken.text;
}

TEST_F(AffinityJobs, StatusWithoutJobsOrWithoutAffinity) {
    // No fake server is set up in this test. Without jobs the answer is still "available", while
    // the same call with one job below reports Affinity as unreachable.
    auto empty = h->call("affinity_session_status");
    ASSERT_TRUE(empty.ok) << empty.text;
    EXPECT_EQ(empty.text,
              R"({"available":true,"open_ids":[],"current_id":null,"message":null,"ended_ids":[],"retained_ids":[]})");

    AffinityJob a = make_job("A", foto_path);
    // Already marked as retained, yet retained_ids stays empty below: without a confirmed document
    // status the job is not reported at all.
    a.retained_closed = true;
    write_job(a);
    // The whole text is kept for comparison, so any rewrite that changes the job file shows.
    const std::string before = read_text(jobs_dir() / "A.json");
    auto unreachable = h->call("affinity_session_status");
    ASSERT_TRUE(unreachable.ok) << unreachable.text;
    EXPECT_EQ(unreachable.text,
              R"({"available":false,"open_ids":[],"current_id":null,"message":"Affinity ist nicht erreichbar. Gespeicherte Aufträge bleiben erhalten; das automatische Beenden wartet auf einen bestätigten Dokumentstatus.","ended_ids":[],"retained_ids":[]})");
    EXPECT_EQ(read_text(jobs_dir() / "A.json"), before);
    EXPECT_TRUE(fs::exists(a.directory));

    // Held to the end of the test, so the status call has to come back without getting the lock.
    // The null message tells this case from the unreachable one.
    auto lock = affinity_operation_lock();  // another Affinity operation runs
    auto busy = h->call("affinity_session_status");
    EXPECT_EQ(busy.text,
              R"({"available":false,"open_ids":[],"current_id":null,"message":null,"ended_ids":[],"retained_ids":[]})");
}

TEST_F(AffinityJobs, SweepEndsSafeClosedJobsAndRetainsTheRest) {
    FakeMcp fake;
    use_fake(fake.base_url());
    AffinityJob a = make_job("A", foto_path);
    // An export, the job's own record and a lock file named after the work file are contents that
    // do not stop the folder from being swept.
    write_text(a.directory / "Export-0f8fad5b-d9cb-469f-a165-70867728950e.jpg", "jpeg");
    write_text(a.directory / "lumarko-auftrag.json", "{}");
    write_text(a.directory / (a.work.filename().string() + "~lock~"), "");
    AffinityJob b = make_job("B", foto_path);
    // A file the job did not produce is enough to keep the folder, although the job is closed.
    write_text(b.directory / "notiz.txt", "meine Notiz");
    AffinityJob c = make_job("C", other_path);
    for (const auto& j : {a, b, c}) write_job(j);
    {
        // The server thread reads these two under the same mutex when it answers the status
        // script.
        std::lock_guard g(fake.mutex);
        fake.open_paths = {c.work.string()};
        fake.current = c.work.string();
    }
    auto st = h->call("affinity_session_status");
    ASSERT_TRUE(st.ok) << st.text;
    EXPECT_EQ(st.text,
              R"({"available":true,"open_ids":["C"],"current_id":"C","message":null,"ended_ids":["A"],"retained_ids":["B"]})");
    EXPECT_FALSE(fs::exists(a.directory));
    EXPECT_FALSE(fs::exists(jobs_dir() / "A.json"));
    // The folder is moved to the trash, not erased: the listing still names its old path.
    EXPECT_NE(testing::trash_listing().find(a.directory.string()), std::string::npos);
    EXPECT_TRUE(fs::exists(b.directory / "notiz.txt"));
    // The flag is saved twice, in the job file and in the record inside the folder.
    EXPECT_NE(read_text(jobs_dir() / "B.json").find("\"retained_closed\": true"), std::string::npos);
    EXPECT_NE(read_text(b.directory / "lumarko-auftrag.json").find("\"retained_closed\": true"), std::string::npos);

    auto again = h->call("affinity_session_status");  // a retained job is not saved again
    // A has no job file any more and so drops out of ended_ids, while B is reported as retained on
    // each call.
    EXPECT_EQ(again.text,
              R"({"available":true,"open_ids":["C"],"current_id":"C","message":null,"ended_ids":[],"retained_ids":["B"]})");
}

TEST_F(AffinityJobs, SweepMovesOnlyFoldersOfTheWorkspace) {
    FakeMcp fake;
    // The fake has no open documents, so every job below counts as closed and only its folder or
    // id decides.
    use_fake(fake.base_url());
    // A job file naming a folder elsewhere: its contents would pass, yet it stays.
    AffinityJob outside = make_job("aussen", foto_path);
    const fs::path elsewhere = home->path() / "Eigenes" / "Ordner";
    fs::create_directories(elsewhere.parent_path());
    fs::rename(outside.directory, elsewhere);
    outside.directory = elsewhere;
    // Input and work follow the move, so the record agrees with itself and the folder's place is
    // the only ground for keeping it.
    outside.input = elsewhere / outside.input.filename();
    outside.work = elsewhere / outside.work.filename();
    write_job(outside);
    // A link inside the workspace to a folder outside it is no folder of the workspace.
    AffinityJob linked = make_job("link", other_path);
    const fs::path target = home->path() / "Eigenes" / "Ziel";
    fs::rename(linked.directory, target);
    // The link takes over the job folder's old path. A comparison of path text alone would accept
    // it; only resolving the link shows the folder outside.
    fs::create_directory_symlink(target, linked.directory);
    write_job(linked);
    // An id that is no plain file name is never deleted or saved.
    AffinityJob dots = make_job("dots", foto_path);
    dots.id = "..";
    // Written by hand because the id no longer matches the file name dots.json.
    write_text(jobs_dir() / "dots.json", to_pretty_json(dots).value());

    // Folders gone: a pending intake keeps its job; without one only the job file goes.
    AffinityJob pending = make_job("offen", foto_path);
    pending.output = std::make_pair(fs::path("/x/foto.af"), fs::path("/x/foto_1.af.jpg"));
    fs::remove_all(pending.directory);
    write_job(pending);
    AffinityJob gone = make_job("weg", foto_path);
    fs::remove_all(gone.directory);
    write_job(gone);

    auto st = h->call("affinity_session_status");
    ASSERT_TRUE(st.ok) << st.text;
    // Braces around one string make a JSON array with one element, which is the shape of
    // ended_ids.
    EXPECT_EQ(st.reply["ended_ids"], nlohmann::json{"weg"});
    EXPECT_EQ(st.reply["retained_ids"], (nlohmann::json{"link", "aussen"}));  // by source
    // The pending job is in neither list, so its job file is the only sign that it was kept.
    EXPECT_TRUE(fs::exists(jobs_dir() / "offen.json"));
    EXPECT_FALSE(fs::exists(jobs_dir() / "weg.json"));
    EXPECT_TRUE(fs::exists(elsewhere / outside.work.filename()));
    EXPECT_FALSE(fs::exists(elsewhere / "lumarko-auftrag.json"));  // nothing written into foreign folders
    EXPECT_TRUE(fs::exists(target));
    EXPECT_TRUE(fs::exists(jobs_dir() / "dots.json"));
    EXPECT_TRUE(fs::exists(dots.directory));
}

TEST(AffinityJobStore, PathLiteralsAndRecognisingAffinity) {
    EXPECT_EQ(affinity_path_literal("/a/b\"c\\d.af"), R"("/a/b\"c\\d.af")");
    // A byte that is not valid UTF-8 becomes U+FFFD, the three bytes EF BF BD, so the literal is
    // valid text.
    EXPECT_EQ(affinity_path_literal(std::string("/a/\xff.af")), "\"/a/\xEF\xBF\xBD.af\"");
    struct Case {
        const char* name;
        bool affinity;
    };
    // Case, a leading folder and one .app or .exe ending do not matter. Further text after the
    // name does, except in the dotted identifier form.
    const Case cases[] = {{"Affinity", true},        {"AFFINITY", true},          {"/opt/Affinity.app", true},
                          {"Affinity.exe", true},    {"Affinity 2", false},       {"Affinity.app.zip", false},
                          {"de.tovi.AFFINITY.2", true}, {"affinity-photo", false}};
    for (const Case& c : cases) EXPECT_EQ(is_affinity_app(c.name), c.affinity) << c.name;
}

TEST(AffinityJobStore, FileHashMatchesSha256sum) {
    testing::TempFolder dir;
    const fs::path f = dir / "f.bin";
    testing::write_text(f, std::string(200000, 'q'));
    FILE* p = ::popen(("sha256sum '" + f.string() + "'").c_str(), "r");
    // sha256sum prints 64 hex digits and then the file name; only the digits are read, and the
    // last byte stays zero.
    char buf[65] = {0};
    ASSERT_EQ(std::fread(buf, 1, 64, p), 64u);
    ::pclose(p);
    EXPECT_EQ(file_sha256_hex(f).value(), std::string(buf, 64));
    EXPECT_FALSE(file_sha256_hex(dir / "fehlt"));
}

}  // namespace
}  // namespace lumarko
