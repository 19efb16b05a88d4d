// The menu model, what each menu choice raises, and the help pages.
#include "app/menu.h"

#include <fmt/format.h>

#include <filesystem>

#include "app/app.h"
#include "app/app_context.h"

namespace lumarko {

namespace {

// Builds the application menu as a tree of plain entries, renders that tree and the about data as
// text, and acts on the id of a chosen entry. Small builders make the entries, build_app_menu
// assembles them, and app_menu keeps one tree for the process. The way back carries only an id:
// handle_menu_event compares it with the tables below, so an id must be spelled alike in the tree
// and in its table. A choice ends as an event, as a script in the main window, or as a help page
// whose path file_url turns into a URL.
MenuEntry item(std::string id, std::string label, std::optional<std::string> accel = std::nullopt, bool enabled = true) {
    MenuEntry e;
    e.kind = MenuEntryKind::item;
    e.id = std::move(id);
    e.label = std::move(label);
    e.accelerator = std::move(accel);
    e.enabled = enabled;
    return e;
}

MenuEntry separator() {
    MenuEntry e;
    e.kind = MenuEntryKind::separator;
    return e;
}

// The shell's default labels and keys of the predefined items.
MenuEntry predefined(PredefinedItem which) {
    // The id stays empty, so these entries are told apart by their predefined value alone.
    MenuEntry e;
    e.kind = MenuEntryKind::predefined;
    e.predefined = which;
    switch (which) {
        case PredefinedItem::about: e.label = "About"; break;
        case PredefinedItem::quit: e.label = "Exit"; break;
        case PredefinedItem::undo: e.label = "Undo"; e.accelerator = "CmdOrCtrl+Z"; break;
        case PredefinedItem::redo: e.label = "Redo"; e.accelerator = "CmdOrCtrl+Y"; break;
        case PredefinedItem::cut: e.label = "Cut"; e.accelerator = "CmdOrCtrl+X"; break;
        case PredefinedItem::copy: e.label = "Copy"; e.accelerator = "CmdOrCtrl+C"; break;
        case PredefinedItem::paste: e.label = "Paste"; e.accelerator = "CmdOrCtrl+V"; break;
        case PredefinedItem::select_all: e.label = "Select All"; e.accelerator = "CmdOrCtrl+A"; break;
        case PredefinedItem::toggle_fullscreen: e.label = "Toggle Full Screen"; break;
        case PredefinedItem::minimize: e.label = "Minimize"; e.accelerator = "CmdOrCtrl+M"; break;
        case PredefinedItem::maximize: e.label = "Maximize"; break;
        // Leaves the label empty; without a default case, compilers that warn about switches can
        // point out a new enumerator.
        case PredefinedItem::none: break;
    }
    return e;
}

// Takes the entries by value and moves them in, so the finished tree owns all its children.
MenuEntry submenu(std::string title, std::vector<MenuEntry> entries) {
    MenuEntry e;
    e.kind = MenuEntryKind::submenu;
    e.label = std::move(title);
    e.entries = std::move(entries);
    return e;
}

// One help entry: menu id, file name, optional URL fragment, and the title of the message box
// shown when opening fails. The views refer to string literals, so they stay valid for the whole
// run.
struct HelpPage {
    std::string_view id, page;
    std::optional<std::string_view> anchor;
    std::string_view caption;
};

// The manual pages exist per platform; on Linux they are the "-Linux.html" forms.
constexpr HelpPage kHelpPages[] = {
    {"show_manual", "Handbuch.html", std::nullopt, "Handbuch konnte nicht geöffnet werden"},
    {"show_shortcuts", "Shortcuts.html", std::nullopt, "Shortcuts konnten nicht geöffnet werden"},
    {"show_getting_started", "Erste-Schritte.html", std::nullopt, "Erste Schritte konnten nicht geöffnet werden"},
    {"show_ffmpeg_instructions", "FFmpeg-Installation.html", "linux", "Anleitung konnte nicht geöffnet werden"},
};

// Ids whose whole effect is an event named by menu_event_name. An id that is neither here nor in
// another branch of handle_menu_event does nothing when chosen, without any message.
constexpr std::string_view kEventIds[] = {
    "open_preferences", "open_import_folder", "refresh_active_folder", "import_external_audio_analysis",
    "remove_active_folder", "export_collection_slideshow", "export_collection", "import_collection",
    "new_catalog", "save_catalog", "save_catalog_as", "reveal_catalog", "open_catalog_backup",
    "compare_catalog_backup", "select_crop", "server_analyses", "import_slideshow", "sonolink_pair",
    "sonolink_pull", "sonolink_publish", "sonolink_unpair", "select_ffmpeg_folder",
    "iphone_download_selection", "iphone_delete_selection"};

// Complete scripts rather than text assembled from the id, so nothing has to be escaped.
constexpr std::string_view kAddCatalogScript = "window.dispatchEvent(new Event('lumarko:add-catalog'))";
constexpr std::string_view kReplaceCatalogScript = "window.dispatchEvent(new Event('lumarko:replace-catalog'))";

// Continues the search behind the inserted text, which matters when `to` contains `from`. For
// "Handbuch.html" the match at 8 gives "Handbuch-Linux.html", and the search resumes at 8 + 11 =
// 19, the end; resuming at 8 would find ".html" again and never finish. `from` must not be empty,
// since it would match everywhere.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
    for (std::size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size())
        s.replace(pos, from.size(), to);
}

// Works on bytes, not characters: "ü" in UTF-8 becomes "%C3%BC". Letters, digits and "-._~" pass
// through, as does whatever `keep` lists; a percent sign is in neither set used here and becomes
// "%25".
void percent_encode_into(std::string& out, std::string_view text, std::string_view keep) {
    // Unsigned, so that bytes from 0x80 up format as two hex digits instead of a negative number.
    for (unsigned char c : text) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == '.' || c == '_' || c == '~' || keep.find(static_cast<char>(c)) != std::string_view::npos;
        if (plain) out.push_back(static_cast<char>(c));
        else out += fmt::format("%{:02X}", c);
    }
}

