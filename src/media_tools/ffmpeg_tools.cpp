// Finding FFmpeg and FFprobe, the version checks, and the "media-tools.json" setting.
#include <cerrno>
#include <condition_variable>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>

#include "base/json/json.h"
#include "base/records/server_settings_records.h"
#include "base/shell.h"
#include "platform/paths.h"
#include "platform/user_document.h"
#include "media_tools/media_tools.h"

namespace fs = std::filesystem;

namespace lumarko {

namespace {

// The process-wide FFmpeg folder; readers copy it under the lock and release it at once. Every
// setting of it counts one change, so a tool check knows whether the folder it saw still holds.
std::mutex folder_mutex;
// Empty means that no folder was configured; ffmpeg_tool_command then searches for the tools with
// find_program.
std::optional<fs::path> ffmpeg_folder;
std::uint64_t folder_changes = 0;

// Takes folder_mutex. The check-ahead functions call this while holding the AheadCheck mutex, so
// the lock order is check first, folder second; code that holds folder_mutex must not take the
// check's mutex.
std::uint64_t folder_change_count() {
    std::lock_guard g(folder_mutex);
    return folder_changes;
}

// The tool check run ahead of the page's first question. Never destroyed: its thread may still
// be finishing when the process ends.
struct AheadCheck {
    std::mutex mutex;
    std::condition_variable finished;
    // Set when a check is announced and cleared by the first answer that claims it, so one check
    // serves one answer.
    bool pending = false;
    // The wait tests this flag, so a check that finishes before anyone waits is not missed.
    bool done = false;
    // The value of folder_changes at the announcement; the result counts only while that value is
    // unchanged.
    std::uint64_t folder_change = 0;
    // One text per tool that cannot be used; empty when both ran.
    std::vector<std::string> texts;
};
AheadCheck& ahead_check() {
    static AheadCheck* check = new AheadCheck;
    return *check;
}

constexpr std::string_view dialog_title = "Entpackten FFmpeg-Ordner auswählen";
constexpr std::string_view not_together_text =
    "In diesem Ordner wurden ffmpeg und ffprobe nicht gemeinsam gefunden. Bitte wählen Sie den entpackten "
    "FFmpeg-Ordner oder dessen Unterordner bin. Eine ZIP-Datei muss zuerst entpackt werden.";
constexpr std::string_view several_builds_text =
    "Dieser Ordner enthält mehrere FFmpeg-Ausgaben. Bitte öffnen Sie die gewünschte Ausgabe und wählen Sie deren "
    "Unterordner bin.";
// Counts every directory entry visited, plain files included, not just the folders that qualify.
constexpr std::size_t listing_limit = 128;
// Applies to each tool on its own, so checking both one after the other can take about 16 seconds.
constexpr auto version_limit = std::chrono::seconds(8);

std::string_view feature_text(std::string_view tool) {
    return tool == "ffprobe" ? "Medieninformationen und Videocontainer-Prüfung"
                             : "Video-Vorschaubilder, AIF-Wiedergabe und Medienkonvertierung";
}

// Errors count as "no": a missing file or an unreadable folder gives false. Execute permission is
// not looked at; that shows only when the tool is run.
bool is_existing_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);  // follows links: a link counts by its target
}

// Tries the picked folder, then its bin, then the bin of each direct subfolder. Picking
// "downloads" with both tools in "downloads/build/bin" gives that bin folder. `error` is set only
// when nothing is returned.
std::optional<fs::path> resolve_from_choice(const fs::path& picked, std::string& error) {
    if (folder_has_ffmpeg_tools(picked)) return picked;
    if (folder_has_ffmpeg_tools(picked / "bin")) return picked / "bin";
    std::vector<fs::path> candidates;
    std::error_code ec;
    // If the folder cannot be opened, the loop does not run and the user gets the same text as for
    // a folder without the tools.
    fs::directory_iterator it(picked, ec);
    std::size_t seen = 0;
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        // 128 entries are examined; the 129th ends the search, which keeps a pick of some huge
        // folder quick.
        if (++seen > listing_limit) break;
        std::error_code entry_ec;
        // A symbolic link to a folder is no candidate.
        if (it->is_symlink(entry_ec) || entry_ec) continue;
        if (!it->is_directory(entry_ec) || entry_ec) continue;
        if (folder_has_ffmpeg_tools(it->path() / "bin")) candidates.push_back(it->path() / "bin");
    }
    if (candidates.empty()) {
        error = std::string(not_together_text);
        return std::nullopt;
    }
    // Directory order is unspecified, so taking the first of several builds would be arbitrary;
    // the user has to choose.
    if (candidates.size() > 1) {
        error = std::string(several_builds_text);
        return std::nullopt;
    }
    return candidates.front();
}

