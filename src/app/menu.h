// The native menu as a plain model (mirrored into the window's menu bar by the desktop
// shell), the menu-event handler and the help pages.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumarko {

class App;
struct AppContext;

enum class MenuEntryKind { item, check, separator, predefined, submenu };
enum class PredefinedItem { none, about, quit, undo, redo, cut, copy, paste, select_all, toggle_fullscreen, minimize, maximize };

struct MenuEntry {
    MenuEntryKind kind = MenuEntryKind::item;
    std::string id;     // own items only
    std::string label;  // predefined items: the shell's default label
    bool enabled = true;
    bool checked = false;
    std::optional<std::string> accelerator;  // "CmdOrCtrl+Shift+E"
    PredefinedItem predefined = PredefinedItem::none;
    std::vector<MenuEntry> entries;  // submenu
};

struct AboutMetadata {
    std::string name, version;
    std::optional<std::vector<std::string>> authors;
    std::optional<std::string> copyright;
};

struct MenuBar {
    std::vector<MenuEntry> submenus;
    AboutMetadata about;
};

MenuBar build_app_menu(const AppContext& context);
// The menu of this process, built once from the compiled-in context.
const MenuBar& app_menu();
// Submenus in bar order, each searched for the id "server_analyses"; the first one found.
const MenuEntry* find_server_analyses_menu_item(const MenuBar& menu);
// The About box text: "Name: …\nVersion: …\n", authors and copyright when present.
std::string about_text(const AboutMetadata& about);
// One line per entry, indented by depth, for --dump-menu and tests.
std::string dump_menu(const MenuBar& menu);

// The event a menu id raises ("save_catalog_as" -> "save-catalog-as", with its exception).
std::string menu_event_name(std::string_view id);
// Called for every menu choice; drops all but "uninstall" until the state is registered.
void handle_menu_event(App& app, std::string_view id);
// Opens resources/<page> (platform form of the manual pages) in the default browser.
std::expected<void, std::string> open_help_page(App& app, std::string_view page,
                                                std::optional<std::string_view> anchor);
// "file://" URL of an absolute path, with an optional fragment; nullopt when it cannot be one.
std::optional<std::string> file_url(std::string_view absolute_path, std::optional<std::string_view> fragment);

}  // namespace lumarko