const char* predefined_name(PredefinedItem p) {
    switch (p) {
        case PredefinedItem::about: return "about";
        case PredefinedItem::quit: return "quit";
        case PredefinedItem::undo: return "undo";
        case PredefinedItem::redo: return "redo";
        case PredefinedItem::cut: return "cut";
        case PredefinedItem::copy: return "copy";
        case PredefinedItem::paste: return "paste";
        case PredefinedItem::select_all: return "select_all";
        case PredefinedItem::toggle_fullscreen: return "toggle_fullscreen";
        case PredefinedItem::minimize: return "minimize";
        case PredefinedItem::maximize: return "maximize";
        case PredefinedItem::none: break;
    }
    return "none";
}

// Recurses into submenus with depth + 1, so children follow their parent's line, two spaces
// further in.
void dump_entries(std::string& out, const std::vector<MenuEntry>& entries, int depth) {
    std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
    for (const auto& e : entries) {
        switch (e.kind) {
            case MenuEntryKind::separator: out += indent + "---\n"; break;
            case MenuEntryKind::predefined:
                out += fmt::format("{}predefined {} \"{}\"{}\n", indent, predefined_name(e.predefined), e.label,
                                   e.accelerator ? " " + *e.accelerator : "");
                break;
            case MenuEntryKind::submenu:
                // Counts direct children, separators included: "Edit" reports 7 entries, two of
                // its lines being no more than rules between groups or the like is not implied;
                // only one is a separator.
                out += fmt::format("{}submenu \"{}\" ({} entries)\n", indent, e.label, e.entries.size());
                dump_entries(out, e.entries, depth + 1);
                break;
            case MenuEntryKind::item:
            case MenuEntryKind::check:
                // Optional parts follow the label in a fixed order: accelerator, disabled, check
                // state. Example: check server_analyses "Serveranalysen" CmdOrCtrl+Shift+B
                // checked.
                out += fmt::format("{}{} {} \"{}\"{}{}{}\n", indent, e.kind == MenuEntryKind::check ? "check" : "item",
                                   e.id, e.label, e.accelerator ? " " + *e.accelerator : "",
                                   e.enabled ? "" : " disabled",
                                   e.kind == MenuEntryKind::check ? (e.checked ? " checked" : " unchecked") : "");
                break;
        }
    }
}

}  // namespace