std::string random_alnum(std::size_t n) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device rd;
    // sizeof counts the terminating zero: 62 characters make 63 bytes, and 63 - 2 = 61 is the last
    // valid index, as the distribution includes both bounds.
    std::uniform_int_distribution<int> pick(0, sizeof alphabet - 2);
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s.push_back(alphabet[pick(rd)]);
    return s;
}

// Writes `text` to a new exclusive temporary file in `folder` and renames it over `target`.
std::expected<void, std::string> write_replacing(const fs::path& folder, const fs::path& target,
                                                 const std::string& text) {
    fs::path tmp;
    int fd = -1;
    // Only a name that is already taken leads to another try; any other open error returns at
    // once.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        // The temporary file lies beside the target because rename cannot move a file across file
        // systems.
        tmp = folder / (".tmp" + random_alnum(6));
        // O_EXCL makes open fail on an existing name, even a symbolic link, instead of writing
        // into someone else's file.
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST) return std::unexpected(platform::system_error_text(errno));
    }
    if (fd < 0) return std::unexpected(platform::system_error_text(EEXIST));
    platform::Fd file(fd);
    std::size_t done = 0;
    // write may accept only part of the data, so the loop continues from `done` until all bytes
    // are out.
    while (done < text.size()) {
        ssize_t n = ::write(file.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // errno is saved first, since closing and unlinking may overwrite it.
            int err = errno;
            file.reset();
            ::unlink(tmp.c_str());
            return std::unexpected(platform::system_error_text(err));
        }
        done += static_cast<std::size_t>(n);
    }
    // The data must reach the disk before the rename; otherwise a crash could leave the target
    // name on an empty or partial file.
    if (::fsync(file.get()) != 0) {
        int err = errno;
        file.reset();
        ::unlink(tmp.c_str());
        return std::unexpected(platform::system_error_text(err));
    }
    file.reset();
    // rename swaps the file in one step: a reader sees either the old settings or the complete new
    // ones. On failure the old file stays as it was.
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return std::unexpected(
            fmt::format("FFmpeg-Speicherort konnte nicht gespeichert werden: {}", platform::system_error_text(err)));
    }
    return {};
}

}  // namespace

std::string tool_unavailable_text(std::string_view tool) {
    return fmt::format(
        "Funktion nicht verfügbar: {0}\n"
        "{0} ist nicht installiert oder für Lumarko nicht erreichbar und wird benötigt für {1}.\n"
        "Bitte FFmpeg einschließlich FFprobe selbst herunterladen und entpacken. Wählen Sie danach in Lumarko über "
        "Hilfe → FFmpeg-Ordner auswählen … den entpackten Ordner aus.\n"
        "Externe Software wird nicht mitgeliefert oder installiert.\n"
        "Anleitung: Hilfe → FFmpeg und FFprobe installieren …",
        tool, feature_text(tool));
}

// Returns a copy, so the lock is free again before the caller touches the disk. The path is only
// composed here; whether the file exists is for the caller to check.
std::optional<fs::path> configured_tool_path(std::string_view executable) {
    std::lock_guard g(folder_mutex);
    if (!ffmpeg_folder) return std::nullopt;
    return *ffmpeg_folder / std::string(executable);
}

// Both tools are required because a configured folder serves for both of them.
bool folder_has_ffmpeg_tools(const fs::path& folder) {
    return is_existing_file(folder / "ffmpeg") && is_existing_file(folder / "ffprobe");
}

