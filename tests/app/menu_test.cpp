// The menu model, the events of menu choices, the server-analyses check mark and help pages.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "app/app_test_support.h"
#include "app/app_context.h"
#include "app/app_state.h"
#include "app/menu.h"
#include "support/harness.h"

namespace lumarko::testing {
namespace {

// Checks the menu model as plain data, then sends menu ids through handle_menu_event and compares
// what the shell puts out, and last opens help pages from a temporary folder. The recursive count
// adds to the caller's map without clearing it, so a test starts with a fresh map. Whether an id
// has an effect depends on a registered AppState: without one, uninstall alone of the ids tried
// gets through, so the tests of the other events register a state first. HelpPages builds its own
// shell and App around its own folder, because the outcome there depends on which page files
// exist.
void count(const std::vector<MenuEntry>& entries, std::map<MenuEntryKind, int>& n) {
    for (const auto& e : entries) {
        ++n[e.kind];
        count(e.entries, n);
    }
}

TEST(Menu, SevenSubmenusInBarOrderWithTheirEntries) {
    const MenuBar& m = app_menu();
    std::vector<std::pair<std::string, std::size_t>> bar;
    for (const auto& s : m.submenus) bar.emplace_back(s.label, s.entries.size());
    std::vector<std::pair<std::string, std::size_t>> want{{"Lumarko", 5}, {"Datei", 17}, {"Edit", 7}, {"View", 4},
                                                          {"Sync", 7},    {"Window", 2}, {"Hilfe", 7}};
    // The pairs are compared as an ordered list, so a moved submenu fails here just as a changed
    // entry count does.
    EXPECT_EQ(bar, want);
    std::map<MenuEntryKind, int> n;
    // The bar itself is passed as the entry list, so its seven submenus are counted too. As no
    // more than 7 are found, none is nested, and the other kinds make 27 + 1 + 10 + 11 = 49, the
    // sum of the seven sizes above.
    count(m.submenus, n);
    EXPECT_EQ(n[MenuEntryKind::submenu], 7);
    EXPECT_EQ(n[MenuEntryKind::item], 27);
    EXPECT_EQ(n[MenuEntryKind::check], 1);
    EXPECT_EQ(n[MenuEntryKind::separator], 10);
    EXPECT_EQ(n[MenuEntryKind::predefined], 11);

    const MenuEntry* server = find_server_analyses_menu_item(m);
    // The pointer is dereferenced below, so a missing entry has to end the test here.
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(server->kind, MenuEntryKind::check);
    EXPECT_TRUE(server->checked);
    EXPECT_EQ(server->label, "Serveranalysen");
}

TEST(Menu, LabelsUseOneEllipsisCharacterAndOnlySevenOwnAccelerators) {
    std::vector<std::string> spaced;
    std::map<std::string, std::string> accels;
    bool import_disabled = false;
    for (const auto& s : app_menu().submenus)
        for (const auto& e : s.entries) {
            EXPECT_EQ(e.label.find("..."), std::string::npos) << e.label;
            // Gathers only labels with a space before the ellipsis; one that ends in the bare
            // character is not listed and does not fail.
            if (e.label.ends_with(" …")) spaced.push_back(e.label);
            // An accelerator on an entry without an id stays out of the map, so the comparison
            // below covers only entries with an id.
            if (!e.id.empty() && e.accelerator) accels[e.id] = *e.accelerator;
            // The flag starts as false, so a missing entry fails the final check just as an
            // enabled one does.
            if (e.id == "import_external_audio_analysis") import_disabled = !e.enabled;
        }
    EXPECT_EQ(spaced, (std::vector<std::string>{"FFmpeg und FFprobe installieren …", "FFmpeg-Ordner auswählen …",
                                                "Deinstallieren …"}));
    std::map<std::string, std::string> want{{"open_preferences", "CmdOrCtrl+,"},      {"export_collection", "CmdOrCtrl+Shift+E"},
                                            {"import_collection", "CmdOrCtrl+Shift+I"}, {"save_catalog", "CmdOrCtrl+S"},
                                            {"save_catalog_as", "CmdOrCtrl+Shift+S"}, {"select_crop", "CmdOrCtrl+Shift+A"},
                                            {"server_analyses", "CmdOrCtrl+Shift+B"}};
    EXPECT_EQ(accels, want);
    EXPECT_TRUE(import_disabled);
}

TEST(Menu, AboutTextListsOnlyPresentMetadata) {
    AboutMetadata about{"Lumarko", "9.4.10", std::nullopt, std::nullopt};
    EXPECT_EQ(about_text(about), "Name: Lumarko\nVersion: 9.4.10\n");
    about.authors = std::vector<std::string>{"A"};
    about.copyright = "(c) X";
    EXPECT_EQ(about_text(about), "Name: Lumarko\nVersion: 9.4.10\nAuthors: A\n\n(c) X");
}

// Underscores become hyphens, as in save_catalog_as to save-catalog-as; server_analyses also gets
// the prefix "toggle-".
TEST(MenuEvents, EventNamesFollowTheIdsExceptServerAnalyses) {
    EXPECT_EQ(menu_event_name("save_catalog_as"), "save-catalog-as");
    EXPECT_EQ(menu_event_name("server_analyses"), "toggle-server-analyses");
    EXPECT_EQ(menu_event_name("uninstall"), "uninstall");
}

TEST(MenuEvents, BeforeInitialisationOnlyUninstallIsRaised) {
    Harness h;
    for (const char* id : {"save_catalog", "add_catalog", "show_manual", "server_analyses", "uninstall"})
        handle_menu_event(h.app(), id);
    // The whole output is compared, so the four ids handled before uninstall must have left no
    // line at all.
    EXPECT_EQ(h.lines(), (std::vector<std::string>{R"({"event":"uninstall","payload":null,"target":null})"}));
}

TEST(MenuEvents, AfterInitialisationEventsScriptsAndNothingForUnknownIds) {
    Harness h;
    h.app().register_state(std::make_shared<AppState>());
    // Two ids reach the page as a script run in window "main", the others as events. The last two
    // rows show that an id the handler does not act on is silent and that matching is
    // case-sensitive.
    struct Case {
        const char* id;
        const char* line;  // nullptr: nothing at all
    } cases[] = {
        {"server_analyses", R"({"event":"toggle-server-analyses","payload":null,"target":null})"},
        {"open_preferences", R"({"event":"open-preferences","payload":null,"target":null})"},
        {"select_ffmpeg_folder", R"({"event":"select-ffmpeg-folder","payload":null,"target":null})"},
        {"iphone_delete_selection", R"({"event":"iphone-delete-selection","payload":null,"target":null})"},
        {"add_catalog", R"J({"script":{"source":"window.dispatchEvent(new Event('lumarko:add-catalog'))","window":"main"}})J"},
        {"replace_catalog", R"J({"script":{"source":"window.dispatchEvent(new Event('lumarko:replace-catalog'))","window":"main"}})J"},
        {"undo", nullptr},
        {"Save_Catalog", nullptr},
    };
    for (const auto& c : cases) {
        // The harness keeps its lines from case to case, so each case is measured by how many
        // lines it adds.
        auto before = h.lines().size();
        handle_menu_event(h.app(), c.id);
        auto lines = h.lines();
        if (!c.line) {
            EXPECT_EQ(lines.size(), before) << c.id;
        } else {
            ASSERT_EQ(lines.size(), before + 1) << c.id;
            EXPECT_EQ(lines.back(), c.line);
        }
    }
}

TEST(ServerAnalysesCheck, CommandSetsTheMarkAndRaisesNothing) {
    Harness h;
    auto off = h.call("set_server_analyses_visible", {{"visible", false}});
    EXPECT_EQ(off.text, "null");
    EXPECT_EQ(h.shell().menu_checked("server_analyses"), false);
    // Setting the mark by command must not raise the toggle event that choosing the menu entry
    // raises.
    EXPECT_TRUE(event_names(h.lines()).empty());
    EXPECT_EQ(h.call("set_server_analyses_visible", {{"visible", true}}).text, "null");
    EXPECT_EQ(h.shell().menu_checked("server_analyses"), true);
    auto missing = h.call("set_server_analyses_visible");
    EXPECT_EQ(missing.reply, "invalid args `visible` for command `set_server_analyses_visible`: command "
                             "set_server_analyses_visible missing required key visible");
}

class HelpPages : public ::testing::Test {
protected:
    HelpPages() {
        // mkdtemp overwrites the XXXXXX in place, so it needs a writable buffer and not a literal.
        std::string tmpl = (std::filesystem::temp_directory_path() / "lumarko-help-XXXXXX").string();
        dir_ = mkdtemp(tmpl.data());
        std::filesystem::create_directories(dir_ / "resources");
        shell_ = std::make_unique<HeadlessShell>(
            [this](const std::string& l) { lines_.push_back(nlohmann::json::parse(l)); }, dir_);
        app_ = std::make_unique<App>(*shell_);
        // Without a registered state the handler would ignore show_manual, and no help page would
        // be tried.
        app_->register_state(std::make_shared<AppState>());
    }
    ~HelpPages() override {
        // The App goes before its folder is deleted. The shell follows with the members, while
        // lines_, which its callback writes to, still exists.
        app_.reset();
        std::filesystem::remove_all(dir_);
    }
    void page(const std::string& name) { std::ofstream(dir_ / "resources" / name) << "<html></html>"; }

