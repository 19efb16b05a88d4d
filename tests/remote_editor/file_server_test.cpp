// Worker requests: the bootstrap built from the carried script, the reading of answers, and
// requests to the real worker through a real sshd.
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "media_tools/media_tools.h"
#include "remote_editor/internal.h"
#include "remote_editor/remote_editor.h"
#include "support/sshd_fixture.h"

namespace lumarko {
namespace {

namespace fs = std::filesystem;
using testing::SshdFixture;

// The variable, or else the link named support beside the test program, must name a folder two
// levels below the source tree: /x/tests/support gives /x. A trailing slash would use up one of
// the two steps and give /x/tests.
fs::path source_tree() {
    const char* support = std::getenv("LUMARKO_TEST_SUPPORT");
    fs::path dir = support ? fs::path(support) : fs::read_symlink(fs::read_symlink("/proc/self/exe").parent_path() / "support");
    return dir.parent_path().parent_path();
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Turns either result into one string, so a table can expect successes and errors alike. The JSON
// is dumped compactly, hence {"a":1} without a space.
std::string file_server_outcome(const std::expected<nlohmann::json, std::string>& r) {
    return r ? "ok:" + r->dump() : "error:" + r.error();
}

TEST(WorkerBootstrap, CarriesTheWorkerFileByteForByte) {
    EXPECT_EQ(remote_worker_script(), read_file(source_tree() / "worker" / "remote_worker.py"));
}

// Linux refuses one argument over 131,072 bytes; the launcher must stay far below it however
// large the worker grows, so the script travels in the here-document instead.
TEST(WorkerBootstrap, LauncherArgumentStaysSmallAndTheHereDocumentHoldsScriptAndRequest) {
    const std::string request = encode_base64(R"({"action":"check","root":""})");
    const std::string script = worker_request_bootstrap(request);
    ASSERT_TRUE(script.starts_with("set -eu\n"));
    ASSERT_TRUE(script.ends_with("\nLK_ANALYSIS_REQUEST\n"));
    // The search text is ten characters long, so call + 9 below is the opening quote of the
    // launcher, and the measured size runs from there to the blank before the here-document mark.
    const std::size_t call = script.find("\"$py\" -c '");
    ASSERT_NE(call, std::string::npos);
    const std::size_t here = script.find(" <<'LK_ANALYSIS_REQUEST'\n", call);
    ASSERT_NE(here, std::string::npos);
    const std::size_t launcher_size = here - (call + 9);
    EXPECT_LT(launcher_size, 4096u);
    EXPECT_LT(launcher_size, 131072u);

    // The mark is 25 characters long with its leading blank and its newline, so the body starts
    // exactly at the first line of the here-document.
    std::istringstream body(script.substr(here + 25));
    std::string worker_line, request_line, end_line;
    std::getline(body, worker_line);
    std::getline(body, request_line);
    std::getline(body, end_line);
    // The script travels as one line of base64, so none of its own lines can be taken for the end
    // mark, and one getline reads it whole.
    EXPECT_EQ(decode_base64_strict(worker_line).value_or(""), remote_worker_script());
    EXPECT_EQ(request_line, request);
    EXPECT_EQ(end_line, "LK_ANALYSIS_REQUEST");
    EXPECT_EQ(script.find('\r'), std::string::npos);
}

// An error member wins over an ok member, and a null under ok is still a success. Valid JSON that
// is no object, or has neither member, counts as an empty answer, which is a different error from
// text that does not parse.
TEST(WorkerAnswer, ReadsOkErrorAndRefusesTheRest) {
    const std::pair<std::string, std::string> cases[] = {
        {R"({"ok": {"a": 1}})", "ok:{\"a\":1}"},
        {" {\"ok\": null}\n", "ok:null"},
        {R"({"ok": 1, "error": "x"})", "error:Dateiserver: \"x\""},
        {R"({"error": "Analyse noch nicht fertig oder inkompatibel"})",
         "error:Dateiserver: \"Analyse noch nicht fertig oder inkompatibel\""},
        {R"({"error": {"a": [1]}})", "error:Dateiserver: {\"a\":[1]}"},
        {R"([{"ok": 1}])", "error:Leere Analyseantwort"},
        {R"("ok")", "error:Leere Analyseantwort"},
        {R"({})", "error:Leere Analyseantwort"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(file_server_outcome(read_worker_answer(text)), expected) << text;
    // Only the start is compared, as the parser's own message follows. A line printed ahead of the
    // JSON is enough to make the answer invalid.
    EXPECT_TRUE(file_server_outcome(read_worker_answer("hallo\n{\"ok\": 1}")).starts_with("error:Ungültige Analyseantwort: "));
    EXPECT_TRUE(file_server_outcome(read_worker_answer("")).starts_with("error:Ungültige Analyseantwort: "));
}

TEST(WorkerRequest, AnInvalidEntryIsRefusedBeforeAnyConnection) {
    remote::Server server;
    server.id = "nas";
    server.name = "NAS";
    const auto r = file_server_request(server, nlohmann::json{{"action", "check"}});
    ASSERT_FALSE(r);
    // Dateiserver is the prefix read_worker_answer puts before an error sent by the worker, so its
    // absence shows that the refusal was made on this side.
    EXPECT_FALSE(r.error().starts_with("Dateiserver"));
}

// One sshd serves the whole suite: the first SetUp starts it and TearDownTestSuite stops it. The
// server entry is a plain member, so each test gets a new one and may change it freely.
class WorkerOverSsh : public ::testing::Test {
protected:
    void SetUp() override {
        if (!sshd) {
            try {
                sshd = std::make_unique<SshdFixture>();
            } catch (const std::exception& e) {
                // FAIL returns from SetUp and keeps the test body from running, so nothing below
                // touches the empty pointer. The next test tries to start the daemon again.
                FAIL() << e.what();
            }
        }
        server.id = "nas";
        server.name = "NAS";
        server.enabled = true;
        server.host = SshdFixture::host();
        server.port = sshd->port();
        server.user = SshdFixture::user();
        server.analysisEnabled = true;
        server.analysisRoot = (sshd->dir() / "analysen").string();
        fs::create_directories(sshd->dir() / "Medien");
        // Both sides of the mapping are the same folder, because the daemon runs on this machine.
        server.mappings = {{sshd->dir() / "Medien", sshd->dir() / "Medien"}};
    }
    static void TearDownTestSuite() { sshd.reset(); }

    remote::Server server;
    static inline std::unique_ptr<SshdFixture> sshd;
};

TEST_F(WorkerOverSsh, TheEntrysRootReplacesTheCallersAndCheckNamesPythonAndRoot) {
    auto r = file_server_request(server, nlohmann::json{{"action", "check"}, {"root", "/anderswo"}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["root"], server.analysisRoot);
    // SetUp only names this folder and never creates it; it exists here because the check made it.
    EXPECT_TRUE(fs::is_directory(server.analysisRoot));
    auto text = check_server_analysis(server);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "Python " + (*r)["python"].get<std::string>() + " · Analyseordner " + server.analysisRoot);
}

TEST_F(WorkerOverSsh, WorkerRefusalsAndNullAnswersComeBackAsTheyAre) {
    EXPECT_EQ(file_server_outcome(file_server_request(server, nlohmann::json{{"action", "nope"}})),
              "error:Dateiserver: \"Unbekannter Analysebefehl\"");
    EXPECT_EQ(file_server_outcome(file_server_request(server, nlohmann::json{{"action", "cancel"}, {"key", "zz"}})),
              "error:Dateiserver: \"Ungültige Auftragskennung\"");
    const fs::path missing = sshd->dir() / "fehlt.mp4";
    auto r = file_server_request(
        server, nlohmann::json{{"action", "lookup"},
                               {"source", missing.string()},
                               {"expected", {{"size", 1}, {"mtimeSec", 1}, {"sample", std::string(64, '0')}}}});
    // Either a refusal or a null answer is accepted for a file that does not exist; only a success
    // with content fails.
    EXPECT_FALSE(r && !r->is_null()) << file_server_outcome(r);
}

TEST_F(WorkerOverSsh, ALargeRequestTravelsWhole) {
    // A publish of nonsense is refused by the worker's own check after reading all of it.
    nlohmann::json files{{"waveform.bin", encode_base64(std::string(6'000'000, 'x'))}};
    auto r = file_server_request(server, nlohmann::json{{"action", "publish"},
                                                        {"source", (sshd->dir() / "v.mp4").string()},
                                                        {"expected", {{"size", 1}, {"mtimeSec", 1}, {"sample", "0"}}},
                                                        {"files", files}});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Dateiserver: \"")) << r.error();

    // The request reaches the worker in pieces; its last member still arrives intact.
    auto check = file_server_request(server, nlohmann::json{{"action", "check"}, {"padding", std::string(5'000'001, 'p')}});
    ASSERT_TRUE(check) << check.error();
    // A JSON object keeps its keys sorted, so root comes after padding and a request cut short
    // would lose it.
    EXPECT_EQ((*check)["root"], server.analysisRoot);
}

}  // namespace
}  // namespace lumarko