// Fills in the program alone; arguments, output modes and limits are left to the caller. The tool
// is looked up anew on each call, so a changed folder takes effect with the next command.
std::expected<platform::ProcessCommand, std::string> ffmpeg_tool_command(std::string_view tool) {
    std::string executable(tool);
    platform::ProcessCommand cmd;
    if (auto configured = configured_tool_path(executable)) {
        // A configured folder is the only place looked at: no fall-back to PATH.
        if (!is_existing_file(*configured)) return std::unexpected(tool_unavailable_text(tool));
        cmd.program = *configured;
        return cmd;
    }
    auto found = platform::find_program(executable);
    if (!found) return std::unexpected(tool_unavailable_text(tool));
    cmd.program = std::move(*found);
    return cmd;
}

// The result is the failure text; nullopt means that the tool started and exited with code 0
// within the limit.
std::optional<std::string> probe_tool_version(const fs::path& program, std::chrono::milliseconds limit) {
    std::string name = program.filename().string();
    platform::ProcessCommand cmd;
    cmd.program = program;
    cmd.args = {"-version"};
    // Only the exit code matters, so the version text is discarded and no pipe needs reading.
    cmd.stdout_mode = platform::Stdio::null;
    cmd.stderr_mode = platform::Stdio::null;
    platform::RunControl control;
    control.budget = limit;
    control.poll = std::chrono::milliseconds(50);
    auto run = platform::run_command(cmd, control);
    // Tested before run.end, which describes only a child that did start.
    if (!run.started) return fmt::format("{} konnte nicht gestartet werden: {}", name, run.error);
    switch (run.end) {
        case platform::RunEnd::failed: return fmt::format("{} konnte nicht geprüft werden: {}", name, run.error);
        case platform::RunEnd::timed_out:
        case platform::RunEnd::cancelled: return fmt::format("{} antwortet nicht. Die Prüfung wurde abgebrochen.", name);
        case platform::RunEnd::exited: break;
    }
    if (run.exit_code == 0) return std::nullopt;
    return fmt::format("{} meldet einen Fehler. Bitte prüfen Sie die heruntergeladene Ausgabe.", name);
}

// Checks everything before changing anything: find the tools, make the path canonical, run both,
// write the file, and only then switch the folder in memory. A failure at any step leaves the
// folder in use unchanged.
std::expected<fs::path, std::string> save_ffmpeg_folder(const fs::path& picked, const fs::path& settings_file) {
    std::string error;
    auto resolved = resolve_from_choice(picked, error);
    if (!resolved) return std::unexpected(error);
    std::error_code ec;
    // canonical yields an absolute path without links; load_media_tools_config accepts absolute
    // paths only.
    fs::path folder = fs::canonical(*resolved, ec);
    if (ec) return std::unexpected(io_error_text_media(ec));
    // Done before the lock is taken: a hanging tool would otherwise block every reader of the
    // folder for up to eight seconds.
    for (const char* tool : {"ffmpeg", "ffprobe"}) {
        if (auto failure = probe_tool_version(folder / tool, version_limit)) return std::unexpected(*failure);
    }

    // Held over both the file write and the assignment, so two saves at once cannot leave the file
    // naming one folder and memory the other.
    std::lock_guard g(folder_mutex);
    fs::path parent = settings_file.parent_path();
    if (parent.empty()) return std::unexpected(std::string("Speicherort für die Einstellung fehlt"));
    fs::create_directories(parent, ec);
    if (ec) return std::unexpected(io_error_text_media(ec));
    auto text = jsonio::to_pretty_json(media_tools::Configuration{folder});
    if (!text) return std::unexpected(text.error());
    if (auto written = write_replacing(parent, settings_file, *text); !written) return std::unexpected(written.error());
    ffmpeg_folder = folder;
    // Marks the result of a check announced earlier as outdated.
    ++folder_changes;
    return folder;
}

// Reports no errors: a missing, unreadable or malformed file, or a relative path in it, clears the
// folder, and tools are then searched for as if none had been configured.
void load_media_tools_config(const fs::path& settings_file) {
    std::optional<fs::path> folder;
    if (auto text = platform::read_user_document(settings_file, platform::kSettingsDocumentLimit)) {
        auto config = jsonio::from_json_text<media_tools::Configuration>(*text);
        // A relative path would change its meaning with the working directory.
        if (config && config->directory.is_absolute()) folder = config->directory;
    }
    std::lock_guard g(folder_mutex);
    ffmpeg_folder = folder;
    ++folder_changes;
}

