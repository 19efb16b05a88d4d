// Desktop entries through GIO: which programs the desktop lists for a MIME type, and their start
// with files, the field codes expanded and quoted by GIO.
#include "platform/desktop_apps.h"
#include "base/failure_text.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <unistd.h>

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include "platform/open.h"
#include "platform/process.h"

namespace lumarko::platform {

namespace {

struct GUnref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
template <class T>
using GRef = std::unique_ptr<T, GUnref>;

std::string text_of(const char* s) { return s ? s : ""; }

// The type the desktop gives the file, from its name and its first bytes.
std::string content_type_of(const std::string& file) {
    GRef<GFile> f(g_file_new_for_path(file.c_str()));
    GRef<GFileInfo> info(g_file_query_info(f.get(), G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE, G_FILE_QUERY_INFO_NONE,
                                           nullptr, nullptr));
    if (!info) return {};
    return text_of(g_file_info_get_content_type(info.get()));
}

bool offered(GAppInfo* app) {
    if (!g_app_info_should_show(app)) return false;
    // Started here without a terminal, such a program would have nowhere to show itself.
    return !(G_IS_DESKTOP_APP_INFO(app) && g_desktop_app_info_get_boolean(G_DESKTOP_APP_INFO(app), "Terminal"));
}

std::vector<DesktopApp> apps_for_type(const std::string& type) {
    std::vector<DesktopApp> apps;
    GRef<GAppInfo> chosen(g_app_info_get_default_for_type(type.c_str(), FALSE));
    const std::string default_id = chosen && g_app_info_get_id(chosen.get()) ? g_app_info_get_id(chosen.get()) : "";
    auto add = [&](GAppInfo* app) {
        const char* id = g_app_info_get_id(app);
        if (!id || !offered(app)) return;
        if (std::any_of(apps.begin(), apps.end(), [&](const DesktopApp& a) { return a.id == id; })) return;
        apps.push_back({id, text_of(g_app_info_get_name(app)), id == default_id});
    };
    GList* listed = g_app_info_get_all_for_type(type.c_str());
    for (GList* l = listed; l; l = l->next) add(G_APP_INFO(l->data));
    g_list_free_full(listed, g_object_unref);
    // GIO finds an entry's own types only through the folders' mimeinfo.cache, which a desktop
    // without update-desktop-database lacks: the entries' MimeType keys are asked as well.
    GList* all = g_app_info_get_all();
    for (GList* l = all; l; l = l->next) {
        auto* app = G_APP_INFO(l->data);
        const char* const* types = g_app_info_get_supported_types(app);
        for (; types && *types; ++types)
            if (g_content_type_is_a(type.c_str(), *types)) {
                add(app);
                break;
            }
    }
    g_list_free_full(all, g_object_unref);
    std::stable_partition(apps.begin(), apps.end(), [](const DesktopApp& a) { return a.is_default; });
    return apps;
}

}  // namespace

std::vector<DesktopApp> desktop_apps_for_files(const std::vector<std::string>& files) {
    std::vector<DesktopApp> apps;
    std::vector<std::string> seen_types;
    for (const std::string& file : files) {
        const std::string type = content_type_of(file);
        if (type.empty()) return {};
        if (std::find(seen_types.begin(), seen_types.end(), type) != seen_types.end()) continue;
        std::vector<DesktopApp> these = apps_for_type(type);
        if (seen_types.empty()) {
            apps = std::move(these);
        } else {
            std::erase_if(apps, [&](const DesktopApp& a) {
                return std::none_of(these.begin(), these.end(), [&](const DesktopApp& b) { return b.id == a.id; });
            });
        }
        seen_types.push_back(type);
    }
    return apps;
}

namespace {

constexpr const char* kBadCommandLine = "Die Befehlszeile des Programmeintrags ist ungültig";

bool is_file_code(char c) { return std::string_view("fFuUdDnN").find(c) != std::string_view::npos; }

// Stands for a field code of files in an argument's text; the Exec line is text and holds no NUL.
constexpr char kCodeMark = '\0';

// Whether a shell reading `text` (a double-quoted argument's content, field codes marked) would
// start a fresh word part at every mark: outside its quotes and backquotes, not after a backslash.
bool marks_stand_bare(std::string_view text) {
    enum class Sh { plain, single, dbl, back } state = Sh::plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == kCodeMark) {
            if (state != Sh::plain) return false;
            continue;
        }
        switch (state) {
            case Sh::plain:
                if (c == '\\') {
                    if (i + 1 < text.size() && text[i + 1] == kCodeMark) return false;
                    ++i;
                } else if (c == '\'') state = Sh::single;
                else if (c == '"') state = Sh::dbl;
                else if (c == '`') state = Sh::back;
                break;
            case Sh::single:
                if (c == '\'') state = Sh::plain;
                break;
            case Sh::dbl:
                if (c == '\\') ++i;
                else if (c == '"') state = Sh::plain;
                break;
            case Sh::back:
                if (c == '\\') ++i;
                else if (c == '`') state = Sh::plain;
                break;
        }
    }
    return true;
}

// The German cause of a failed start; GIO's own text goes to the log.
std::string launch_failure_text(const GError* error) {
    if (error->domain == G_SHELL_ERROR) return kBadCommandLine;
    if (error->domain == G_SPAWN_ERROR) {
        switch (error->code) {
            case G_SPAWN_ERROR_NOENT: return system_error_text(ENOENT);
            case G_SPAWN_ERROR_ACCES: return system_error_text(EACCES);
            case G_SPAWN_ERROR_PERM: return system_error_text(EPERM);
            case G_SPAWN_ERROR_NOEXEC: return system_error_text(ENOEXEC);
            case G_SPAWN_ERROR_NOMEM: return system_error_text(ENOMEM);
            case G_SPAWN_ERROR_ISDIR: return system_error_text(EISDIR);
            default: break;
        }
    }
    return "Das Programm ließ sich nicht starten";
}

