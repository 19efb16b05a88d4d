// Finishing, ending and reopening Affinity jobs against the fake MCP server, and the placing
// of the outputs beside the source.
#include <regex>

#include "affinity_fixture.h"
#include "../fake_mcp.h"
#include "affinity/internal.h"

namespace lumarko {
namespace {

using testing::AffinityFixture;
using testing::FakeMcp;
using testing::read_text;
using testing::ToolResult;
using testing::write_text;
namespace fs = std::filesystem;

// The first JSON string literal after `key` in the script, decoded.
std::string literal_after(const std::string& script, const std::string& key) {
    // An absent key gives an empty string. Otherwise the first quote after the key opens the
    // literal, even with other text in between.
    auto at = script.find(key);
    if (at == std::string::npos) return {};
    auto start = script.find('"', at + key.size());
    // The scan moves two characters at a backslash, so an escaped quote does not end the literal;
    // in "a\"b" it passes over the inner quote and stops at the last one.
    std::size_t end = start + 1;
    while (end < script.size() && script[end] != '"') end += script[end] == '\\' ? 2 : 1;
    // Both quotes are part of the cut text, since the JSON parser needs them to undo the escapes.
    return nlohmann::json::parse(script.substr(start, end - start + 1)).get<std::string>();
}

// What the fake writes as its export: the whole photo, bytes that begin like a PNG, or the first
// half of the photo.
enum class Export { jpeg, png, truncated };

// Adds to the shared fixture a clean media folder and a fake that answers the export and end
// scripts by changing real files and its list of open documents. The tests can then check the
// disk, the catalogue and the job file after a command.
class AffinityFinish : public AffinityFixture {
protected:
    void SetUp() override {
        AffinityFixture::SetUp();
        // The media folder lasts for the whole suite, so outputs of an earlier test would shift
        // the numbers in the names expected here. Looking for ".af" anywhere in the name finds
        // both "foto.af" and "foto_1.af.jpg".
        for (const auto& e : fs::directory_iterator(foto_path.parent_path()))
            if (e.path().filename().string().find(".af") != std::string::npos) fs::remove(e.path());
        auto db = open_catalog_connection(h->app().state()->catalog_path);
        ASSERT_TRUE(db->exec("DELETE FROM assets WHERE filename LIKE '%.af' OR filename LIKE '%.af.jpg'"));
        // The rating of 4 is what the outputs are later expected to carry as well. The path is
        // written again because one test moves the asset in the catalogue.
        ASSERT_TRUE(db->execute("UPDATE assets SET rating=4, path=?1 WHERE id=?2", sql_params(foto_path.string(), foto)));
    }

    // Affinity as the fake plays it: the export script saves the work file and writes the export.
    void play_affinity(FakeMcp& fake, const AffinityJob& job) {
        {
            // The open documents are shared with the fake's own handling and are changed under its
            // mutex; the block releases it before the handler is set.
            std::lock_guard g(fake.mutex);
            fake.open_paths = {job.work.string()};
            fake.current = job.work.string();
        }
        // The handler reads the members of this fixture at each call, so a test can change the
        // kind of export between two commands without setting it again. It also refers to the
        // fake, which must outlive the calls.
        fake.on_script = [this, &fake](const std::string& script) {
            if (script.find("LK_EXPORTED:") != std::string::npos) {
                const std::string work = literal_after(script, "const work=");
                // Appending stands for the save in the application: the work file gets another
                // hash than the one recorded in the job, and a copy made before this step would be
                // out of date.
                std::ofstream(work, std::ios::app) << "+bearbeitet";
                const std::string jpeg = read_text(foto_path);
                std::string bytes = jpeg;
                // Half of the file still begins as a JPEG, so a check of the first bytes alone
                // would accept it.
                if (exported == Export::truncated) bytes = jpeg.substr(0, jpeg.size() / 2);
                // The eight bytes are the PNG signature; the zeros after them only give the file
                // some length.
                if (exported == Export::png) bytes = std::string("\x89PNG\r\n\x1A\n", 8) + std::string(100, '\0');
                write_text(literal_after(script, "d.export("), bytes);
                // The export script also logs refusals such as LK_DOCUMENT_CLOSED, and the success
                // marker is in its last console.log. Searching from the end makes the fake answer
                // with that marker.
                return ToolResult{literal_after(script.substr(script.rfind("console.log(")), "console.log(")};
            }
            if (script.find("LK_END_CLOSED") != std::string::npos) {
                std::lock_guard g(fake.mutex);
                // Only documents whose path the script names are closed. The path is compared in
                // its JSON form, as the script holds it, so a second document of the same folder
                // stays open.
                std::erase_if(fake.open_paths, [&](const std::string& p) {
                    return script.find("d.path===" + nlohmann::json(p).dump()) != std::string::npos;
                });
                return ToolResult{"LK_END_CLOSED"};
            }
            // Any other script gets this text, which is empty unless a test sets it.
            return ToolResult{script_answer};
        };
    }