MenuBar build_app_menu(const AppContext& context) {
    MenuBar bar;
    bar.about.name = context.package.name;
    bar.about.version = context.package.version;
    // A single publisher becomes a list of one; without one the list stays unset and about_text
    // leaves out the line.
    if (context.package.publisher) bar.about.authors = std::vector<std::string>{*context.package.publisher};
    bar.about.copyright = context.package.copyright;

    // Built ahead of the tree because item() makes only plain items; kind and check state are set
    // before the entry is copied into "View".
    MenuEntry server = item("server_analyses", "Serveranalysen", "CmdOrCtrl+Shift+B");
    server.kind = MenuEntryKind::check;
    server.checked = true;

    // The order here is the order of the bar, of dump_menu's lines and of the search for the
    // server analyses entry.
    bar.submenus = {
        submenu(context.package.name,
                {predefined(PredefinedItem::about), separator(),
                 item("open_preferences", "Voreinstellungen…", "CmdOrCtrl+,"), separator(),
                 predefined(PredefinedItem::quit)}),
        submenu("Datei",
                {item("open_import_folder", "Ordner hinzufügen…"),
                 item("refresh_active_folder", "Aktiven Ordner aktualisieren"),
                 item("import_external_audio_analysis", "Externe Audioanalyse importieren…", std::nullopt, false),
                 item("remove_active_folder", "Aktiven Ordner aus Katalog entfernen…"), separator(),
                 item("export_collection_slideshow", "Diaschau exportieren…"),
                 item("export_collection", "Sammlung exportieren…", "CmdOrCtrl+Shift+E"),
                 item("import_collection", "Sammlung importieren…", "CmdOrCtrl+Shift+I"), separator(),
                 item("new_catalog", "Neuer Katalog…"),
                 item("save_catalog", "Katalog speichern…", "CmdOrCtrl+S"),
                 item("save_catalog_as", "Katalog speichern unter…", "CmdOrCtrl+Shift+S"),
                 item("reveal_catalog", "Katalog im Dateimanager anzeigen"),
                 item("replace_catalog", "Katalog ersetzen…"), item("add_catalog", "Katalog hinzufügen…"),
                 item("open_catalog_backup", "Sicherheitskopie öffnen…"),
                 item("compare_catalog_backup", "Sicherheitskopie vergleichen…")}),
        submenu("Edit", {predefined(PredefinedItem::undo), predefined(PredefinedItem::redo), separator(),
                         predefined(PredefinedItem::cut), predefined(PredefinedItem::copy),
                         predefined(PredefinedItem::paste), predefined(PredefinedItem::select_all)}),
        submenu("View", {item("select_crop", "Transformieren", "CmdOrCtrl+Shift+A"), server, separator(),
                         predefined(PredefinedItem::toggle_fullscreen)}),
        submenu("Sync", {item("import_slideshow", "Bestehende Diaschau importieren…"), separator(),
                         item("sonolink_pair", "Sonolink koppeln…"), item("sonolink_pull", "Playlists von Sonolink laden"),
                         item("sonolink_publish", "Aktive Sammlung als Sonolink-Playlist senden"), separator(),
                         item("sonolink_unpair", "Sonolink trennen")}),
        submenu("Window", {predefined(PredefinedItem::minimize), predefined(PredefinedItem::maximize)}),
        submenu("Hilfe", {item("show_ffmpeg_instructions", "FFmpeg und FFprobe installieren …"),
                          item("select_ffmpeg_folder", "FFmpeg-Ordner auswählen …"), separator(),
                          item("show_manual", "Handbuch Lumarko…"), item("show_shortcuts", "Shortcuts…"), separator(),
                          item("uninstall", "Deinstallieren …")}),
    };
    return bar;
}

const MenuBar& app_menu() {
    // Initialised on the first call, which C++ makes safe against concurrent callers; later calls
    // return the same object.
    static const MenuBar menu = build_app_menu(generate_app_context({}));
    return menu;
}

