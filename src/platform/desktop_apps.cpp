// Desktop entries through GIO: which programs the desktop lists for a MIME type and what their
// Exec lines make of files. Starting them is left to the one child-process layer.
#include "platform/desktop_apps.h"
#include "base/failure_text.h"

#include <algorithm>
#include <memory>

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include "platform/open.h"

namespace lumarko::platform {

namespace {

struct GFree {
    void operator()(void* p) const { g_free(p); }
};
struct GUnref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
using GText = std::unique_ptr<char, GFree>;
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

std::expected<std::vector<std::vector<std::string>>, std::string> desktop_exec_argv(const DesktopEntryExec& entry,
                                                                                   const std::vector<std::string>& files) {
    int argc = 0;
    char** argv = nullptr;
    GError* error = nullptr;
    if (!g_shell_parse_argv(entry.exec.c_str(), &argc, &argv, &error)) {
        if (error) log_raw_failure(entry.exec, error->message);
        g_clear_error(&error);
        return std::unexpected(std::string("Die Befehlszeile des Programmeintrags ist ungültig"));
    }
    std::vector<std::string> words(argv, argv + argc);
    g_strfreev(argv);

    // %f and %u take one file, so such a program is started once per file.
    bool single = false, list = false;
    for (const std::string& w : words) {
        if (w == "%F" || w == "%U") list = true;
        else if (w.find("%f") != std::string::npos || w.find("%u") != std::string::npos) single = true;
    }
    auto expand = [&](const std::vector<std::string>& these) {
        std::vector<std::string> out;
        for (const std::string& w : words) {
            if (w == "%F" || w == "%U") {
                for (const std::string& f : these) out.push_back(w == "%F" ? f : file_uri(f));
                continue;
            }
            if (w == "%i") {
                if (!entry.icon.empty()) out.insert(out.end(), {"--icon", entry.icon});
                continue;
            }
            std::string arg;
            bool literal = false;  // an argument made of codes alone that stand for nothing goes
            for (std::size_t i = 0; i < w.size(); ++i) {
                if (w[i] != '%' || i + 1 == w.size()) {
                    arg.push_back(w[i]);
                    literal = true;
                    continue;
                }
                switch (w[++i]) {
                    case '%': arg.push_back('%'); literal = true; break;
                    case 'f': arg += these.empty() ? "" : these.front(); break;
                    case 'u': arg += these.empty() ? "" : file_uri(these.front()); break;
                    case 'c': arg += entry.name; break;
                    case 'k': arg += entry.entry_path; break;
                    // %d %D %n %N %v %m are deprecated and, like unknown codes, stand for nothing.
                    default: break;
                }
            }
            if (literal || !arg.empty()) out.push_back(std::move(arg));
        }
        if (!single && !list) out.insert(out.end(), these.begin(), these.end());
        return out;
    };
    std::vector<std::vector<std::string>> starts;
    if (single && !list) {
        for (const std::string& f : files) starts.push_back(expand({f}));
        if (files.empty()) starts.push_back(expand({}));
    } else {
        starts.push_back(expand(files));
    }
    if (starts.front().empty()) return std::unexpected(std::string("Exec ist leer"));
    return starts;
}

std::expected<DesktopEntryExec, std::string> load_desktop_entry(std::string_view id_or_path) {
    const std::string name(id_or_path);
    GRef<GDesktopAppInfo> info(name.find('/') == std::string::npos ? g_desktop_app_info_new(name.c_str())
                                                                    : g_desktop_app_info_new_from_filename(name.c_str()));
    if (!info) return std::unexpected("Programmeintrag nicht gefunden: " + name);
    DesktopEntryExec e;
    e.exec = text_of(g_app_info_get_commandline(G_APP_INFO(info.get())));
    if (e.exec.empty()) return std::unexpected("Programmeintrag ohne Befehl: " + name);
    e.name = text_of(g_app_info_get_name(G_APP_INFO(info.get())));
    GText icon(g_desktop_app_info_get_string(info.get(), "Icon"));
    e.icon = text_of(icon.get());
    e.entry_path = text_of(g_desktop_app_info_get_filename(info.get()));
    return e;
}

}  // namespace lumarko::platform