    std::vector<std::string> outputs_beside_source() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(foto_path.parent_path()))
            if (e.path().filename().string().find(".af") != std::string::npos) names.push_back(e.path().filename());
        // A directory iterator has no fixed order, so the names are sorted to make the list
        // comparable.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Reads the job anew from disk, so a test sees what the command saved and not its own copy.
    AffinityJob job_file(const std::string& id) {
        return from_json_text<AffinityJob>(read_text(jobs_dir() / (id + ".json"))).value();
    }

    Export exported = Export::jpeg;
    std::string script_answer;
};

TEST_F(AffinityFinish, PlacesAndCataloguesBothFilesRightAfterTheSource) {
    {
        auto db = open_catalog_connection(h->app().state()->catalog_path);
        ASSERT_TRUE(db->exec("DELETE FROM nodes"));
        ASSERT_TRUE(db->execute("INSERT INTO nodes(id, name, created_at) VALUES(1, 'Urlaub', 0)"));
        // The photos are entered with the neighbouring values 0 and 1, which leave no whole number
        // between them. The outputs can only stand between the photos if the second one has been
        // moved back.
        ASSERT_TRUE(db->execute("INSERT INTO node_assets VALUES(1, ?1, 0, 0), (1, ?2, 0, 1)", sql_params(foto, other)));
    }
    FakeMcp fake;
    use_fake(fake.base_url());
    AffinityJob job = make_job("J", foto_path);
    // Set here so that the check at the end shows that finishing clears it.
    job.retained_closed = true;
    write_job(job);
    play_affinity(fake, job);

    auto a = h->call("affinity_finish", {{"id", "J"}, {"quality", "low"}});
    ASSERT_TRUE(a.ok) << a.text;
    const fs::path folder = foto_path.parent_path();
    EXPECT_EQ(a.reply["path"], (folder / "foto_1.af.jpg").string());
    EXPECT_EQ(a.reply["af_path"], (folder / "foto.af").string());
    // The member order is checked on the raw text, since the parsed reply sorts its keys and would
    // put af_asset_id first.
    EXPECT_EQ(a.text.find("{\"asset_id\":"), 0u);
    auto scripts = fake.scripts();
    ASSERT_FALSE(scripts.empty());
    // The quality "low" reaches the script as a German and an English preset name, so either
    // language of the application can match.
    EXPECT_NE(scripts.back().find("\nconst names=[\"JPEG (Niedrige Qualität)\",\"JPEG (Low Quality)\"];\n"),
              std::string::npos);
    // The fake changes the work file during the export, so equal contents show that the copy was
    // taken after that save.
    EXPECT_EQ(read_text(folder / "foto.af"), read_text(job.work));

    auto db = open_catalog_connection(h->app().state()->catalog_path);
    const std::int64_t jpeg_id = a.reply["asset_id"], af_id = a.reply["af_asset_id"];
    // Each output takes over the rating of the source and lies strictly between the two photos in
    // the node.
    for (std::int64_t id : {jpeg_id, af_id}) {
        EXPECT_EQ(*db->query_int("SELECT rating FROM assets WHERE id=?1", sql_params(id)), 4) << id;
        auto pos = *db->query_int("SELECT position FROM node_assets WHERE node_id=1 AND asset_id=?1", sql_params(id));
        EXPECT_GT(pos, *db->query_int("SELECT position FROM node_assets WHERE node_id=1 AND asset_id=?1", sql_params(foto)));
        EXPECT_LT(pos, *db->query_int("SELECT position FROM node_assets WHERE node_id=1 AND asset_id=?1", sql_params(other)));
    }
    AffinityJob saved = job_file("J");
    // With both files catalogued nothing is pending: the output pair is gone, the JPEG is
    // remembered as the last output, and the next number is 2 because 1 was used.
    EXPECT_FALSE(saved.output);
    EXPECT_EQ(saved.last_output, folder / "foto_1.af.jpg");
    EXPECT_EQ(saved.next_snapshot, 2u);
    EXPECT_EQ(saved.saved_work_hash, file_sha256_hex(job.work).value());
    EXPECT_FALSE(saved.retained_closed);

    // A second finish takes a new number for the JPEG but writes to the same .af file. The fake
    // has added to the work file once more, so the last comparison shows that the copy was
    // replaced.
    auto second = h->call("affinity_finish", {{"id", "J"}, {"quality", "highest"}});
    ASSERT_TRUE(second.ok) << second.text;
    EXPECT_EQ(second.reply["path"], (folder / "foto_2.af.jpg").string());
    EXPECT_EQ(second.reply["af_path"], a.reply["af_path"]);
    EXPECT_EQ(read_text(folder / "foto.af"), read_text(job.work));
}

TEST_F(AffinityFinish, FailuresPlaceNothingAndKeepTheJob) {
    FakeMcp fake;
    use_fake(fake.base_url());
    AffinityJob job = make_job("J", foto_path);
    write_job(job);
    play_affinity(fake, job);
    // Compared at the end with the file after all the failed calls: none of them may write the
    // job, not even a new hash or snapshot number.
    const std::string before = read_text(jobs_dir() / "J.json");
    struct Case {
        Export exported;
        std::string text;  // the answer's beginning
    };
    const Case cases[] = {
        {Export::png, "Affinity hat kein JPEG erzeugt"},
        {Export::truncated, "Affinity-JPEG nicht lesbar: "},
    };
    // Only the beginning of each answer is compared, because the text for the unreadable JPEG goes
    // on after its colon.
    for (const Case& c : cases) {
        exported = c.exported;
        auto a = h->call("affinity_finish", {{"id", "J"}, {"quality", "low"}});
        ASSERT_FALSE(a.ok);
        EXPECT_EQ(a.reply.get<std::string>().find(c.text), 0u) << a.text;
    }
    // Affinity refuses: the document is not current, the preset is missing.
    fake.on_script = [](const std::string& script) {
        // The other scripts get an empty answer, so the refusal comes from the export script and
        // not from an earlier step.
        if (script.find("LK_EXPORTED:") == std::string::npos) return ToolResult{};
        return ToolResult{"LK_DOCUMENT_NOT_CURRENT"};
    };
    auto switched = h->call("affinity_finish", {{"id", "J"}, {"quality", "low"}});
    EXPECT_EQ(switched.reply, affinity::kNotCurrent);
    fake.on_script = [](const std::string&) {
        return ToolResult{"Uncaught Error: Gewählte JPEG-Exportvorgabe fehlt: JPEG (Niedrige Qualität) / JPEG (Low Quality)"};
    };
    auto preset = h->call("affinity_finish", {{"id", "J"}, {"quality", "low"}});
    // The text is looked for anywhere in the reply, so what stands around the script's message
    // does not matter.
    EXPECT_NE(preset.reply.get<std::string>().find(
                  "Gewählte JPEG-Exportvorgabe fehlt: JPEG (Niedrige Qualität) / JPEG (Low Quality)"),
              std::string::npos)
        << preset.text;

    // The count of sessions before and after shows that a wrong quality is refused before the fake
    // is contacted. "High" fails because the names are in lower case.
    const int sessions = fake.sessions();
    auto bad = h->call("affinity_finish", {{"id", "J"}, {"quality", "High"}});
    ASSERT_FALSE(bad.ok);
    EXPECT_NE(bad.reply.get<std::string>().find("quality"), std::string::npos) << bad.text;
    EXPECT_EQ(fake.sessions(), sessions);

    EXPECT_TRUE(outputs_beside_source().empty());
    EXPECT_EQ(read_text(jobs_dir() / "J.json"), before);
    EXPECT_EQ(h->call("affinity_finish", {{"id", "X"}, {"quality", "low"}}).reply,
              "Affinity-Auftrag gehört nicht zum geöffneten Katalog");
}

TEST_F(AffinityFinish, PendingIntakeIsCataloguedWithoutAffinity) {
    const fs::path folder = foto_path.parent_path();
    // Builds the state between placing the files and cataloguing them: both outputs are on disk,
    // the job names them as pending, and the number 1 is already used.
    AffinityJob job = make_job("J", foto_path);
    fs::copy_file(job.work, folder / "foto.af");
    fs::copy_file(foto_path, folder / "foto_1.af.jpg");
    job.output = std::make_pair(folder / "foto.af", folder / "foto_1.af.jpg");
    job.af_destination = folder / "foto.af";
    job.next_snapshot = 2;

    // Files elsewhere, or with other names, are not taken.
    const fs::path stray = home->path() / "fremd.jpg";
    fs::copy_file(foto_path, stray, fs::copy_options::overwrite_existing);
    AffinityJob foreign = job;
    // The .af file is the right one and only the JPEG lies outside the folder of the source, so
    // one wrong path is enough to refuse the pair.
    foreign.output = std::make_pair(folder / "foto.af", stray);
    write_job(foreign);
    const std::string kRestore =
        "Bitte den ursprünglichen Katalog und Originalpfad wiederherstellen. Die Ausgabedateien bleiben erhalten.";
    EXPECT_EQ(h->call("affinity_finish", {{"id", "J"}, {"quality", "low"}}).reply, kRestore);

    write_job(job);
    {  // the source asset moved in the catalogue
        auto db = open_catalog_connection(h->app().state()->catalog_path);
        // The catalogue now gives the asset another path than the job does. The intake must
        // refuse, and the pending pair must stay in the job for a later try.
        ASSERT_TRUE(db->execute("UPDATE assets SET path=?1 WHERE id=?2", sql_params("/anders/foto.jpg", foto)));
    }
    EXPECT_EQ(h->call("affinity_finish", {{"id", "J"}, {"quality", "low"}}).reply, kRestore);
    EXPECT_TRUE(job_file("J").output);
    {
        auto db = open_catalog_connection(h->app().state()->catalog_path);
        ASSERT_TRUE(db->execute("UPDATE assets SET path=?1 WHERE id=?2", sql_params(foto_path.string(), foto)));
        // Neither refused call may have left a row for the outputs.
        EXPECT_EQ(*db->query_int("SELECT COUNT(*) FROM assets WHERE filename LIKE '%.af%'"), 0);
    }

    auto a = h->call("affinity_finish", {{"id", "J"}, {"quality", "low"}});  // nothing listens on the port
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(a.reply["path"], (folder / "foto_1.af.jpg").string());
    EXPECT_EQ(a.reply["af_path"], (folder / "foto.af").string());
    // Clearing the pair marks the intake as done, so a later finish would export again.
    EXPECT_FALSE(job_file("J").output);
}

TEST_F(AffinityFinish, EndClosesTrashesAndDeletes) {
    FakeMcp fake;
    use_fake(fake.base_url());
    // An id without a job file gets the answer for a job that has already ended. The raw text is
    // compared, hence the quotes around it.
    EXPECT_EQ(h->call("affinity_end", {{"id", "nie"}}).text, "\"Affinity-Auftrag ist bereits beendet.\"");

    // A job with a pending output must not be ended, as its files are not in the catalogue yet.
    // The refusal comes before anything is posted to the fake, and the two files named here need
    // not exist.
    AffinityJob pending = make_job("P", other_path);
    pending.output = std::make_pair(other_path.parent_path() / "b c.af", other_path.parent_path() / "b c_1.af.jpg");
    write_job(pending);
    auto refused = h->call("affinity_end", {{"id", "P"}});
    EXPECT_EQ(refused.reply,
              "Bitte zuerst die ausstehende Katalogaufnahme mit Übernehmen abschließen; danach Auftrag beenden.");
    EXPECT_TRUE(fake.posted().empty());

    AffinityJob job = make_job("J", foto_path);
    write_job(job);
    play_affinity(fake, job);
    {
        std::lock_guard g(fake.mutex);
        // This document lies in the working folder but is neither the input nor the work file, so
        // the end script does not close it.
        fake.open_paths.push_back((job.directory / "zweites.af").string());
    }
    auto open = h->call("affinity_end", {{"id", "J"}});
    EXPECT_EQ(open.reply,
              "Ein weiteres Dokument aus dem Arbeitsordner ist noch geöffnet. Bitte dieses schließen und Auftrag beenden "
              "erneut wählen.");
    // The folder and the job file must both remain, or the document still open would lose its
    // place and the user could not end the job again.
    EXPECT_TRUE(fs::exists(job.directory));
    EXPECT_TRUE(fs::exists(jobs_dir() / "J.json"));
    const std::string in = affinity_path_literal(job.input), work = affinity_path_literal(job.work);
    // The whole script is compared: it closes only the input and the work file, then looks for
    // them once more and throws if one is still open. The marker is therefore logged only after
    // the closing has worked.
    EXPECT_EQ(fake.scripts().front(),
              "const {Document}=require('/document.js');const docs=Document.all.filter(d=>d.path===" + in +
                  "||d.path===" + work + ");for(const d of docs)d.close();if(Document.all.some(d=>d.path===" + in +
                  "||d.path===" + work +
                  "))throw Error('Arbeitsdokument konnte nicht geschlossen werden');console.log('LK_END_CLOSED');");

    {
        std::lock_guard g(fake.mutex);
        fake.open_paths.clear();
    }
    // The same job can be ended on a second try once no document of its folder is open.
    auto ended = h->call("affinity_end", {{"id", "J"}});
    ASSERT_TRUE(ended.ok) << ended.text;
    EXPECT_EQ(ended.reply.get<std::string>().find("Auftrag beendet: "), 0u);
    EXPECT_FALSE(fs::exists(job.directory));
    EXPECT_FALSE(fs::exists(jobs_dir() / "J.json"));
    // The working folder is found in the trash listing under its former path, so it was moved
    // there and not deleted.
    EXPECT_NE(testing::trash_listing().find(job.directory.string()), std::string::npos);

    // A job file naming a folder outside the workspace: nothing is closed or moved.
    AffinityJob outside = make_job("O", foto_path);
    const fs::path elsewhere = home->path() / "Eigenes" / "Ende";
    fs::create_directories(elsewhere.parent_path());
    // The folder really exists at the other place, so the refusal is due to where it lies and not
    // to a folder that cannot be found.
    fs::rename(outside.directory, elsewhere);
    outside.directory = elsewhere;
    write_job(outside);
    // The fake has already had requests from the calls above, so their number is compared instead
    // of expecting none.
    const auto posts = fake.posted().size();
    EXPECT_EQ(h->call("affinity_end", {{"id", "O"}}).reply,
              "Der Arbeitsordner liegt nicht im Affinity-Arbeitsbereich und wird nicht verschoben.");
    EXPECT_TRUE(fs::exists(elsewhere));
    EXPECT_TRUE(fs::exists(jobs_dir() / "O.json"));
    EXPECT_EQ(fake.posted().size(), posts);
}

// The refusals come in order: an unknown job, then an application name that is not accepted, then
// the launch itself, which this test expects to be refused off macOS. The job file must be
// unchanged after all three.
TEST_F(AffinityFinish, ReopenThroughTheCommandEndsAtTheLaunch) {
    AffinityJob job = make_job("J", foto_path);
    job.retained_closed = true;
    write_job(job);
    const std::string before = read_text(jobs_dir() / "J.json");
    EXPECT_EQ(h->call("affinity_reopen", {{"id", "X"}}).reply, "Auftrag nicht gefunden");
    EXPECT_EQ(h->call("affinity_reopen", {{"id", "J"}, {"appName", "Affinity 2"}}).reply, kPickAffinity);
    EXPECT_EQ(h->call("affinity_reopen", {{"id", "J"}}).reply, kAffinityMacOnly);
    EXPECT_EQ(read_text(jobs_dir() / "J.json"), before);
}

TEST_F(AffinityFinish, ReopenWithAnOpenerThatStartsNothing) {
    FakeMcp fake;
    AffinityJob job = make_job("J", foto_path);
    job.retained_closed = true;
    write_job(job);
    // The function is called directly, as the command offers no way to pass an opener, an address
    // or short waiting times.
    AffinityContext ctx{h->app().state()->catalog_path, h->app().state()->catalog_caches_dir, workspace()};
    affinity::ConnectOptions connect;
    connect.base_url = fake.base_url();
    LaunchWaitLimits quick{std::chrono::milliseconds(5000), std::chrono::milliseconds(3000), std::chrono::milliseconds(100),
                           std::chrono::milliseconds(800)};
    std::vector<std::string> opened;
    int exit_code = 0;
    // Records the arguments and starts nothing. It refers to exit_code, so a value set later in
    // the test holds for the following launches.
    AffinityOpener opener = [&](const std::vector<std::string>& args) -> std::expected<int, std::string> {
        opened = args;
        return exit_code;
    };

    // Not reported open in time, then open: the script, the save, the cleared mark.
    auto late = affinity_reopen(ctx, "J", "Affinity", opener, connect, quick);
    // The 120 seconds are fixed wording; none of the limits given here is longer than five
    // seconds.
    EXPECT_EQ(late.error(),
              "Affinity hat das Öffnen der Arbeitskopie nach 120 Sekunden noch nicht bestätigt. Bitte Affinity prüfen; "
              "der Auftrag bleibt zur Wiederaufnahme erhalten.");
    EXPECT_EQ(opened, (std::vector<std::string>{"-a", "Affinity", job.work.string()}));
    {
        std::lock_guard g(fake.mutex);
        // The launch named the work file, but the fake reports the input copy as open. That is
        // enough for the reopening to go on with its script.
        fake.open_paths = {job.input.string()};
    }
    // Sends back the script's own marker, which the caller expects as the sign of success.
    fake.on_script = [](const std::string& script) { return ToolResult{literal_after(script, "console.log(")}; };
    auto ok = affinity_reopen(ctx, "J", "/Programme/Affinity.app", opener, connect, quick);
    ASSERT_TRUE(ok) << ok.error();
    // The mark is cleared in the saved job only now, after the script has answered; the late
    // attempt above gave an error instead.
    EXPECT_FALSE(job_file("J").retained_closed);
    const std::string reopen = fake.scripts().back();
    EXPECT_EQ(reopen, build_affinity_reopen_script(job, "LK_REOPEN:J"));
    EXPECT_NE(reopen.find("Document.load(" + affinity_path_literal(job.work) + ")"), std::string::npos);

    // Only the input copy left: it is the launch target; neither: nothing starts.
    fs::remove(job.work);
    // Emptied before the call, so the argument checked next comes from this launch and not from
    // the earlier one.
    opened.clear();
    ASSERT_TRUE(affinity_reopen(ctx, "J", "affinity", opener, connect, quick));
    EXPECT_EQ(opened.at(2), job.input.string());
    // A nonzero exit code of the opener counts as a failed start even though the opener itself
    // returned a value.
    exit_code = 3;
    EXPECT_EQ(affinity_reopen(ctx, "J", "Affinity", opener, connect, quick).error(),
              "Affinity konnte nicht gestartet werden: Affinity. Bitte den Eintrag unter Voreinstellungen → Sonstiges → "
              "Öffnen mit prüfen.");
    exit_code = 0;
    fs::remove(job.input);
    opened.clear();
    // Without either file the call fails before the opener runs, which the list emptied just above
    // proves.
    EXPECT_EQ(affinity_reopen(ctx, "J", "Affinity", opener, connect, quick).error().find("Die gespeicherte Desktop-"), 0u);
    EXPECT_TRUE(opened.empty());
}

TEST_F(AffinityFinish, ReadinessEndsWithTheLastConnectText) {
    AffinityJob job = make_job("J", foto_path);
    affinity::ConnectOptions connect;
    // The connection is refused at once on a closed port, so the time of this test goes into the
    // waiting and not into the attempt.
    connect.base_url = "http://127.0.0.1:" + std::to_string(fakes::closed_port());
    // One attempt, then the pause runs to the deadline: the attempt's own text is the last one.
    LaunchWaitLimits quick{std::chrono::milliseconds(600), std::chrono::milliseconds(2000), std::chrono::milliseconds(5000),
                           std::chrono::milliseconds(500)};
    auto t = affinity::Clock::now();
    auto s = launch_affinity_and_wait("Affinity", job, [](const auto&) -> std::expected<int, std::string> { return 0; },
                                      connect, quick);
    // The 90 seconds are fixed wording too, followed by the text of the last attempt, so the user
    // learns why it was not ready.
    EXPECT_EQ(s.error(), "Affinity ist nach 90 Sekunden noch nicht bereit. " + std::string(affinity::kUnreachable));
    EXPECT_LT(affinity::Clock::now() - t, quick.pause);  // the pause was cut at the deadline
}

// Tests the placing of the files alone, without a catalogue or a fake. Each test gets a new folder
// with three short texts as files, whose contents tell which file was copied where.
class FinishOutputs : public ::testing::Test {
protected:
    // Must be declared before the paths, which are built from it when the members are initialised.
    testing::TempFolder dir;
    fs::path source = dir / "foto.jpg", work = dir / "w.af", exported = dir / "Export.jpg";
    void SetUp() override {
        write_text(source, "quelle");
        write_text(work, "arbeit");
        write_text(exported, "jpeg");
    }
};

TEST_F(FinishOutputs, NamesFollowWhatIsOnDisk) {
    // No destination is given, so an existing "foto.af" counts as somebody else's and is left
    // alone. The copy becomes "foto_1.af", and the JPEG adds its own number to that stem, which
    // gives "foto_1_1.af.jpg".
    write_text(dir / "foto.af", "alt");
    auto first = plan_affinity_finish_outputs(source, work, exported, std::nullopt, 1);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->af_path, dir / "foto_1.af");
    EXPECT_EQ(first->jpeg_path, dir / "foto_1_1.af.jpg");
    EXPECT_EQ(read_text(dir / "foto.af"), "alt");
    EXPECT_EQ(read_text(first->af_path), "arbeit");
    EXPECT_EQ(read_text(first->jpeg_path), "jpeg");

