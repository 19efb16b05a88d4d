// The internal uninstall mode: waits for the program to end, moves the plan's targets and then
// empty program folders to the trash, writes "Ergebnis.txt" beside the plan and shows the result.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <cstdint>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "base/json/json.h"
#include "base/text.h"
#include "platform/open.h"
#include "platform/process.h"
#include "platform/trash.h"
#include "uninstall/internal.h"

namespace lumarko {

namespace fs = std::filesystem;
using uninstall::Plan;

namespace {

// Works in a fixed order: check the arguments, read the plan, wait for the program to end, move,
// report. Nothing is moved until the plan is parsed and the program has ended; a failure before
// that shows a message and stops. Once moving has begun, a path that cannot be moved is noted in
// the report and the next one follows. The plan folder's descriptor stays open from the check to
// the report, so reading and writing reach the folder that was checked, even if its path changes
// meanwhile.
constexpr std::string_view kStoppedTitle = "Deinstallation angehalten";
constexpr std::string_view kResultTitle = "Deinstallation – Ergebnis";
constexpr std::string_view kNoPlan = "Deinstallationsplan fehlt";
constexpr std::string_view kNoProcessId = "Prozesskennung fehlt";
constexpr std::string_view kBadProcessId = "Prozesskennung ungültig";
constexpr std::string_view kUnprotectedPlan =
    "Der Deinstallationsplan liegt nicht in einem geschützten Ordner. Es wurde nichts verschoben.";
constexpr std::string_view kProgramStillRuns = "Die App wurde nicht beendet. Es wurde nichts verschoben.";
constexpr std::string_view kProtectedTarget = "Geschützter Ordner; wird nicht verschoben.";
constexpr std::string_view kStillThere = "Die Datei ist weiterhin vorhanden und wurde nicht verschoben.";
constexpr std::string_view kReportName = "Ergebnis.txt";

bool entry_exists(const fs::path& p) {
    // lstat looks at the entry itself, so a link whose target is gone still counts as present.
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

// Decimal 0 to 4,294,967,295 with an optional leading "+", nothing else.
std::optional<std::uint64_t> parse_process_id(std::string_view text) {
    // Only one sign is taken off: "+42" gives 42, "++42" fails at the second sign, and a lone "+"
    // leaves an empty text.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checking after each digit keeps the sum far below the 64-bit limit, at most
        // 42,949,672,959. "4294967296" is refused at its last digit.
        if (value > 4294967295ull) return std::nullopt;
    }
    return value;
}

// The plan's folder, opened without following a link, when it is the user's own with mode 0700:
// nobody else can then have written the plan or can swap it while we read it.
std::optional<platform::Fd> open_private_folder(const fs::path& folder) {
    platform::Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::nullopt;
    struct stat st {};
    // fstat asks the opened descriptor, so the answer is about the very folder used later. The
    // mask also covers the setuid, setgid and sticky bits: 01700 is refused just like 0750.
    if (::fstat(fd.get(), &st) != 0 || st.st_uid != ::getuid() || (st.st_mode & 07777) != 0700) return std::nullopt;
    return fd;
}

// The name is looked up relative to the folder descriptor, not by the full path, which ties the
// read to the folder already checked.
std::expected<std::string, std::string> read_file_at(int dir, const std::string& name) {
    platform::Fd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::unexpected(platform::os_error_text(errno));
    std::string text;
    char buf[16384];
    for (;;) {
        auto got = platform::read_some(fd.get(), buf, sizeof buf);
        if (!got) return std::unexpected(got.error());
        if (*got == 0) return text;
        text.append(buf, *got);
    }
}

std::expected<void, std::string> write_file_at(int dir, const std::string& name, std::string_view bytes) {
    // An older report of the same name is overwritten, but a link in its place makes the open
    // fail. The mode counts only when the file is created.
    platform::Fd fd(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return std::unexpected(platform::os_error_text(errno));
    while (!bytes.empty()) {
        ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::unexpected(platform::os_error_text(n < 0 ? errno : EIO));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::close(fd.release()) != 0) return std::unexpected(platform::os_error_text(errno));
    return {};
}

// True for a real folder that can be read and holds no entry at all.
bool is_empty_folder(const fs::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    // On success the stream owns the descriptor and closedir closes it; only after a failure must
    // it be closed by hand.
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return false;
    }
    bool empty = true;
    while (dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        // A folder lists itself and its parent too, so the first other name settles the answer.
        if (name != "." && name != "..") {
            empty = false;
            break;
        }
    }
    ::closedir(d);
    return empty;
}

// Collects the result text while the moves run. The count rises with each "VERBLIEBEN" line, so
// the closing sentence and the message box agree with the list.
struct Report {
    std::string text = "Lumarko – Deinstallation\n\n";
    std::size_t remainders = 0;

