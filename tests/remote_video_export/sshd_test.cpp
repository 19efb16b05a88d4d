// The ssh runner against a real sshd on 127.0.0.1: server errors, refused host keys and logins,
// the time limit, the output cap, quoting, and parallel runs that must not hold each other up.
#include <chrono>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "remote_video_export/remote_video_export.h"
#include "support/sshd_fixture.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace lumarko {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::SshdFixture;

// Runs scripts through the installed ssh client against one sshd shared by the tests of this
// suite. SetUp starts the server when there is none, run sends a script to it with a time limit
// and an output cap, and sshd_outcome turns the result into text to compare. The chosen client
// identity is state of the shared server, so a test that switches it relies on TearDown to switch
// back. The last test runs several sessions at once and uses files in a temporary folder to
// control which ends first.
std::string sshd_outcome(const std::expected<std::string, std::string>& r) { return r ? "ok:" + *r : "error:" + r.error(); }

// The processes whose parent is this test process (a left-over ssh would be one).
std::size_t child_count() {
    std::size_t n = 0;
    // Linux lists children per thread that started them, so the files of all threads are added up;
    // reading only the main thread's would overlook an ssh started from another one.
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream in(task.path() / "children");
        std::string pid;
        while (in >> pid) ++n;
    }
    return n;
}

class SshdRun : public ::testing::Test {
protected:
    // Started by the first test, so a server that does not start fails the test.
    void SetUp() override {
        // After a failed start the pointer is still empty, so the next test tries again instead of
        // using a missing server.
        if (server) return;
        try {
            server = std::make_unique<SshdFixture>();
        } catch (const std::exception& e) {
            FAIL() << e.what();
        }
    }
    void TearDown() override {
        // Puts the normal client back after a test that chose another. The pointer is tested
        // because TearDown also runs when SetUp has failed.
        if (server) server->use_client("bin");
    }
    // Ends the server with the suite rather than at the destruction of static objects, when the
    // program exits.
    static void TearDownTestSuite() { server.reset(); }

    // Uses the server without a test for null, so it may be called only after SetUp has succeeded.
    static std::expected<std::string, std::string> run(const std::string& script,
                                                      std::chrono::nanoseconds limit = 30s, std::size_t cap = 1000) {
        return run_ssh_script(ssh_command(SshdFixture::host(), SshdFixture::user(), server->port()), script, limit,
                              cap);
    }

    static inline std::unique_ptr<SshdFixture> server;
};

TEST_F(SshdRun, ScriptRunsOnTheServerAndItsErrorsComeBack) {
    EXPECT_EQ(sshd_outcome(run("printf 'hallo %s' \"$(id -un)\"")), "ok:hallo " + SshdFixture::user());
    EXPECT_EQ(sshd_outcome(run("exit 1")), "error:Dateiserver: ");
    EXPECT_EQ(sshd_outcome(run("echo ' Quelldatei auf dem Dateiserver fehlt ' >&2; exit 1")),
              "error:Dateiserver: Quelldatei auf dem Dateiserver fehlt");
    EXPECT_EQ(sshd_outcome(run("printf %s " + shell_quote("a'b"))), "ok:a'b");
}

TEST_F(SshdRun, UnknownHostKeyAndUnlistedKeyAreRefused) {
    // The login key is the regular one and only the list of known hosts is empty, so the refusal
    // can come from the host key alone.
    server->add_client("no-host-key", server->dir() / "empty_known_hosts", server->dir() / "client_ed25519");
    server->use_client("no-host-key");
    EXPECT_EQ(sshd_outcome(run("echo nie")),
              "error:SSH-Hostschlüssel noch nicht bestätigt oder geändert. Bitte den Zugang zuerst im Terminal "
              "prüfen; der bestätigte Hostschlüssel muss in der SSH-Konfiguration dieses Rechners vorliegen.");
    // The reverse case: the host is known, but the server does not accept this key.
    server->add_client("stranger", server->dir() / "known_hosts", server->dir() / "stranger_ed25519");
    server->use_client("stranger");
    EXPECT_EQ(sshd_outcome(run("echo nie")),
              "error:SSH-Anmeldung fehlgeschlagen. Bitte Benutzername und eingerichteten Schlüsselzugang prüfen. In "
              "der App wird kein Passwort abgefragt.");
}

TEST_F(SshdRun, TimeLimitEndsTheRunAndLeavesNoChild) {
    ASSERT_TRUE(run("true"));  // connect once, so the measured run is not a first connection
    const auto start = std::chrono::steady_clock::now();
    auto r = run("echo schon; sleep 30", 1s);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(sshd_outcome(r), "error:Serverexport hat das Zeitlimit überschritten");
    // The lower bound shows that the run lasted until the limit and did not fail earlier for
    // another reason.
    EXPECT_GE(took, 1s);
    // A child that was stopped but not waited for would still be counted. Zero also relies on the
    // fixture's sshd not being a direct child of this process.
    EXPECT_EQ(child_count(), 0u);
}

TEST_F(SshdRun, AnswerOverTheCapIsRefused) {
    // Exactly 1000 bytes fill the cap and pass; the next check sends one more and must fail.
    EXPECT_EQ(sshd_outcome(run("head -c 1000 /dev/zero | tr '\\0' x", 30s, 1000)), "ok:" + std::string(1000, 'x'));
    EXPECT_EQ(sshd_outcome(run("head -c 1001 /dev/zero | tr '\\0' x", 30s, 1000)),
              "error:Serverantwort ist zu groß; fertige Datei ggf. über Ordneraktualisierung einlesen");
}

TEST_F(SshdRun, FastRunsBesideASlowOneEndAtOnce) {
    // The slow run goes on only once the fast ones have ended (or after a minute).
    testing::TempFolder tmp;
    const std::string started = (tmp / "started").string(), release = (tmp / "release").string();
    // The future of std::async waits in its destructor, so leaving the test early still waits for
    // the slow run to end before the folder is removed. The default limit of 30 seconds applies to
    // this run too.
    auto slow = std::async(std::launch::async, [&] {
        return run("touch " + started + "; n=0; while [ ! -e " + release +
                   " ] && [ $n -lt 1200 ]; do sleep 0.05; n=$((n+1)); done; echo langsam");
    });
    ASSERT_TRUE(testing::eventually([&] { return fs::exists(started); }));
    std::vector<std::future<std::string>> fast;
    for (int i = 0; i < 3; ++i)
        fast.push_back(std::async(std::launch::async, [i] { return sshd_outcome(run("echo schnell " + std::to_string(i))); }));
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(fast[i].wait_for(30s), std::future_status::ready) << "a fast run waited for the slow one";
        EXPECT_EQ(fast[i].get(), "ok:schnell " + std::to_string(i) + "\n");
    }
    // Creating this file ends the loop on the server. It must come after the fast runs are
    // checked, or the slow one could finish first and the test would show nothing.
    std::ofstream(tmp / "release") << "";
    EXPECT_EQ(sshd_outcome(slow.get()), "ok:langsam\n");
}

}  // namespace
}  // namespace lumarko