// Looks one level deep, so an entry moved into a nested submenu would not be found. The result
// points into `menu` and is valid only while that object lives and its entry lists stay unchanged.
const MenuEntry* find_server_analyses_menu_item(const MenuBar& menu) {
    for (const auto& sub : menu.submenus) {
        if (sub.kind != MenuEntryKind::submenu) continue;
        for (const auto& e : sub.entries)
            if (e.id == "server_analyses") return &e;
    }
    return nullptr;
}

std::string about_text(const AboutMetadata& about) {
    std::string text = fmt::format("Name: {}\nVersion: {}\n", about.name, about.version);
    if (about.authors) text += fmt::format("Authors: {}\n", fmt::join(*about.authors, ", "));
    if (about.copyright) text += fmt::format("\n{}", *about.copyright);
    return text;
}

std::string dump_menu(const MenuBar& menu) {
    std::string out;
    dump_entries(out, menu.submenus, 0);
    return out;
}

std::string menu_event_name(std::string_view id) {
    // The exception to the rule below, which would give "server-analyses".
    if (id == "server_analyses") return "toggle-server-analyses";
    std::string name(id);
    for (auto& c : name)
        if (c == '_') c = '-';
    return name;
}

void handle_menu_event(App& app, std::string_view id) {
    // Tested before the state check, so uninstalling can be chosen even when no state is
    // registered.
    if (id == "uninstall") {
        app.emit("uninstall", "null");
        return;
    }
    if (!app.state()) return;
    for (auto e : kEventIds)
        if (e == id) {
            app.emit(menu_event_name(id), "null");
            return;
        }
    if (id == "add_catalog" || id == "replace_catalog") {
        // Without a main window there is no page to receive the script, and the choice is dropped.
        if (app.shell().has_window("main"))
            app.shell().eval_script("main", id == "add_catalog" ? kAddCatalogScript : kReplaceCatalogScript);
        return;
    }
    for (const auto& h : kHelpPages)
        if (h.id == id) {
            // Success stays silent; on failure the error text becomes the body of the box under
            // the page's own caption.
            if (auto r = open_help_page(app, h.page, h.anchor); !r)
                app.shell().message_box(h.caption, r.error(), MessageKind::error);
            return;
        }
}

std::optional<std::string> file_url(std::string_view absolute_path, std::optional<std::string_view> fragment) {
    // A relative or empty path has no such URL, and an embedded NUL is refused instead of being
    // encoded.
    if (absolute_path.empty() || absolute_path.front() != '/' ||
        absolute_path.find('\0') != std::string_view::npos)
        return std::nullopt;
    std::string url = "file://";
    percent_encode_into(url, absolute_path, "/!$&'()*+,;=:@");
    if (fragment) {
        url.push_back('#');
        // Within a fragment "?" has no special meaning and is kept, while "#" is still encoded.
        percent_encode_into(url, *fragment, "/?!$&'()*+,;=:@");
    }
    return url;
}

std::expected<void, std::string> open_help_page(App& app, std::string_view page,
                                                std::optional<std::string_view> anchor) {
    std::string name(page);
    // Only these three names have a platform form; the FFmpeg page keeps its name and selects its
    // section through the anchor.
    if (name == "Handbuch.html" || name == "Shortcuts.html" || name == "Erste-Schritte.html")
        replace_all(name, ".html", "-Linux.html");
    std::filesystem::path folder = app.shell().resource_dir();
    if (folder.empty()) return std::unexpected(std::string("Der Programmordner konnte nicht bestimmt werden"));
    std::filesystem::path path = folder / "resources" / name;
    std::error_code ec;
    // With the error code overload a failed query also answers false, so a page that cannot be
    // examined is reported as missing instead of throwing.
    if (!std::filesystem::is_regular_file(path, ec)) return std::unexpected(fmt::format("HTML-Datei fehlt: {}", path.string()));
    // If absolute() fails it returns an empty path, which file_url refuses, so the error surfaces
    // in the next check.
    auto url = file_url(std::filesystem::absolute(path, ec).lexically_normal().string(), anchor);
    if (!url) return std::unexpected(std::string("Ungültiger HTML-Pfad"));
    return app.shell().open_uri(*url);
}

}  // namespace lumarko
