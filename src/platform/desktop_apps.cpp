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

// The codes GIO replaces by a file, its folder or its name, each quoted with g_shell_quote.
bool is_file_code(char c) { return std::string_view("fFuUdDnN").find(c) != std::string_view::npos; }
bool is_list_code(char c) { return std::string_view("FUDN").find(c) != std::string_view::npos; }

// Stands for a file: its ends are marks no Exec line holds, its middle every character GLib's
// parser or a shell reads specially, so that it arrives whole only where GLib reads it as a name.
constexpr std::string_view kProbe = "\x01 \t\n'\"\\$`#;|&<>()*?~%\x01";
constexpr char kProbeMark = '\x01';

// Characters the desktop entry rules allow in an argument only inside quotes: a shell reading
// the argument would take them, and the name beside them, as code.
constexpr std::string_view kReserved = " \t\n'\"\\><~|&;$*?#()`";

std::string shell_quoted(std::string_view text) {
    gchar* q = g_shell_quote(std::string(text).c_str());
    std::string s = q;
    g_free(q);
    return s;
}

}  // namespace

bool exec_line_places_files_safely(std::string_view exec, const ExecTexts& texts) {
    // The line as GIO expands it (a code it does not know is dropped, "%%" is one "%"), every
    // file the probe quoted as GIO quotes a file; without a file code GIO adds one at the end.
    const std::string file = shell_quoted(kProbe);
    std::string line;
    int files = 0;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        if (exec[i] != '%' || i + 1 == exec.size()) {
            line.push_back(exec[i]);
            continue;
        }
        const char code = exec[++i];
        if (is_file_code(code)) {
            // Two files for a list: GIO parts them with a blank.
            line += is_list_code(code) ? file + ' ' + file : file;
            files += is_list_code(code) ? 2 : 1;
        } else if (code == '%') {
            line.push_back('%');
        } else if (code == 'i' && !texts.icon.empty()) {
            line += "--icon " + shell_quoted(texts.icon);
        } else if (code == 'c' && !texts.name.empty()) {
            line += shell_quoted(texts.name);
        } else if (code == 'k' && !texts.filename.empty()) {
            line += shell_quoted(texts.filename);
        }
    }
    if (files == 0) {
        line += ' ' + file;
        files = 1;
    }
    // Split by GLib's own parser, as GIO splits it before the start.
    gint argc = 0;
    gchar** argv = nullptr;
    if (!g_shell_parse_argv(line.c_str(), &argc, &argv, nullptr)) return false;
    std::unique_ptr<gchar*, void (*)(gchar**)> owned(argv, g_strfreev);
    int whole = 0;
    for (gint a = 0; a < argc; ++a) {
        std::string arg = argv[a];
        bool named = false;
        for (std::size_t at; (at = arg.find(kProbe)) != std::string::npos; named = true, ++whole) arg.erase(at, kProbe.size());
        // A piece of a file alone: quotes of the line took part of it.
        if (arg.find(kProbeMark) != std::string::npos) return false;
        if (named && arg.find_first_of(kReserved) != std::string::npos) return false;
    }
    // Fewer whole files than codes: one went into a comment or was split.
    return whole == files;
}

namespace {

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

std::expected<void, std::string> launch_desktop_entry(std::string_view id_or_path, const std::vector<std::string>& files) {
    const std::string name(id_or_path);
    GRef<GDesktopAppInfo> info(name.find('/') == std::string::npos ? g_desktop_app_info_new(name.c_str())
                                                                    : g_desktop_app_info_new_from_filename(name.c_str()));
    if (!info) return std::unexpected("Programmeintrag nicht gefunden: " + name);
    const char* exec = g_app_info_get_commandline(G_APP_INFO(info.get()));
    if (!exec) return std::unexpected("Programmeintrag ohne Befehl: " + name);
    gchar* icon = g_desktop_app_info_get_locale_string(info.get(), "Icon");
    const ExecTexts texts{text_of(icon),
                          text_of(g_app_info_get_name(G_APP_INFO(info.get()))),
                          text_of(g_desktop_app_info_get_filename(info.get()))};
    g_free(icon);
    if (!exec_line_places_files_safely(exec, texts)) {
        log_raw_failure(name, std::string("field code a name could leave: ") + exec);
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