    // The order of these members matters: they are destroyed from the bottom up, so the App goes
    // before the shell it was built on, and the shell before lines_.
    std::filesystem::path dir_;
    std::vector<nlohmann::json> lines_;
    std::unique_ptr<HeadlessShell> shell_;
    std::unique_ptr<App> app_;
};

TEST_F(HelpPages, MissingPageShowsTheCaptionAndFullPath) {
    handle_menu_event(*app_, "show_manual");
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_EQ(lines_[0]["messagebox"]["title"], "Handbuch konnte nicht geöffnet werden");
    EXPECT_EQ(lines_[0]["messagebox"]["text"], "HTML-Datei fehlt: " + (dir_ / "resources" / "Handbuch-Linux.html").string());
    EXPECT_EQ(lines_[0]["messagebox"]["kind"], "error");
}

TEST_F(HelpPages, ExistingPagesOpenAsFileUrlsWithTheirFragment) {
    for (const char* p : {"Handbuch-Linux.html", "Shortcuts-Linux.html", "Erste-Schritte-Linux.html", "FFmpeg-Installation.html"})
        page(p);
    for (const char* id : {"show_manual", "show_shortcuts", "show_getting_started", "show_ffmpeg_instructions"})
        handle_menu_event(*app_, id);
    std::string base = "file://" + (dir_ / "resources").string() + "/";
    std::vector<std::string> opened;
    // A line without "opened" is put in whole, so an unexpected message box shows up in the failed
    // comparison.
    for (const auto& l : lines_) opened.push_back(l.value("opened", l.dump()));
    // The first three ids open the -Linux form of their page; the FFmpeg page keeps its plain name
    // and gets the fragment "linux" instead.
    EXPECT_EQ(opened, (std::vector<std::string>{base + "Handbuch-Linux.html", base + "Shortcuts-Linux.html",
                                                base + "Erste-Schritte-Linux.html",
                                                base + "FFmpeg-Installation.html#linux"}));
}

TEST_F(HelpPages, OnlyTheThreeExactNamesTakeThePlatformForm) {
    page("handbuch.html");
    EXPECT_TRUE(open_help_page(*app_, "handbuch.html", std::nullopt));
    // The capital H makes this one of the mapped names, so Handbuch-Linux.html is looked for. It
    // was not created, and the existing lower-case page does not stand in for it.
    auto r = open_help_page(*app_, "Handbuch.html", "a b");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("Handbuch-Linux.html"), std::string::npos);
}

TEST(FileUrl, EncodesPathAndFragment) {
    // A # inside the path becomes %23, since a bare one would start the fragment; ä is encoded as
    // its two UTF-8 bytes, C3 A4. A relative path gives no URL.
    EXPECT_EQ(file_url("/home/u/Hilfe Seiten/ä#1.html", "teil 2"),
              "file:///home/u/Hilfe%20Seiten/%C3%A4%231.html#teil%202");
    EXPECT_EQ(file_url("relativ.html", std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace lumarko::testing