    void line(std::string_view head, const fs::path& path) { text += fmt::format("{}{}\n", head, path.string()); }
    void remainder(const fs::path& path, std::string_view reason) {
        text += fmt::format("VERBLIEBEN: {} – {}\n", path.string(), reason);
        ++remainders;
    }
};

// Targets go first, because the program folders can become empty only through those moves. A
// target that vanished since the preview is reported as gone and does not count as a remainder.
Report carry_out(const Plan& plan) {
    Report report;
    for (const auto& target : plan.targets) {
        if (!entry_exists(target)) {
            report.line("Bereits nicht mehr vorhanden: ", target);
        } else if (auto moved = recycle_uninstall_target(target); moved) {
            report.line("Im Papierkorb: ", target);
        } else {
            report.remainder(target, moved.error());
        }
    }
    // The order in the plan matters: "resources" comes before the folder that holds it, which is
    // empty only once "resources" has gone. A folder that is missing or still holds something is
    // skipped without a line in the report.
    for (const auto& folder : plan.empty_directories) {
        if (!is_empty_folder(folder)) continue;
        if (auto moved = recycle_uninstall_target(folder); !moved) report.remainder(folder, moved.error());
    }
    report.text += fmt::format(
        "\n{} Pfade konnten nicht verschoben werden.\nDer Papierkorb wurde nicht geleert. Endgültig löschen können Sie "
        "die Dateien selbst durch Leeren des Papierkorbs.\n",
        report.remainders);
    report.text += "\nBewusst behalten:\n";
    for (const auto& kept : plan.retained) report.text += kept.string() + "\n";
    for (const auto& note : plan.notes) report.text += "\n" + note + "\n";
    return report;
}

}  // namespace

std::expected<void, std::string> recycle_uninstall_target(const fs::path& path) {
    // Checked again right before each move, so a protected path in the plan is refused here as
    // well.
    if (uninstall::is_protected_target(path)) return std::unexpected(std::string(kProtectedTarget));
    fs::path clean = path.lexically_normal();
    // A trailing slash leaves an empty file name: "/a/b/../c/" becomes "/a/c/" and then "/a/c".
    // The root has no relative part and is left alone.
    if (clean.has_relative_path() && clean.filename().empty()) clean = clean.parent_path();
    auto moved = platform::move_to_trash(clean);
    if (!moved) return std::unexpected(moved.error());
    // The move's own success is not enough: an entry still found at the old place is reported as a
    // remainder.
    if (entry_exists(clean)) return std::unexpected(std::string(kStillThere));
    return {};
}

namespace uninstall {

// The result tells whether this was the uninstall mode, not whether it succeeded: false leaves the
// arguments to the caller, true means they were dealt with, even after an error message.
bool run_uninstall_helper(const std::vector<std::string>& args, const UninstallMessageBox& show,
                          const HelperTiming& timing) {
    if (args.size() < 2 || args[1] != "--internal-uninstall") return false;
    auto stop = [&](std::string_view text) {
        show(kStoppedTitle, text, MessageKind::error);
        return true;
    };
    if (args.size() < 3) return stop(kNoPlan);
    if (args.size() < 4 || !check_utf8(args[3]).valid) return stop(kNoProcessId);
    const auto pid = parse_process_id(args[3]);
    if (!pid) return stop(kBadProcessId);

    std::error_code ec;
    // Made absolute first, since a bare "plan.json" has no parent folder that could be checked.
    const fs::path plan_path = fs::absolute(fs::path(args[2]), ec);
    if (ec) return stop(platform::os_error_text(ec.value()));
    auto folder = open_private_folder(plan_path.parent_path());
    if (!folder) return stop(kUnprotectedPlan);
    auto text = read_file_at(folder->get(), plan_path.filename().string());
    if (!text) return stop(text.error());
    auto plan = from_json_text<Plan>(*text);
    if (!plan) return stop(plan.error());

    auto ended = platform::wait_for_process_end(*pid, timing.wait_for_program);
    if (!ended) return stop(ended.error());
    // The outer result tells whether waiting worked at all, the inner value whether the program
    // ended within the time allowed.
    if (!*ended) return stop(kProgramStillRuns);
    std::this_thread::sleep_for(timing.settle);

    const Report report = carry_out(*plan);
    if (auto written = write_file_at(folder->get(), std::string(kReportName), report.text); !written)
        return stop(written.error());
    // Started on its own and never waited for; a failure to start it is no failure here.
    if (auto opener = platform::find_program("xdg-open")) {
        platform::ProcessCommand open_report;
        open_report.program = *opener;
        open_report.args = {(plan_path.parent_path() / kReportName).string()};
        (void)platform::spawn_detached(std::move(open_report));
    }
    show(kResultTitle,
         fmt::format("{} Pfade konnten nicht verschoben werden. Das ausführliche Ergebnis wird als Textdatei geöffnet."
                     "\n\nDer Papierkorb wurde nicht geleert. Bitte prüfen Sie das Ergebnis, bevor Sie ihn selbst leeren.",
                     report.remainders),
         MessageKind::info);
    return true;
}

}  // namespace uninstall

bool run_internal_uninstall(int argc, char** argv, const UninstallMessageBox& show) {
    std::vector<std::string> args(argv, argv + argc);
    // The empty braces select the default waits of 30 seconds and 1.2 seconds.
    return uninstall::run_uninstall_helper(args, show, {});
}

}  // namespace lumarko
