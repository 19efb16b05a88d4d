// The Affinity operation lock, recognising Affinity by name, and launching it with a job's
// document followed by the waits until its MCP server answers and reports the document open.
#include <thread>

#include <fmt/format.h>

#include "affinity/internal.h"
#include "base/text.h"
#include "platform/paths.h"

namespace lumarko {

using namespace affinity;

namespace {

// Affinity's application identifier as the program records it (18 characters); no such bundle
// exists on this platform, the name only keeps the recognition of stored settings.
constexpr std::string_view kAffinityBundle = "de.tovi.affinity.2";
// Stands in as the reason if the time runs out before a first attempt was made.
constexpr std::string_view kStarting = "Affinity startet noch";
constexpr std::string_view kAttemptSlow = "Affinity-Verbindungsaufbau dauert noch an";
// The trailing space joins the last status to it. The 90 seconds here and the 120 below are fixed
// text matching the defaults of LaunchWaitLimits; changing a limit does not change the message.
constexpr std::string_view kNotReady = "Affinity ist nach 90 Sekunden noch nicht bereit. ";
constexpr std::string_view kNotOpened =
    "Affinity hat das Öffnen der Arbeitskopie nach 120 Sekunden noch nicht bestätigt. Bitte Affinity prüfen; der "
    "Auftrag bleibt zur Wiederaufnahme erhalten.";
constexpr std::string_view kCopyMissing =
    "Die gespeicherte Desktop-Arbeitskopie fehlt. Über ‚Arbeitsordner anzeigen‘ prüfen oder Auftrag beenden und neu "
    "beginnen.";
constexpr std::string_view kOpenerFailed =
    "Affinity konnte nicht gestartet werden: {}. Bitte den Eintrag unter Voreinstellungen → Sonstiges → Öffnen mit "
    "prüfen.";

// The static is created on first use, and both lock functions share it. It is not recursive: a
// thread that holds the lock must not ask for it again.
std::mutex& operation_mutex() {
    static std::mutex m;
    return m;
}

bool is_bundle_id(std::string_view name) { return name.size() == 18 && ascii_lower(name) == kAffinityBundle; }

// Looks at the entry itself, so a symbolic link to a file does not count.
bool launch_regular_file_at(const std::filesystem::path& p) {
    std::error_code ec;
    auto st = std::filesystem::symlink_status(p, ec);
    return !ec && std::filesystem::is_regular_file(st);
}

}  // namespace

std::unique_lock<std::mutex> affinity_operation_lock() { return std::unique_lock<std::mutex>(operation_mutex()); }
// Returns at once; the caller must check owns_lock() before relying on it.
std::unique_lock<std::mutex> try_affinity_operation_lock() {
    return std::unique_lock<std::mutex>(operation_mutex(), std::try_to_lock);
}

// Takes the identifier or a name or path whose stem is "affinity" in any case:
// "/Applications/Affinity.app" passes, "Affinity Photo.app" does not.
bool is_affinity_app(std::string_view name) {
    if (is_bundle_id(name)) return true;
    const std::string stem = std::filesystem::path(std::string(name)).stem().string();
    return check_utf8(stem).valid && stem.size() == 8 && ascii_lower(stem) == "affinity";
}

std::expected<int, std::string> platform_affinity_opener(const std::vector<std::string>&) {
    // No Affinity runs here, and /usr/bin/open is another program on this system.
    return std::unexpected(std::string(kAffinityMacOnly));
}

std::expected<void, std::string> launch_affinity(std::string_view app_name, const std::filesystem::path& document,
                                                 const AffinityOpener& opener) {
    if (!is_affinity_app(app_name)) return std::unexpected(std::string(kPickAffinity));
    // "-b" announces an identifier and "-a" an application name or path; the document comes last.
    std::vector<std::string> args = {is_bundle_id(app_name) ? "-b" : "-a", std::string(app_name), document.string()};
    auto code = opener(args);
    // An opener that could not run passes on its own text, while a nonzero exit code gives the
    // message with the app's name.
    if (!code) return std::unexpected(std::move(code).error());
    if (*code != 0) return std::unexpected(fmt::format(fmt::runtime(kOpenerFailed), app_name));
    return {};
}

std::expected<AffinitySession, std::string> launch_affinity_and_wait(std::string_view app_name, const AffinityJob& job,
                                                                    const AffinityOpener& opener,
                                                                    const ConnectOptions& connect,
                                                                    const LaunchWaitLimits& limits) {
    // The work file is preferred because it holds the progress; the input serves until one exists.
    // With neither there, the call fails before anything is started.
    std::filesystem::path target = launch_regular_file_at(job.work) ? job.work : job.input;
    if (!launch_regular_file_at(target)) return std::unexpected(std::string(kCopyMissing));
    if (auto launched = launch_affinity(app_name, target, opener); !launched)
        return std::unexpected(std::move(launched).error());

    // The time counts from the opener's exit, not from the call.
    const auto ready_by = Clock::now() + limits.ready;
    std::string status(kStarting);
    std::optional<AffinitySession> session;
    while (!session) {
        auto left = std::chrono::duration_cast<milliseconds>(ready_by - Clock::now());
        if (left <= milliseconds(0)) return std::unexpected(std::string(kNotReady) + status);
        ConnectOptions attempt = connect;
        // An attempt gets the smaller of the time left and its own limit: with 3 s left and a
        // limit of 8 s it ends after 3 s.
        attempt.deadline = Clock::now() + std::min(left, limits.attempt);
        auto s = connect_affinity(attempt);
        if (s) {
            session = std::move(*s);
            break;
        }
        // The latest reason is kept for the final message. Reaching the attempt's own deadline
        // only means the connection is slow, so it gets a text of its own.
        status = s.error().kind == McpFailureKind::caller_limit ? std::string(kAttemptSlow) : std::move(s).error().text;
        // The attempt used up time, so the rest is measured again; with 200 ms left the pause is
        // 200 ms instead of 500, and a negative rest becomes zero.
        left = std::chrono::duration_cast<milliseconds>(ready_by - Clock::now());
        std::this_thread::sleep_for(std::max(milliseconds(0), std::min(left, limits.pause)));
    }
    // Opening the document gets a fresh budget, independent of how long the connection took.
    session->deadline = Clock::now() + limits.open;
    auto opened = wait_for_affinity_document(*session, job);
    if (!opened) {
        if (opened.error().kind == McpFailureKind::caller_limit) return std::unexpected(std::string(kNotOpened));
        return std::unexpected(std::move(opened).error().text);
    }
    // The limit belongs to the opening wait only; left in place, it would go out with the session
    // to the caller.
    session->deadline.reset();
    return std::move(*session);
}

std::expected<AffinityJob, std::string> affinity_start(const AffinityContext&, std::int64_t, const std::string&) {
    auto lock = affinity_operation_lock();
    // A missing desktop folder is reported ahead of the platform text.
    if (auto desktop = platform::desktop_dir(); !desktop) return std::unexpected(std::move(desktop).error());
    // Without Affinity on this platform no job, folder or file is made.
    return std::unexpected(std::string(kAffinityMacOnly));
}

}  // namespace lumarko
