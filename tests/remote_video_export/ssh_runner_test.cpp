// The ssh runner's order of results, shown with a local /bin/sh standing in for ssh, the ssh
// argument list, quoting, server path texts and the shared server shell functions.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <utime.h>

#include <gtest/gtest.h>

#include "remote_video_export/remote_video_export.h"

namespace lumarko {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// `sh -c <body>` as the child: the body plays the remote side, the script arrives on stdin.
platform::ProcessCommand shell(const std::string& body) {
    platform::ProcessCommand cmd;
    cmd.program = "/bin/sh";
    cmd.args = {"-c", body};
    return cmd;
}

// The prefix keeps output and error texts apart even when their words are equal.
std::string ssh_runner_outcome(const std::expected<std::string, std::string>& r) { return r ? "ok:" + *r : "error:" + r.error(); }

TEST(SshRunner, ResultsFollowTheirOrder) {
    const std::string host_key = "SSH-Hostschlüssel noch nicht bestätigt oder geändert. Bitte den Zugang zuerst im "
                                 "Terminal prüfen; der bestätigte Hostschlüssel muss in der SSH-Konfiguration dieses "
                                 "Rechners vorliegen.";
    const std::string login = "SSH-Anmeldung fehlgeschlagen. Bitte Benutzername und eingerichteten Schlüsselzugang "
                              "prüfen. In der App wird kein Passwort abgefragt.";
    const std::string too_large = "Serverantwort ist zu groß; fertige Datei ggf. über Ordneraktualisierung einlesen";
    // body is what the local shell runs and script is what it receives on stdin. With the body
    // "cat" the script itself comes back, which shows that a NUL byte survives both directions.
    struct Case {
        std::string body;
        std::string script;
        std::size_t cap;
        std::string expected;
    };
    // A cap of 4 admits exactly 4 bytes; the fifth makes it an error. On a failed exit the trimmed
    // stderr becomes the message, and the host key text is tested before the login text, since the
    // row with both reports the host key. A failed exit also outranks a broken pipe, whereas after
    // a successful exit the broken pipe is reported although "fertig" was printed. Stderr alone
    // does not make a run fail.
    const Case cases[] = {
        {"/bin/sh -s", "printf abcd", 4, "ok:abcd"},
        {"/bin/sh -s", "printf abcde", 4, "error:" + too_large},
        {"/bin/sh -s", "exit 1", 100, "error:Dateiserver: "},
        {"/bin/sh -s", "printf '  kaputt\\n\\n' >&2; exit 3", 100, "error:Dateiserver: kaputt"},
        {"echo 'Permission denied (publickey). Host key verification failed.' >&2; exit 255", "", 100,
         "error:" + host_key},
        {"echo 'root@x: Permission denied (publickey,password).' >&2; exit 255", "", 100, "error:" + login},
        {"/bin/sh -s", "printf out; echo warnung >&2", 100, "ok:out"},
        // The child reads nothing, so the writer of a large script meets a closed pipe.
        {"echo abgelehnt >&2; exit 2", std::string(1 << 20, '#'), 100, "error:Dateiserver: abgelehnt"},
        {"exec 0<&-; sleep 0.2; printf fertig", std::string(1 << 20, '#'), 100,
         "error:Datenübergabe unterbrochen (broken pipe) (Fehlercode 32)"},
        {"cat", std::string("a\0b'c\n", 6), 100, "ok:" + std::string("a\0b'c\n", 6)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ssh_runner_outcome(run_ssh_script(shell(c.body), c.script, 10s, c.cap)), c.expected) << c.body;
}

TEST(SshRunner, TimeLimitStopsTheChildEvenAfterOutput) {
    // exec puts sleep in the shell's own process, so stopping the child leaves no grandchild
    // holding the output open. The "teil" already printed is dropped in favour of the time limit
    // error.
    auto r = run_ssh_script(shell("printf teil; exec sleep 30"), "", 300ms, 100);
    EXPECT_EQ(ssh_runner_outcome(r), "error:Serverexport hat das Zeitlimit überschritten");
}

TEST(SshRunner, ProgramThatCannotStartIsNamed) {
    platform::ProcessCommand cmd = shell("");
    cmd.program = "/nonexistent/ssh";
    EXPECT_EQ(ssh_runner_outcome(run_ssh_script(cmd, "true", 1s, 10)),
              "error:Serverexport konnte nicht gestartet werden: Datei oder Verzeichnis nicht gefunden");
}

// The extra byte lets a caller tell a full answer from one that is too long: for "abcdef", cap 3
// returns "abcd", cap 0 returns "a", and cap 10 returns all six bytes.
TEST(SshRunner, ReadPipeCappedKeepsOneByteOverTheCap) {
    for (std::size_t cap : {0u, 3u, 10u}) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        // Six bytes fit into the pipe's buffer, so the write does not wait for a reader. The write
        // end must be closed before reading, or with cap 10 the reader would wait for more data.
        ASSERT_EQ(::write(fds[1], "abcdef", 6), 6);
        ::close(fds[1]);
        EXPECT_EQ(read_pipe_capped(platform::Fd(fds[0]), cap), std::string("abcdef").substr(0, cap + 1)) << cap;
    }
}

TEST(SshCommand, HasTheFixedArgumentsAndFindsSshOnPath) {
    const fs::path dir = fs::path(::testing::TempDir()) / "ssh-path";
    fs::create_directories(dir);
    // This stub is never run; it only has to exist and be executable for the search along PATH to
    // find it.
    std::ofstream(dir / "ssh") << "#!/bin/sh\n";
    fs::permissions(dir / "ssh", fs::perms::owner_all);
    // Copied into a string at once, because the setenv calls below may invalidate the pointer that
    // getenv returns.
    const std::string old_path = std::getenv("PATH");
    ::setenv("PATH", ("relative:" + dir.string()).c_str(), 1);
    auto cmd = ssh_command("nas.local", "anna", 65535);
    // Called on the spot, so PATH lacks ssh only while this second command is built, and the old
    // value is back before the first check can fail.
    auto without = [] {
        ::setenv("PATH", "/nonexistent", 1);
        return ssh_command("h", "u", 22);
    }();
    ::setenv("PATH", old_path.c_str(), 1);

    EXPECT_EQ(cmd.program, dir / "ssh");
    // BatchMode keeps ssh from asking for a password, strict checking refuses unknown hosts, and
    // "--" stops a host name with a leading dash from being read as an option. Three unanswered
    // probes 10 seconds apart end a dead connection after about 30 seconds.
    const std::vector<std::string> expected = {"-T", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=yes", "-o",
                                               "ConnectTimeout=8", "-o", "ServerAliveInterval=10", "-o",
                                               "ServerAliveCountMax=3", "-p", "65535", "-l", "anna", "--",
                                               "nas.local", "/bin/sh -s"};
    EXPECT_EQ(cmd.args, expected);
    EXPECT_EQ(cmd.stdin_mode, platform::Stdio::pipe);
    EXPECT_EQ(without.args.at(12), "22");
    // Building the command without an ssh on PATH does not fail; the error appears only when it is
    // run.
    EXPECT_EQ(ssh_runner_outcome(run_ssh_script(without, "true", 1s, 10)),
              "error:Serverexport konnte nicht gestartet werden: Datei oder Verzeichnis nicht gefunden");
}

TEST(ShellText, QuotingAndServerPaths) {
    // Inside single quotes only the quote itself is special: each one closes the quoting, adds an
    // escaped quote and opens it again. An empty text must become '' or the argument would vanish
    // from the command line.
    const std::pair<std::string, std::string> quotes[] = {
        {"a'b", "'a'\\''b'"}, {"", "''"}, {"$(rm -rf /) \"x\"", "'$(rm -rf /) \"x\"'"}, {"''", "''\\'''\\'''"}};
    for (const auto& [text, quoted] : quotes) EXPECT_EQ(shell_quote(text), quoted) << text;
    // What the shell makes of the quoted word is the text again.
    const std::string tricky = "Interview 10:30 'a' \\ $HOME `x` \"y\"";
    EXPECT_EQ(ssh_runner_outcome(run_ssh_script(shell("/bin/sh -s"), "printf %s " + shell_quote(tricky), 5s, 1000)),
              "ok:" + tricky);

    EXPECT_EQ(server_path_text("/srv/médien/a.mp4").value(), "/srv/médien/a.mp4");
    // Length 8 keeps the NUL and the b after it; otherwise the path would be the valid "/srv/a".
    for (const std::string& bad : {std::string("/srv/a\0b", 8), std::string("/srv/\xff")})
        EXPECT_EQ(server_path_text(bad).error(), "Ungültiger Serverpfad");
}

TEST(ServerShellFunctions, ResolveToolsAndTellTheSourceIdentity) {
    const std::string_view text = kServerShellFunctions;
    // A CR would reach the server's shell as part of a command, so the text may hold only plain
    // line feeds.
    EXPECT_EQ(text.find('\r'), std::string_view::npos);
    // Pins the length of the text: adding or removing a line in the functions means changing this
    // number too.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 23);
    EXPECT_TRUE(text.starts_with("resolve_tool() {\n"));
    EXPECT_NE(text.find("\nsource_identity() {\n"), std::string_view::npos);

    const fs::path dir = fs::path(::testing::TempDir()) / "shell-functions";
    fs::create_directories(dir);
    const fs::path file = dir / "quelle mit 'quote'.mp4";
    std::ofstream(file) << "12345";
    utimbuf times{1'700'000'000, 1'700'000'000};
    ASSERT_EQ(::utime(file.c_str(), &times), 0);
    // Executable but failing, so it passes a permission test and is caught only because
    // resolve_tool really starts the tool.
    std::ofstream(dir / "kaputt") << "#!/bin/sh\nexit 1\n";
    fs::permissions(dir / "kaputt", fs::perms::owner_all);

    // The call is appended directly to the functions, so their text must end with a line break.
    // With "set -e" a failing resolve_tool inside the assignment ends the script, and its message
    // comes back as the error instead of "weiter".
    auto run = [&](const std::string& call) {
        return ssh_runner_outcome(run_ssh_script(shell("/bin/sh -s"), "set -eu\n" + std::string(text) + call + "\n", 10s, 1000));
    };
    // The identity is the size and the modification time in whole seconds, here 5 bytes and the
    // time set above; the quote in the file name tests the quoting as well.
    EXPECT_EQ(run("source_identity " + shell_quote(file.string())), "ok:5:1700000000\n");
    EXPECT_EQ(run("x=$(resolve_tool ffprobe '/usr/bin/ffprobe'); printf '[%s]' \"$x\""), "ok:[/usr/bin/ffprobe]");
    // An empty path means searching by name, while a given path is used as it stands. Both rows
    // need ffmpeg and ffprobe in /usr/bin on the machine running the tests.
    EXPECT_EQ(run("x=$(resolve_tool ffmpeg ''); printf '[%s]' \"$x\""), "ok:[/usr/bin/ffmpeg]");
    EXPECT_EQ(run("x=$(resolve_tool ffmpeg /nicht/da); echo weiter"),
              "error:Dateiserver: ffmpeg ist unter dem angegebenen Pfad nicht ausführbar");
    EXPECT_EQ(run("x=$(resolve_tool lumarko-kein-tool ''); echo weiter"),
              "error:Dateiserver: lumarko-kein-tool wurde auf dem Dateiserver nicht gefunden");
    EXPECT_EQ(run("x=$(resolve_tool ffprobe " + shell_quote((dir / "kaputt").string()) + "); echo weiter"),
              "error:Dateiserver: ffprobe kann auf dem Dateiserver nicht gestartet werden");
}

}  // namespace
}  // namespace lumarko