    for (int n = 1; n <= 7; ++n) write_text(dir / ("foto_" + std::to_string(n) + ".af.jpg"), "s");
    write_text(dir / "foto_9.af", "ein anderes Dokument");
    // With a given destination that file is overwritten, and the extension may be in capitals.
    const fs::path af = dir / "foto.AF";
    fs::rename(dir / "foto.af", af);
    // The search starts at 3, but 3 to 7 are on disk, so the JPEG gets 8 and the next number is 9.
    auto a = plan_affinity_finish_outputs(source, work, exported, af, 3);
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(a->jpeg_path, dir / "foto_8.af.jpg");
    EXPECT_EQ(a->next_snapshot, 9u);
    auto b = plan_affinity_finish_outputs(source, work, exported, af, a->next_snapshot);
    ASSERT_TRUE(b) << b.error();
    EXPECT_EQ(b->jpeg_path, dir / "foto_10.af.jpg");  // 9 is taken by "foto_9.af"
    EXPECT_EQ(read_text(af), "arbeit");
    // Copies in progress have names beginning with ".tmp", and none may remain after a successful
    // call.
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_FALSE(e.path().filename().string().starts_with(".tmp")) << e.path();

    testing::TempFolder other;
    write_text(other / "foto.af", "x");
    // The first destination exists but lies in another folder than the source; the second is in
    // the right folder but does not end in .af. Both are refused with the same text.
    EXPECT_EQ(plan_affinity_finish_outputs(source, work, exported, other / "foto.af", 1).error(), kAfMoved);
    EXPECT_EQ(plan_affinity_finish_outputs(source, work, exported, dir / "foto.txt", 1).error(), kAfMoved);
}

