// One JSON request to the worker on a file server: the bootstrap that finds Python 3, the small
// launcher that runs the carried worker script, and the reading of the worker's answer.
#include "remote_editor/remote_editor.h"
#include "remote_editor/internal.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/json/json.h"
#include "base/text.h"
#include "platform/process.h"
#include "editor_data/editor_data.h"
#include "remote_video_export/remote_video_export.h"
#include "remote_worker_script.h"

namespace lumarko {

namespace {

// Sends one JSON request to a server over ssh and reads back one JSON value. file_server_request
// checks the entry, sets the analysis root and wraps the request in a shell script that brings the
// worker along, so nothing has to be installed there beyond Python 3. read_worker_answer then
// splits the output into a value or an error text. The only state kept between calls is the
// encoded worker script, which is made once and then just read.
constexpr std::string_view kServerPrefix = "Dateiserver: ";
constexpr std::string_view kBadAnswerText = "Ungültige Analyseantwort: ";
constexpr std::string_view kEmptyAnswerText = "Leere Analyseantwort";
constexpr std::string_view kBeforeEpochText = "Änderungszeit der Quelldatei liegt vor 1970";

// The here-document carries two lines: the worker script, then the request, both in Base64.
// The launcher writes the script to a temporary file, runs it with the same interpreter on the
// decoded request and removes the file in every case. The worker starts as soon as its script
// is written, and the request reaches it in pieces as the shell hands it over, so neither waits
// for the whole request to arrive first.
constexpr std::string_view kLauncher =
    "import base64, os, subprocess, sys, tempfile\n"
    "source = sys.stdin.buffer\n"
    "handle = tempfile.NamedTemporaryFile(suffix='.py', delete=False)\n"
    "code = 1\n"
    "try:\n"
    "    try:\n"
    "        handle.write(base64.b64decode(source.readline()))\n"
    "    finally:\n"
    "        handle.close()\n"
    "    child = subprocess.Popen([sys.executable, handle.name], stdin=subprocess.PIPE)\n"
    "    try:\n"
    "        rest = b''\n"
    "        while True:\n"
    "            piece = source.read(1 << 20)\n"
    "            data = rest + piece\n"
    "            cut = len(data) - len(data) % 4 if piece else len(data)\n"
    "            rest = data[cut:]\n"
    "            try:\n"
    "                child.stdin.write(base64.b64decode(data[:cut]))\n"
    "            except BrokenPipeError:\n"
    "                break\n"
    "            if not piece:\n"
    "                break\n"
    "    finally:\n"
    "        try:\n"
    "            child.stdin.close()\n"
    "        except BrokenPipeError:\n"
    "            pass\n"
    "        code = child.wait()\n"
    "finally:\n"
    "    try:\n"
    "        os.unlink(handle.name)\n"
    "    except OSError:\n"
    "        pass\n"
    "sys.exit(code)\n";

// Fixed places are tried before the search path. Under "set -u" the variable must be set before it
// is tested, and under "set -e" a failed "command -v" would end the script without the message,
// hence "|| true".
constexpr std::string_view kFindPython =
    "set -eu\n"
    "py=\n"
    "for candidate in /opt/local/bin/python3 /opt/homebrew/bin/python3 /usr/local/bin/python3 /usr/bin/python3; do\n"
    "  if [ -f \"$candidate\" ] && [ -x \"$candidate\" ]; then py=$candidate; break; fi\n"
    "done\n"
    "if [ -z \"$py\" ]; then py=$(command -v python3 2>/dev/null || true); fi\n"
    "if [ -z \"$py\" ]; then echo 'Python 3 wird für Serveranalysen benötigt' >&2; exit 1; fi\n";

const std::string& worker_script_base64() {
    // Encoded on first use; the language runs this initialisation once even when several threads
    // arrive together.
    static const std::string encoded = encode_base64(kRemoteWorkerScript);
    return encoded;
}

}  // namespace

std::expected<nlohmann::json, std::string> read_worker_answer(std::string_view output) {
    auto answer = jsonio::parse_json_text(trim_ascii(output));
    if (!answer) return std::unexpected(std::string(kBadAnswerText) + answer.error());
    if (answer->is_object()) {
        // The presence of "error" decides, before "ok" is looked at. The value is kept as JSON, so
        // a text error keeps its quotes: {"error":"voll"} gives: Dateiserver: "voll".
        if (auto error = answer->find("error"); error != answer->end())
            return std::unexpected(std::string(kServerPrefix) +
                                   error->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        // A null "ok" is a valid answer and is returned as null, which fetch_server_package reads
        // as no job.
        if (auto ok = answer->find("ok"); ok != answer->end()) return std::move(*ok);
    }
    return std::unexpected(std::string(kEmptyAnswerText));
}

std::string_view remote_worker_script() { return kRemoteWorkerScript; }

std::string worker_request_bootstrap(std::string_view request_base64) {
    const std::string& worker = worker_script_base64();
    std::string script;
    // The extra 128 bytes leave room for the fixed pieces between the parts; if quoting needs
    // more, the string simply grows.
    script.reserve(kFindPython.size() + kLauncher.size() + worker.size() + request_base64.size() + 128);
    script += kFindPython;
    // The launcher goes on the command line so that standard input stays free for the
    // here-document.
    script += "\"$py\" -c ";
    script += shell_quote(kLauncher);
    // The quoted word stops the shell from expanding anything in the body. Standard Base64 has no
    // underscore, so no payload line can be mistaken for the closing word.
    script += " <<'LK_ANALYSIS_REQUEST'\n";
    script += worker;
    // The launcher reads the worker with one readline, so this break must be the first one after
    // the script's start and the encoded worker must be a single line.
    script += '\n';
    script += request_base64;
    script += "\nLK_ANALYSIS_REQUEST\n";
    return script;
}

std::expected<nlohmann::json, std::string> file_server_request(const remote::Server& server,
                                                               const nlohmann::json& request) {
    if (auto valid = validate_server_entry(server); !valid) return std::unexpected(valid.error());
    // Setting a member on an array or a number would throw, so a request that is not an object is
    // replaced by an empty one.
    nlohmann::json sent = request.is_object() ? request : nlohmann::json::object();
    sent["root"] = server.analysisRoot;
    std::string compact;
    try {
        // Text that is not UTF-8, such as a file name in an old encoding, throws here and is
        // reported before a connection is opened.
        compact = sent.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
    const std::string script = worker_request_bootstrap(encode_base64(compact));
    auto output = run_ssh_script(ssh_command(server.host, server.user, server.port), script, kWorkerRequestLimit,
                                 kWorkerRequestCap);
    if (!output) return std::unexpected(output.error());
    return read_worker_answer(*output);
}

std::expected<std::string, std::string> check_server_analysis(const remote::Server& server) {
    auto answer = file_server_request(server, nlohmann::json{{"action", "check"}});
    if (!answer) return std::unexpected(answer.error());
    // A member that is missing or not a text becomes empty, so a successful check still yields its
    // line.
    auto text_member = [&](const char* name) {
        if (!answer->is_object()) return std::string();
        auto it = answer->find(name);
        return it != answer->end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    return "Python " + text_member("python") + " · Analyseordner " + text_member("root");
}

std::expected<nlohmann::json, std::string> local_file_identity(const std::filesystem::path& file) {
    struct stat st {};
    // stat follows links, so size and time are those of the target.
    if (::stat(file.c_str(), &st) != 0) return std::unexpected(platform::os_error_text(errno));
    // A negative second would wrap in the unsigned cast below: -1 would become
    // 18446744073709551615.
    if (st.st_mtim.tv_sec < 0)
        return std::unexpected(std::string(kBeforeEpochText));
    auto sample = sample_hash(file);
    if (!sample) return std::unexpected(sample.error());
    // Only whole seconds are kept, which is also what local_candidate compares; 1700000000.9 is
    // sent as 1700000000.
    return nlohmann::json{{"size", static_cast<std::uint64_t>(st.st_size)},
                          {"mtimeSec", static_cast<std::uint64_t>(st.st_mtim.tv_sec)},
                          {"sample", std::move(*sample)}};
}

}  // namespace lumarko