// Runs in the child before its program: away from our terminal and process group, so the
// program outlives the core and none of our signals to a group reaches it.
void own_session(gpointer) { (void)setsid(); }

void reap_started(GDesktopAppInfo*, GPid pid, gpointer) { reap_detached(pid); }

}  // namespace

bool exec_line_places_files_safely(std::string_view exec) {
    // The line is split as GIO splits it (shell words: single quotes, double quotes with their
    // backslash escapes, backslashes outside quotes), one argument at a time.
    enum class Gio { plain, single, dbl } state = Gio::plain;
    struct Argument {
        bool open = false;
        bool shell_syntax = false;  // holds a quote, a backslash or a reserved character outside quotes
        int double_parts = 0;       // double-quoted parts
        bool outside_double = false;  // holds text outside its double quotes
        bool plain_code = false, single_code = false, double_code = false;
        std::string inner;          // the double-quoted content, unescaped, codes marked
    } arg;
    auto end_argument = [&] {
        const bool fine = [&] {
            if (!arg.plain_code && !arg.single_code && !arg.double_code) return true;
            if (arg.single_code) return false;
            if (arg.plain_code) return !arg.shell_syntax;
            return arg.double_parts == 1 && !arg.outside_double && marks_stand_bare(arg.inner);
        }();
        arg = Argument{};
        return fine;
    };
    for (std::size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (c == '%' && i + 1 < exec.size() && (exec[i + 1] == '%' || is_file_code(exec[i + 1]))) {
            const bool code = exec[++i] != '%';
            arg.open = true;
            if (state == Gio::dbl) arg.inner.push_back(code ? kCodeMark : '%');
            else if (state == Gio::plain) arg.outside_double = true;
            if (code) (state == Gio::plain ? arg.plain_code : state == Gio::single ? arg.single_code : arg.double_code) = true;
            continue;
        }
        switch (state) {
            case Gio::plain:
                if (c == ' ' || c == '\t' || c == '\n') {
                    if (arg.open && !end_argument()) return false;
                    continue;
                }
                arg.open = true;
                if (c == '\'') {
                    arg.shell_syntax = arg.outside_double = true;
                    state = Gio::single;
                } else if (c == '"') {
                    arg.shell_syntax = true;
                    ++arg.double_parts;
                    state = Gio::dbl;
                } else {
                    arg.outside_double = true;
                    // Characters the rules allow only inside quotes: a shell would read them.
                    if (std::string_view("><~|&;$*?#()`").find(c) != std::string_view::npos) arg.shell_syntax = true;
                    if (c == '\\') {
                        arg.shell_syntax = true;
                        // GIO expands a field code before it reads the backslash.
                        if (i + 1 < exec.size() && exec[i + 1] != '%') ++i;
                    }
                }
                break;
            case Gio::single:
                if (c == '\'') state = Gio::plain;
                break;
            case Gio::dbl:
                if (c == '"') {
                    state = Gio::plain;
                } else if (c == '\\' && i + 1 < exec.size() && std::string_view("\"\\$`\n").find(exec[i + 1]) != std::string_view::npos) {
                    arg.inner.push_back(exec[++i]);
                } else {
                    arg.inner.push_back(c);
                }
                break;
        }
    }
    if (state != Gio::plain) return false;
    return !arg.open || end_argument();
}

std::expected<void, std::string> launch_desktop_entry(std::string_view id_or_path, const std::vector<std::string>& files) {
    const std::string name(id_or_path);
    GRef<GDesktopAppInfo> info(name.find('/') == std::string::npos ? g_desktop_app_info_new(name.c_str())
                                                                    : g_desktop_app_info_new_from_filename(name.c_str()));
    if (!info) return std::unexpected("Programmeintrag nicht gefunden: " + name);
    const char* exec = g_app_info_get_commandline(G_APP_INFO(info.get()));
    if (!exec) return std::unexpected("Programmeintrag ohne Befehl: " + name);
    if (!exec_line_places_files_safely(exec)) {
        log_raw_failure(name, std::string("field code inside quotes: ") + exec);
        return std::unexpected(std::string(kBadCommandLine));
    }
    GList* uris = nullptr;
    for (const std::string& f : files) {
        // A relative name would reach the program as an option or a file of its working folder.
        if (!f.starts_with('/')) {
            g_list_free_full(uris, g_free);
            return std::unexpected("Kein vollständiger Dateipfad: " + f);
        }
        uris = g_list_append(uris, g_strdup(file_uri(f).c_str()));
    }
    GError* error = nullptr;
    // Without a child watch of GLib's own: the started program is reaped like every detached child.
    const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                                G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
    const bool started = g_desktop_app_info_launch_uris_as_manager(info.get(), uris, nullptr, flags, own_session, nullptr,
                                                                   reap_started, nullptr, &error);
    g_list_free_full(uris, g_free);
    if (started) return {};
    std::string text = error ? launch_failure_text(error) : "Das Programm ließ sich nicht starten";
    if (error) log_raw_failure(name, error->message);
    g_clear_error(&error);
    return std::unexpected(std::move(text));
}

}  // namespace lumarko::platform
