// The ssh runner: one script to "/bin/sh -s" on the server, its standard output back, and every
// failure on the way as one German text.
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <thread>
#include <unistd.h>

#include "base/text.h"
#include "base/failure_text.h"
#include "remote_video_export/remote_video_export.h"

namespace lumarko {

namespace {

// Runs a shell script on a server through an ssh child process and returns what it prints.
// ssh_command builds the command line; run_ssh_script starts it, feeds the script from a writer
// thread and lets run_child collect output and errors within a time limit. Afterwards the results
// are judged in a fixed order, from the writer's fate to the size of the answer. shell_quote,
// server_path_text and kServerShellFunctions supply the pieces from which callers put a script
// together.
constexpr std::string_view kStartFailedText = "Serverexport konnte nicht gestartet werden: ";
constexpr std::string_view kTimeLimitText = "Serverexport hat das Zeitlimit überschritten";
constexpr std::string_view kTransferAbortedText = "Serverübertragung abgebrochen";
constexpr std::string_view kHostKeyText =
    "SSH-Hostschlüssel noch nicht bestätigt oder geändert. Bitte den Zugang zuerst im Terminal prüfen; der "
    "bestätigte Hostschlüssel muss in der SSH-Konfiguration dieses Rechners vorliegen.";
constexpr std::string_view kLoginText =
    "SSH-Anmeldung fehlgeschlagen. Bitte Benutzername und eingerichteten Schlüsselzugang prüfen. In der App wird "
    "kein Passwort abgefragt.";
constexpr std::string_view kServerErrorPrefix = "Dateiserver: ";
constexpr std::string_view kSshTransportTooLargeText =
    "Serverantwort ist zu groß; fertige Datei ggf. über Ordneraktualisierung einlesen";
constexpr std::string_view kBadServerPathText = "Ungültiger Serverpfad";
constexpr int kAnswerPipeSize = 1 << 20;

// What the writer thread leaves behind; read only after it is joined.
struct WriteOutcome {
    // Stays false when the writer leaves by an exception. A failed write still ends normally and
    // shows in error instead.
    bool ended_normally = false;
    int error = 0;  // errno of a failed write, 0 when all was written
};

// Owns the pipe and closes it at the end, also after a failed write; without that the remote shell
// would go on waiting for more script.
void write_script(platform::Fd pipe, const std::string& script, WriteOutcome& outcome) {
    std::string_view rest = script;
    while (!rest.empty()) {
        ssize_t n = ::write(pipe.get(), rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            outcome.error = errno;
            break;
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    pipe.reset();  // the end of input for the remote shell
    outcome.ended_normally = true;
}

}  // namespace

platform::ProcessCommand ssh_command(std::string_view host, std::string_view user, std::uint16_t port) {
    platform::ProcessCommand cmd;
    if (auto ssh = platform::find_program("ssh")) cmd.program = std::move(*ssh);
    // BatchMode keeps ssh from asking questions nobody could answer, and StrictHostKeyChecking
    // refuses hosts whose key is not known yet. A dead connection is noticed after about 30 s
    // (three unanswered probes, 10 s apart). "--" ends the options, so the host is not read as
    // one.
    cmd.args = {"-T",
                "-o",
                "BatchMode=yes",
                "-o",
                "StrictHostKeyChecking=yes",
                "-o",
                "ConnectTimeout=8",
                "-o",
                "ServerAliveInterval=10",
                "-o",
                "ServerAliveCountMax=3",
                "-p",
                std::to_string(port),
                "-l",
                std::string(user),
                "--",
                std::string(host),
                "/bin/sh -s"};
    cmd.stdin_mode = platform::Stdio::pipe;
    cmd.stdout_mode = platform::Stdio::pipe;
    cmd.stderr_mode = platform::Stdio::pipe;
    return cmd;
}

// Keeps one byte more than the cap, so the caller can tell a full answer from one that is too
// large: with a cap of 10, 11 bytes are kept and size() > cap holds. The largest std::size_t is
// left alone because adding 1 would wrap to 0.
std::string read_pipe_capped(platform::Fd pipe, std::size_t cap) {
    const std::size_t keep = cap == static_cast<std::size_t>(-1) ? cap : cap + 1;
    return platform::read_to_end_capped(std::move(pipe), keep);
}

std::expected<std::string, std::string> run_ssh_script(const platform::ProcessCommand& command, std::string_view script,
                                                       std::chrono::nanoseconds limit, std::size_t cap) {
    platform::ProcessCommand cmd = command;
    cmd.stdin_mode = platform::Stdio::pipe;
    cmd.stdout_mode = platform::Stdio::pipe;
    cmd.stderr_mode = platform::Stdio::pipe;
    auto spawned = platform::Child::spawn(cmd);
    if (!spawned) return std::unexpected(std::string(kStartFailedText) + spawned.error());
    auto child = std::make_shared<platform::Child>(std::move(*spawned));

    auto outcome = std::make_shared<WriteOutcome>();
    std::thread writer;
    try {
        // Written on its own thread while run_child reads. Pipes hold a limited amount, so writing
        // a long script first and reading afterwards could leave both sides waiting for each
        // other.
        writer = std::thread([outcome, script = std::string(script), pipe = child->take_stdin()]() mutable {
            try {
                write_script(std::move(pipe), script, *outcome);
            } catch (...) {
                outcome->ended_normally = false;
            }
        });
    } catch (const std::system_error&) {
        // No writer: the child never sees its script; it is stopped below like a failed run.
        child->kill();
        (void)child->wait();
        return std::unexpected(std::string(kTransferAbortedText));
    }

    auto output = std::make_shared<std::string>();
    platform::RunControl control;
    control.budget = limit;
    control.poll = std::chrono::milliseconds(50);
    control.stderr_limit = kSshErrorCap + 1;
    auto run = platform::run_child(child, control, [output, cap](platform::Fd fd) {
        // A wide pipe lets ssh hand over a large answer with few wake-ups of this reader.
        (void)::fcntl(fd.get(), F_SETPIPE_SZ, kAnswerPipeSize);
        *output = read_pipe_capped(std::move(fd), cap);
    });
    // Joined before outcome is looked at, since the thread writes to it without a lock.
    writer.join();

    if (!outcome->ended_normally) return std::unexpected(std::string(kTransferAbortedText));
    if (run.reader_fault) output->clear();
    switch (run.end) {
        case platform::RunEnd::timed_out:
        case platform::RunEnd::cancelled: return std::unexpected(std::string(kTimeLimitText));
        case platform::RunEnd::failed: return std::unexpected(run.error);
        case platform::RunEnd::exited: break;
    }
    // These two messages are matched in ssh's own wording, whatever the exit code. The text
    // "(publickey" is left open because ssh may list further methods after it, as in
    // "(publickey,password)".
    if (run.exit_code != 0) {
        const std::string err = utf8_lossy(run.err);
        if (err.find("Host key verification failed") != std::string::npos) return std::unexpected(std::string(kHostKeyText));
        if (err.find("Permission denied (publickey") != std::string::npos) return std::unexpected(std::string(kLoginText));
        // 255 is ssh's own failure, in its English words; what the script on the server says is ours.
        if (run.exit_code == 255) {
            log_raw_failure("ssh", err);
            return std::unexpected(std::string(kServerErrorPrefix) + ssh_cause_text(err));
        }
        return std::unexpected(std::string(kServerErrorPrefix) + std::string(trim_unicode(err)));
    }
    // Judged after the exit code: when ssh failed, its message explains more than the broken write
    // that followed from it.
    if (outcome->error != 0) return std::unexpected(platform::os_error_text(outcome->error));
    if (output->size() > cap) return std::unexpected(std::string(kSshTransportTooLargeText));
    return std::move(*output);
}

// A quote inside the text ends the quoted part, adds an escaped quote and opens a new part, so
// it's becomes 'it'\''s'. An empty text becomes '', which the shell still counts as one argument.
std::string shell_quote(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += "'\\''";
        else out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

// Returns the path's bytes unchanged, or an error when they hold a NUL or are not valid UTF-8.
std::expected<std::string, std::string> server_path_text(const std::filesystem::path& path) {
    const std::string& text = path.native();
    if (text.find('\0') != std::string::npos || !check_utf8(text).valid)
        return std::unexpected(std::string(kBadServerPathText));
    return text;
}

// Shell functions for scripts sent by run_ssh_script. resolve_tool prints the path of a tool that
// starts with -version, and otherwise writes a German text to standard error and returns 1; a
// requested path is taken as it is, without a search. source_identity prints size and modification
// time in seconds, such as "1048576:1700000000", with the stat options of macOS or of GNU.
const std::string_view kServerShellFunctions =
    "resolve_tool() {\n"
    "  tool=$1\n"
    "  requested=$2\n"
    "  if [ -n \"$requested\" ]; then\n"
    "    [ -x \"$requested\" ] || { echo \"$tool ist unter dem angegebenen Pfad nicht ausführbar\" >&2; return 1; }\n"
    "    found=$requested\n"
    "  else\n"
    "    found=\n"
    "    for candidate in \"/opt/local/bin/$tool\" \"/opt/homebrew/bin/$tool\" \"/usr/local/bin/$tool\" \"/usr/bin/$tool\"; do\n"
    "      if [ -x \"$candidate\" ]; then found=$candidate; break; fi\n"
    "    done\n"
    "    [ -n \"$found\" ] || found=$(command -v \"$tool\" 2>/dev/null || true)\n"
    "    [ -n \"$found\" ] || { echo \"$tool wurde auf dem Dateiserver nicht gefunden\" >&2; return 1; }\n"
    "  fi\n"
    "  \"$found\" -version >/dev/null 2>&1 || { echo \"$tool kann auf dem Dateiserver nicht gestartet werden\" >&2; return 1; }\n"
    "  printf '%s' \"$found\"\n"
    "}\n"
    "source_identity() {\n"
    "  case \"$(uname -s)\" in\n"
    "    Darwin) stat -f '%z:%m' \"$1\" ;;\n"
    "    *) stat -c '%s:%Y' \"$1\" ;;\n"
    "  esac\n"
    "}\n";

}  // namespace lumarko