// nullopt means usable. Not found and found but not runnable give different texts; the second adds
// the probe's own message.
std::optional<std::string> missing_component_text(std::string_view tool) {
    auto cmd = ffmpeg_tool_command(tool);
    if (!cmd) return cmd.error();
    if (auto failure = probe_tool_version(cmd->program, version_limit))
        return fmt::format("{}\nDas gefundene Programm lässt sich nicht ausführen; bitte die Installation prüfen.\n{}",
                           tool_unavailable_text(tool), *failure);
    return std::nullopt;
}

std::vector<std::string> list_missing_media_components() {
    std::vector<std::string> texts;
    for (const char* tool : {"ffmpeg", "ffprobe"})
        if (auto t = missing_component_text(tool)) texts.push_back(*t);
    return texts;
}

// Must come before run_media_components_check_ahead, which has to follow each announcement: an
// answer that claims the check waits for it without a time limit.
void expect_media_components_check_ahead() {
    auto& check = ahead_check();
    std::lock_guard g(check.mutex);
    check.pending = true;
    check.done = false;
    // Read before the check starts, so a folder change while it runs is noticed too.
    check.folder_change = folder_change_count();
}

void run_media_components_check_ahead() {
    // Runs without the lock, as it may take seconds; the mutex is held only to store the result.
    auto texts = list_missing_media_components();
    auto& check = ahead_check();
    std::lock_guard g(check.mutex);
    check.texts = std::move(texts);
    check.done = true;
    check.finished.notify_all();
}

std::vector<std::string> missing_media_components_answer() {
    auto& check = ahead_check();
    {
        std::unique_lock lock(check.mutex);
        if (check.pending) {
            // Cleared before waiting, so a second caller arriving meanwhile does its own check
            // instead of sharing texts that are moved out below.
            check.pending = false;
            // wait releases the mutex while it sleeps, which lets the checking thread store its
            // result.
            check.finished.wait(lock, [&] { return check.done; });
            // If the check was announced at count 1 and a save has since raised it to 2, the texts
            // describe the old folder and a new check runs instead.
            if (check.folder_change == folder_change_count()) return std::move(check.texts);
        }
    }
    return list_missing_media_components();
}

std::optional<std::string> check_ffmpeg_runs() {
    auto cmd = ffmpeg_tool_command("ffmpeg");
    if (!cmd) return cmd.error();
    cmd->args = {"-nostdin", "-version"};
    // A version answer takes well under a second; a tool that hangs must not hold its caller.
    platform::RunControl control;
    control.budget = version_limit;
    control.stderr_limit = 65536;
    auto run = platform::run_command(*cmd, control);
    if (!run.started || run.end == platform::RunEnd::failed)
        return fmt::format("FFmpeg konnte nicht gestartet werden: {}", run.error);
    // A timeout ends up here as well, with the same text as a non-zero exit code.
    if (run.end != platform::RunEnd::exited || run.exit_code != 0)
        return std::string("FFmpeg ist installiert, kann aber nicht ausgeführt werden.");
    return std::nullopt;
}

std::expected<fs::path, std::string> media_tools_settings_path() {
    auto dir = platform::app_data_dir(kAppIdentifier);
    if (!dir) return std::unexpected(dir.error());
    return *dir / "media-tools.json";
}

// Has three outcomes: an error text, an empty optional when nothing was chosen, or the folder
// saved. That folder is the resolved one, so it can be a bin folder below the one picked.
std::expected<std::optional<std::string>, std::string> choose_ffmpeg_folder(Shell& shell) {
    DialogRequest request;
    request.kind = DialogKind::pick_folder;
    request.title = std::string(dialog_title);
    auto answer = shell.dialog(request);
    if (!answer || answer->empty()) return std::optional<std::string>{};
    auto settings = media_tools_settings_path();
    if (!settings) return std::unexpected(settings.error());
    auto folder = save_ffmpeg_folder(fs::path(answer->front()), *settings);
    if (!folder) return std::unexpected(folder.error());
    return std::optional<std::string>(folder->string());
}

}  // namespace lumarko
