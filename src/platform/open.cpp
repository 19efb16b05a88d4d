// The file manager through its D-Bus interface (gdbus), xdg-open as the fallback, and detached
// program starts, also of desktop entries.
#include "platform/open.h"
#include "base/failure_text.h"

#include <chrono>
#include <cstdlib>
#include <unistd.h>

#include <fmt/format.h>

#include "base/shell.h"
#include "platform/desktop_apps.h"
#include "platform/process.h"

namespace lumarko::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFileManagerFailed = "Dateimanager fehlgeschlagen: ";
constexpr std::string_view kLaunchFailed = "App konnte nicht gestartet werden: ";
// A file manager that has not answered by then is taken as absent.
constexpr std::chrono::seconds kFileManagerBudget{10};

// Exit code of the program, or the reason it did not run to its end.
std::expected<int, std::string> run_briefly(const fs::path& program, std::vector<std::string> args) {
    ProcessCommand cmd;
    cmd.program = program;
    cmd.args = std::move(args);
    cmd.stdout_mode = Stdio::null;
    cmd.stderr_mode = Stdio::null;
    auto child = Child::spawn(cmd);
    if (!child) return std::unexpected(child.error());
    auto code = child->wait_for(kFileManagerBudget);
    if (!code) return std::unexpected(code.error());
    if (!*code) return std::unexpected(std::string("Zeitüberschreitung"));
    return **code;
}

std::expected<void, std::string> show_in_file_manager(std::string_view method, const fs::path& item,
                                                      const fs::path& folder) {
    std::string gdbus_failure;
    if (auto gdbus = find_program("gdbus")) {
        // The URI holds only unreserved characters, "/" and "%XX", so it cannot end the
        // quoted string of the GVariant text.
        auto code = run_briefly(*gdbus, {"call", "--session", "--dest", "org.freedesktop.FileManager1",
                                         "--object-path", "/org/freedesktop/FileManager1", "--method",
                                         fmt::format("org.freedesktop.FileManager1.{}", method),
                                         fmt::format("['{}']", file_uri(item)), ""});
        if (code && *code == 0) return {};
        gdbus_failure = code ? std::string("Kein Dateimanager über D-Bus erreichbar") : code.error();
    } else {
        gdbus_failure = gdbus.error();
    }
    auto xdg_open = find_program("xdg-open");
    if (!xdg_open) return std::unexpected(std::string(kFileManagerFailed) + gdbus_failure);
    auto code = run_briefly(*xdg_open, {folder.string()});
    if (!code) return std::unexpected(std::string(kFileManagerFailed) + code.error());
    if (*code != 0) return std::unexpected(std::string(kFileManagerFailed) + xdg_open_cause_text(*code));
    return {};
}

fs::path absolute_of(const fs::path& p) {
    std::error_code ec;
    fs::path a = fs::absolute(p, ec);
    return ec ? p : a;
}

}  // namespace

std::string file_uri(const fs::path& path) {
    constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "file://";
    const fs::path absolute = absolute_of(path);
    for (unsigned char c : absolute.native()) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

std::expected<void, std::string> select_file_in_file_manager(const fs::path& file) {
    fs::path folder = absolute_of(file).parent_path();
    return show_in_file_manager("ShowItems", file, folder);
}

std::expected<void, std::string> reveal_folder_in_file_manager(const fs::path& folder) {
    return show_in_file_manager("ShowFolders", folder, absolute_of(folder));
}

std::expected<void, std::string> launch_app_with_files(const std::vector<std::string>& files,
                                                       std::string_view program) {
    if (files.empty()) return std::unexpected(std::string("Keine Dateien ausgewählt"));
    // A relative name would reach the program as an option ("--version") or name a file of its
    // working folder.
    for (const std::string& f : files)
        if (!f.starts_with('/')) return std::unexpected(std::string(kLaunchFailed) + "Kein vollständiger Dateipfad: " + f);
    if (program.ends_with(".desktop")) {
        if (auto started = launch_desktop_entry(program, files); !started)
            return std::unexpected(std::string(kLaunchFailed) + started.error());
        return {};
    }
    auto resolved = find_program(program);
    if (!resolved) return std::unexpected(std::string(kLaunchFailed) + resolved.error());
    ProcessCommand cmd;
    cmd.program = *resolved;
    cmd.args = files;
    // Its own session keeps the program apart from our terminal and our process group; the
    // wait of a kept child would end its whole group, and with it what the program started.
    auto started = spawn_detached(std::move(cmd));
    if (!started) return std::unexpected(std::string(kLaunchFailed) + started.error());
    return {};
}

std::expected<void, std::string> open_with_shell_start(Shell& shell, std::string_view target) {
    return shell.open_uri(target);
}

}  // namespace lumarko::platform
