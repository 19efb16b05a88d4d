// The server check: reading the check script's answer, and a real check through the sshd as an
// unprivileged user whose server folder is readable but not writable.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "base/text.h"
#include "remote_video_export/remote_video_export.h"
#include "support/sshd_fixture.h"

namespace lumarko {
namespace {

namespace fs = std::filesystem;

// Tests the server check in two halves: parsing literal answer texts, and a full check over ssh
// against an sshd on this machine. outcome flattens a result to one line, with names and mapping
// verdicts separated by bars, so a single comparison covers all of them. The full check needs
// root: it prepares an account, opens the folders to it, starts the sshd and then runs the check
// as that account.
std::string outcome(const std::expected<remote::ServerCheckResult, std::string>& r) {
    if (!r) return "error:" + r.error();
    std::string out = r->hostname + "|" + r->ffmpeg + "|" + r->ffprobe;
    for (const std::string& m : r->mappings) out += "|" + m;
    return out;
}

TEST(ServerCheckAnswer, ReadsMarkerNamesAndOneVerdictPerMapping) {
    // The encoded host name ends in a line break, yet "nas" is expected, so the decoded text is
    // trimmed.
    const std::string host = encode_base64("nas\n"), ff = encode_base64("/usr/bin/ffmpeg"),
                      fp = encode_base64("/usr/bin/ffprobe");
    // Line ends are mixed on purpose: both CRLF and LF must be accepted, and no CR may stay in a
    // verdict.
    const std::string good = "LKSERVERCHECK1\r\n" + host + "\n" + ff + "\n" + fp + "\nOK\r\nSchreibprüfung auf dem Server fehlgeschlagen\n";
    EXPECT_EQ(outcome(read_server_check_answer(good, 2)),
              "nas|/usr/bin/ffmpeg|/usr/bin/ffprobe|OK|Schreibprüfung auf dem Server fehlgeschlagen");
    // The caller's mapping count sets how many verdicts must follow; two verdicts for three
    // mappings are an error, not a shorter list.
    EXPECT_EQ(outcome(read_server_check_answer(good, 3)), "error:Unvollständige Antwort bei der Ordnerprüfung");
    EXPECT_EQ(outcome(read_server_check_answer("LKSERVERCHECK1\n", 0)), "||");
    // The marker must be the first line and match in full, including its final 1.
    for (const char* bad : {"", "x\nLKSERVERCHECK1\n", "LKSERVERCHECK\n"})
        EXPECT_EQ(outcome(read_server_check_answer(bad, 0)), "error:Ungültige Antwort bei der Verbindungsprüfung");
    EXPECT_TRUE(outcome(read_server_check_answer("LKSERVERCHECK1\n***\n", 0)).starts_with("error:"));
    EXPECT_TRUE(outcome(read_server_check_answer("LKSERVERCHECK1\n\xff\n", 0)).starts_with("error:"));
}

// Root writes everywhere, so the read-only case logs in as a user made for the test.
TEST(ServerCheck, AReadOnlyServerFolderFailsTheWriteProbeAndNoProbeStays) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to add a user";
    const char* name = "lkpruefung";
    // "*" rather than useradd's locked "!": sshd refuses locked accounts even with a key.
    if (!::getpwnam(name)) ASSERT_EQ(std::system("useradd -M -p '*' -s /bin/sh lkpruefung >/dev/null 2>&1"), 0);
    else ASSERT_EQ(std::system("usermod -p '*' lkpruefung >/dev/null 2>&1"), 0);
    char tmpl[] = "/tmp/lumarko-check-XXXXXX";
    // mkdtemp writes the final name into the array and creates the folder for its owner only. The
    // chmod to 0755 below lets the test account pass through it.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const fs::path dir = tmpl;
    ::chmod(dir.c_str(), 0755);
    // Declared before the sshd fixture, so it is destroyed after it: the folder goes only once the
    // fixture that uses it is gone, also when an ASSERT leaves the test early.
    struct Remove {
        fs::path p;
        ~Remove() { fs::remove_all(p); }
    } remove{dir};
    auto sshd = std::make_unique<testing::SshdFixture>(dir / "sshd");
    fs::create_directories(dir / "lesbar");
    fs::create_directories(dir / "offen");
    ::chmod((dir / "lesbar").c_str(), 0755);
    ::chmod((dir / "offen").c_str(), 0777);

    remote::Server server;
    server.id = "nas";
    server.name = "NAS";
    server.enabled = true;
    server.host = testing::SshdFixture::host();
    server.port = sshd->port();
    server.user = name;
    // Local and remote roots are the same paths because the sshd runs on this machine.
    server.mappings = {{dir / "lesbar", dir / "lesbar"}, {dir / "offen", dir / "offen"}};
    auto r = check_server_connection(server, {});
    ASSERT_TRUE(r) << r.error();
    // A failed write probe is a verdict for its own mapping and does not stop the check; the
    // verdicts keep the order of the mappings.
    EXPECT_EQ(r->mappings, (std::vector<std::string>{"Schreibprüfung auf dem Server fehlgeschlagen", "OK"}));
    EXPECT_FALSE(r->analysis);
    EXPECT_TRUE(fs::is_empty(dir / "lesbar"));
    EXPECT_TRUE(fs::is_empty(dir / "offen"));

    // A folder that does not exist ends the whole check with an error, so the other mappings give
    // no verdicts either.
    server.mappings.push_back({dir / "fehlt", dir / "fehlt"});
    EXPECT_EQ(outcome(check_server_connection(server, {})),
              "error:Eingebundener Ordner nicht erreichbar: " + (dir / "fehlt").string());
    EXPECT_TRUE(fs::is_empty(dir / "lesbar"));
}

}  // namespace
}  // namespace lumarko