TEST_F(FinishOutputs, FailureRemovesWhatTheCallCreated) {
    // The work file can be copied but the export does not exist, so the call fails with half of
    // its task possible. Neither output may stay behind, or the next call would have to avoid its
    // name.
    auto r = plan_affinity_finish_outputs(source, work, dir / "fehlt.jpg", std::nullopt, 1);
    ASSERT_FALSE(r);
    EXPECT_FALSE(fs::exists(dir / "foto.af"));
    EXPECT_FALSE(fs::exists(dir / "foto_1.af.jpg"));
}

TEST(AffinityScripts, ExportScriptLines) {
    AffinityJob job;
    // The path holds a single backslash, which the script must double to keep it, as the line
    // checked below shows.
    job.input = "/w/in\\put.jpg";
    job.work = "/w/work.af";
    // The last argument is written into the script as a plain false, visible in the condition
    // "else if(false&&".
    const std::string s = build_affinity_export_script(job, "/w/Export-1.jpg", "LK_EXPORTED:J", AffinityQuality::highest, false);
    std::vector<std::string> lines;
    std::stringstream in(s);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    ASSERT_EQ(lines.size(), 11u);
    // Reading by lines does not show a newline at the end, so the last character is checked
    // separately.
    EXPECT_EQ(s.back(), '}');
    EXPECT_EQ(lines[1], R"x(const input="/w/in\\put.jpg"; const work="/w/work.af";)x");
    EXPECT_TRUE(lines[3].starts_with("if(docs.length!==1) { console.log('LK_DOCUMENT_CLOSED'); } else if(false&&"));
    // The raw strings need a delimiter of their own, because the preset names contain a bracket
    // followed by a quote, which would end a plain raw string.
    EXPECT_EQ(lines[4], R"x(const names=["JPEG (Höchste Qualität)","JPEG (Best Quality)"];)x");
    EXPECT_EQ(lines[8], R"x(const records=d.export("/w/Export-1.jpg",FileExportOptions.createWithPresetName(preset),FileExportArea.createForWholeDocument());)x");
    EXPECT_EQ(lines[10], R"x(console.log("LK_EXPORTED:J"); })x");
}

}  // namespace
}  // namespace lumarko
