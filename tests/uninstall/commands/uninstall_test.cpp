// The uninstaller in one scratch home: what the preview lists and keeps, the refusals of the
// hand-over, the helper's argument checks, its protected folders and its report.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "app/app_state.h"
#include "base/json/json.h"
#include "base/uuid.h"
#include "catalogue/catalogue.h"
#include "catalogue/internal.h"
#include "sql/sqlite.h"
#include "platform/process.h"
#include "support/harness.h"
#include "uninstall/internal.h"

namespace lumarko::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// HOME, the XDG folders, TMPDIR and PATH point into one temporary folder for the test's life;
// every path a test moves lies below it.
class Scratch : public ::testing::Test {
protected:
    fs::path root, home, data_base, cache_base, data, desktop, tmp, bin;
    // Holds the value each variable had before the test first changed it. An empty optional means
    // it was not set, so TearDown unsets it instead of leaving an empty string.
    std::map<std::string, std::optional<std::string>> saved_env;

    void SetUp() override {
        // mkdtemp replaces the X characters in place, so it needs a writable buffer. The folder
        // lies in the outer temporary folder, because TMPDIR is redirected only further down.
        std::string tmpl = (fs::temp_directory_path() / "lumarko-uninstall-test-XXXXXX").string();
        root = mkdtemp(tmpl.data());
        home = root / "home";
        data_base = home / ".local" / "share";
        cache_base = home / ".cache";
        data = data_base / "de.tovi.lumarko";
        desktop = home / "Desktop";
        tmp = root / "tmp";
        bin = root / "bin";
        // The data folder and the desktop folder are named but not created here. A test that wants
        // them present has to make them, which lets others run without them or put a link in their
        // place.
        for (const auto& d : {home, data_base, cache_base, tmp, bin}) fs::create_directories(d);
        set("HOME", home.string());
        set("XDG_DATA_HOME", data_base.string());
        set("XDG_CACHE_HOME", cache_base.string());
        set("XDG_CONFIG_HOME", (home / ".config").string());
        set("TMPDIR", tmp.string());
        // The report is opened through this recorder, never by a real program.
        std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" << (root / "opened.txt").string()
                                        << "\"\n";
        // The script has to be executable to be found through PATH, where its folder is put first
        // so that it hides an installed xdg-open.
        fs::permissions(bin / "xdg-open", fs::perms::owner_all);
        set("PATH", bin.string() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"));
        // Confirms that the redirected TMPDIR is in force. A failure here is fatal, and gtest then
        // skips the test body, so no test works in the real temporary folder.
        ASSERT_EQ(fs::temp_directory_path(), tmp);
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_env) value ? (void)setenv(name.c_str(), value->c_str(), 1) : (void)unsetenv(name.c_str());
        // The error code overload keeps a failed cleanup from throwing out of TearDown.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    void set(const std::string& name, const std::string& value) {
        // Only the first change of a name is recorded. Without this check a second call would save
        // the scratch value and TearDown would restore that one.
        if (!saved_env.contains(name)) {
            const char* old = std::getenv(name.c_str());
            saved_env[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        setenv(name.c_str(), value.c_str(), 1);
    }
    // Makes missing parent folders and replaces an existing file. The unnamed stream closes at the
    // end of its statement, so the text is on disk when the path is returned.
    static fs::path write(const fs::path& p, std::string_view text = "x") {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text;
        return p;
    }
    // A catalogue as the program makes it, optionally naming a saved copy.
    static void make_catalog(const fs::path& file, std::optional<std::string> saved_path = std::nullopt) {
        fs::create_directories(file.parent_path());
        // A failed ASSERT leaves only this helper, not the test that called it, and it needs a
        // function returning void.
        ASSERT_TRUE(open_and_migrate_catalog(file));
        if (saved_path) {
            auto db = open_catalog_connection(file);
            ASSERT_TRUE(db);
            // Only the text of the path is stored. The copy it names has to be made by a separate
            // call if the test wants it to exist.
            ASSERT_TRUE(set_catalog_meta(*db, "saved_path", *saved_path));
        }
    }
    // Path, kind, size and modification time of every entry below `folder`.
    static std::string listing(const fs::path& folder) {
        std::ostringstream out;
        for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
            // lstat describes a link itself, so a broken link is recorded as well and a link is
            // not mistaken for its target. The nanosecond time lets the comparison notice a file
            // rewritten with the same size.
            struct stat st {};
            ::lstat(it->path().c_str(), &st);
            out << it->path().string() << ' ' << st.st_mode << ' ' << st.st_size << ' ' << st.st_mtim.tv_sec << '.'
                << st.st_mtim.tv_nsec << '\n';
        }
        return out.str();
    }
    // Tests sort only their expected list, never the reply. Comparing the two therefore also pins
    // that the plan gives its paths in sorted order.
    static std::vector<fs::path> sorted(std::vector<fs::path> list) {
        std::sort(list.begin(), list.end());
        return list;
    }
    static std::vector<fs::path> paths(const json& list) {
        std::vector<fs::path> out;
        for (const auto& p : list) out.emplace_back(p.get<std::string>());
        return out;
    }
    // A missing file reads as an empty string, which the wait for the opened report relies on.
    static std::string read(const fs::path& p) {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // This is the test binary itself. It lies outside the scratch home, so the plans built for it
    // list it as kept.
    fs::path running_program() const { return fs::read_symlink("/proc/self/exe"); }
};

TEST(AppNamedEntry, AcceptsTheIdentifierItsDottedFormsAndTheBareName) {
    // A dotted ending counts only after the full identifier and must not be empty:
    // de.tovi.lumarko.webkit passes, while de.tovi.lumarko. and lumarko.d fail. Case matters
    // throughout.
    const std::pair<const char*, bool> cases[] = {
        {"de.tovi.lumarko", true},   {"lumarko", true},          {"de.tovi.lumarko.webkit", true},
        {"de.tovi.lumarko.", false}, {"Lumarko", false},         {"de.tovi.lumarkox", false},
        {"xlumarko", false},         {"De.tovi.lumarko", false}, {"lumarko.d", false},
    };
    for (auto [name, expected] : cases) EXPECT_EQ(is_app_named_entry(fs::path("/any") / name), expected) << name;
}

TEST_F(Scratch, PreviewWithoutCatalogsKeepsTheDataFolderAndChangesNothing) {
    make_catalog(data / "catalog.sqlite3");
    // The first three are expected as targets by their top folder, so thumbnails is listed and not
    // thumbnails/ab. The backups folder and the catalogue stay because the data folder is kept.
    for (auto d : {"catalog-caches", "previews", "thumbnails/ab", "backups"}) fs::create_directories(data / d);
    write(cache_base / "lumarko" / "x");
    write(data_base / "applications" / "de.tovi.lumarko.desktop");
    fs::create_directories(desktop / "Lumarko-Affinity");
    // The capital L keeps this folder from matching the program's names. It is expected in neither
    // the targets nor the retained paths.
    write(data_base / "Lumarko" / "kein-programmordner");
    const std::string before = listing(root);

    Harness h;
    auto a = h.call("uninstall_plan", {{"catalogs", false}, {"affinity", false}, {"extraCatalogs", json::array()}});
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(paths(a.reply["targets"]),
              (std::vector<fs::path>{cache_base / "lumarko", data_base / "applications" / "de.tovi.lumarko.desktop",
                                     data / "catalog-caches", data / "previews", data / "thumbnails"}));
    // The expected list is sorted at run time because the place of the test binary in it depends
    // on where it was built.
    EXPECT_EQ(paths(a.reply["retained"]), sorted({running_program(), data, desktop / "Lumarko-Affinity"}));
    ASSERT_EQ(a.reply["notes"].size(), 5u);
    EXPECT_EQ(a.reply["notes"][0], std::string(uninstall::kFixedNotes[0]));
    EXPECT_TRUE(a.reply["notes"][4].get<std::string>().starts_with("Linux: Die Desktop-Einträge"));
    EXPECT_EQ(a.reply["registry_keys"], json::array());
    EXPECT_EQ(a.reply["empty_directories"], json::array());
    EXPECT_EQ(a.reply["executable"], running_program().string());
    EXPECT_TRUE(is_uuid_text(a.reply["token"].get<std::string>()));
    EXPECT_EQ(a.reply["token"].get<std::string>().size(), 36u);
    // Building the preview may only read: no entry was added, removed or touched anywhere below
    // the scratch root.
    EXPECT_EQ(listing(root), before);

    // Each preview has its own token.
    auto b = h.call("uninstall_plan", {{"catalogs", false}, {"affinity", true}, {"extraCatalogs", json::array()}});
    ASSERT_TRUE(b.ok) << b.text;
    EXPECT_NE(a.reply["token"], b.reply["token"]);
    // With affinity switched on, the Affinity folder on the desktop is no longer among the kept
    // paths.
    EXPECT_EQ(paths(b.reply["retained"]), sorted({running_program(), data}));
}

TEST_F(Scratch, PreviewWithCatalogsListsTheDataFolderWholeAndTheCatalogueCopiesWithTheirCompanions) {
    const fs::path copy = home / "Kopie.sqlite3", one_table = home / "Halb.sqlite3", extra = home / "Extra.sqlite3";
    make_catalog(data / "catalog.sqlite3", copy.string());
    // A second catalogue below the data folder names another copy, so the search for saved copies
    // has to look beyond the main catalogue.
    make_catalog(data / "catalog-caches" / "alt.sqlite3", one_table.string());
    make_catalog(copy);
    write(fs::path(copy.string() + "-wal"), "");  // "-shm" is missing and not listed
    {
        // Having only an assets table does not make a database a catalogue, so this one ends up
        // among the kept paths although a catalogue names it. The block closes the connection
        // before the listing is taken.
        SqlConnection db = std::move(*SqlConnection::open(one_table, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
        ASSERT_TRUE(db.exec("CREATE TABLE assets(id INTEGER)"));
    }
    make_catalog(extra);
    const fs::path note = write(home / "notiz.txt", "kein Katalog");
    const std::string before = listing(root);

    Harness h;
    // The extra catalogue is passed twice on purpose, and the count below expects it once among
    // the targets.
    auto a = h.call("uninstall_plan", {{"catalogs", true}, {"affinity", false},
                                       {"extraCatalogs", {extra.string(), extra.string()}}});
    ASSERT_TRUE(a.ok) << a.text;
    auto targets = paths(a.reply["targets"]);
    for (const auto& p : {copy, fs::path(copy.string() + "-wal"), extra, data})
        EXPECT_EQ(std::count(targets.begin(), targets.end(), p), 1) << p;
    // The data folder goes as a whole, so nothing inside it may be listed again. Otherwise the
    // helper would look for paths that had already moved with their parent.
    for (const auto& p : targets) EXPECT_FALSE(p != data && uninstall::is_same_or_inside(p, data)) << p;
    EXPECT_EQ(std::count(targets.begin(), targets.end(), fs::path(copy.string() + "-shm")), 0);
    EXPECT_EQ(paths(a.reply["retained"]), sorted({one_table, running_program()}));
    EXPECT_EQ(listing(root), before);

    // One file that is not a catalogue refuses the whole preview, and the reply is then the error
    // text instead of a plan. With catalogs off, as in the next call, the same list is not
    // checked.
    auto refused = h.call("uninstall_plan", {{"catalogs", true}, {"affinity", false}, {"extraCatalogs", {note.string()}}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.reply, "Katalog nicht mehr verfügbar oder ungültig: " + note.string());
    auto ignored = h.call("uninstall_plan", {{"catalogs", false}, {"affinity", false}, {"extraCatalogs", {note.string()}}});
    EXPECT_TRUE(ignored.ok) << ignored.text;
}

TEST_F(Scratch, ALinkedProgramFolderIsKeptAndNotWalked) {
    const fs::path elsewhere = root / "elsewhere";
    make_catalog(elsewhere / "catalog.sqlite3", (home / "Kopie.sqlite3").string());
    make_catalog(home / "Kopie.sqlite3");
    // The data folder is now a link to a folder holding a real catalogue that names a copy. The
    // plan keeps the link and does not follow it, so that copy must not turn up among the targets
    // even with catalogs on.
    fs::create_directory_symlink(elsewhere, data);
    auto plan = uninstall::build_plan(true, false, {}, running_program());
    ASSERT_TRUE(plan) << plan.error();
    EXPECT_EQ(plan->retained, sorted({running_program(), data}));
    for (const auto& t : plan->targets) EXPECT_NE(t, home / "Kopie.sqlite3");
}

TEST_F(Scratch, TheProgramFolderGoesOnlyWhenItIsAPrivateFolderBelowHome) {
    struct Case {
        fs::path folder;
        bool goes;
    };
    // Being below home is not enough: home itself, both bin folders and the desktop are shared
    // with other things and stay. A folder outside home stays as well.
    const Case cases[] = {{home / "opt", true},  {home / "Programme" / "Lumarko", true}, {home, false},
                          {home / "bin", false}, {home / ".local" / "bin", false},       {root / "aussen", false},
                          {desktop, false}};
    for (const auto& c : cases) {
        const fs::path exe = write(c.folder / "lumarko");
        write(c.folder / "resources" / "Handbuch-Linux.html");
        auto plan = uninstall::build_plan(false, false, {}, exe);
        ASSERT_TRUE(plan) << plan.error();
        // The program must appear exactly once in one list and not at all in the other, which the
        // two checks below test together.
        const bool targeted = std::count(plan->targets.begin(), plan->targets.end(), exe) == 1;
        const bool kept = std::count(plan->retained.begin(), plan->retained.end(), exe) == 1;
        EXPECT_EQ(targeted, c.goes) << c.folder;
        EXPECT_EQ(kept, !c.goes) << c.folder;
        const bool page = std::count(plan->targets.begin(), plan->targets.end(), c.folder / "resources" / "Handbuch-Linux.html");
        EXPECT_EQ(page, c.goes) << c.folder;
        // The inner folder comes before the outer one, since a parent can only be empty once its
        // child has gone.
        if (c.goes) EXPECT_EQ(plan->empty_directories, (std::vector<fs::path>{c.folder / "resources", c.folder}));
        else EXPECT_TRUE(plan->empty_directories.empty()) << c.folder;
        EXPECT_EQ(plan->executable, exe);
    }
}

TEST_F(Scratch, DesktopEntriesAndTheirLinksAreTargetsEvenWhenTheLinkIsBroken) {
    write(data_base / "applications" / "Lumarko.desktop");
    fs::create_directories(desktop);
    // The link points at nothing, and a check that follows links would report it as absent. The
    // entry has to be found by looking at the link itself.
    fs::create_symlink(root / "nirgends.desktop", desktop / "de.tovi.lumarko.desktop");
    auto plan = uninstall::build_plan(false, false, {}, running_program());
    ASSERT_TRUE(plan) << plan.error();
    EXPECT_EQ(plan->targets,
              (std::vector<fs::path>{data_base / "applications" / "Lumarko.desktop", desktop / "de.tovi.lumarko.desktop"}));
}

TEST_F(Scratch, ChosenCatalogueFilesMustAllBeCatalogues) {
    const fs::path good = home / "a.sqlite3", bad = write(home / "b.db", "nein");
    make_catalog(good);
    fs::create_symlink(good, home / "link.sqlite3");
    Harness h;
    h.shell().queue_dialog_answer(std::vector<std::string>{good.string()});
    auto a = h.call("uninstall_select_catalogs");
    EXPECT_EQ(a.reply, json::array({good.string()}));
    // A single bad file rejects the whole choice, and the message names that file. The good one is
    // not returned on its own.
    h.shell().queue_dialog_answer(std::vector<std::string>{good.string(), bad.string()});
    auto b = h.call("uninstall_select_catalogs");
    EXPECT_FALSE(b.ok);
    EXPECT_EQ(b.reply, "Kein eindeutig erkennbarer Lumarko-Katalog: " + bad.string());
    // The link leads to a valid catalogue and is still refused, so the file itself must be chosen.
    h.shell().queue_dialog_answer(std::vector<std::string>{(home / "link.sqlite3").string()});
    EXPECT_FALSE(h.call("uninstall_select_catalogs").ok);
    // A dialog without an answer gives an empty list and not an error.
    h.shell().queue_dialog_answer(std::nullopt);
    EXPECT_EQ(h.call("uninstall_select_catalogs").reply, json::array());
    // The first recorded line belongs to the first call, so the title is checked on the dialog
    // that was opened there.
    auto dialog = json::parse(h.lines().front());
    EXPECT_EQ(dialog["dialog"]["title"], "Weitere Katalogdatenbanken zur Deinstallation auswählen");
}

TEST_F(Scratch, TheHandOverRefusesAnOlderPreviewAndRunningJobsAndCreatesNothing) {
    Harness h;
    auto state = std::make_shared<AppState>();
    ASSERT_TRUE(h.app().register_state(state));
    const json args = {{"catalogs", false}, {"affinity", false}, {"extraCatalogs", json::array()}};
    auto first = h.call("uninstall_plan", args);
    // The second preview replaces the first, which makes the first token stale although nothing on
    // disk has changed.
    auto second = h.call("uninstall_plan", args);
    ASSERT_TRUE(first.ok && second.ok);

    auto stale = h.call("uninstall_execute", {{"token", first.reply["token"]}});
    EXPECT_FALSE(stale.ok);
    EXPECT_EQ(stale.reply, "Die Vorschau ist veraltet. Bitte erneut öffnen.");

    (*state->import_status.lock())->running = true;
    // The current token is used here, so only the running job can cause the refusal. The same
    // token is sent again below and still gets the busy text, so a refusal does not use it up.
    auto busy = h.call("uninstall_execute", {{"token", second.reply["token"]}});
    EXPECT_EQ(busy.reply, "Bitte laufende Hintergrundaufträge vor der Deinstallation abschließen oder abbrechen.");
    (*state->import_status.lock())->running = false;
    state->loudness_active = true;  // between two phases the record reads idle
    EXPECT_EQ(h.call("uninstall_execute", {{"token", second.reply["token"]}}).reply,
              "Bitte laufende Hintergrundaufträge vor der Deinstallation abschließen oder abbrechen.");
    // TMPDIR points here, so a helper folder made before one of the refusals would show up.
    EXPECT_TRUE(fs::is_empty(tmp));
}

TEST(ProtectedTargets, RootSystemFoldersAndBaseFoldersAreNeverMoved) {
    // Only judged here, never moved.
    const char* saved_home = std::getenv("HOME");
    const std::string old_home = saved_home ? saved_home : "";
    const fs::path scratch = fs::temp_directory_path() / ("lumarko-protected-" + new_uuid_v4());
    const fs::path home = scratch / "home";
    fs::create_directories(home);
    // The link tells two questions apart. A path through it, zu-usr/bin, lands in /usr and is
    // protected, while moving zu-usr itself would move only the link and is allowed.
    fs::create_directory_symlink("/usr", home / "zu-usr");
    setenv("HOME", home.c_str(), 1);
    // Without the XDG variables the base folders fall back to their defaults below HOME, such as
    // .local/share and .cache, which the cases name.
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_CACHE_HOME");
    unsetenv("XDG_CONFIG_HOME");
    const std::pair<fs::path, bool> cases[] = {
        {"/", true},
        {"/usr", true},
        {"/usr/bin/lumarko", true},
        {"/etc/passwd", true},
        {"/lib64/x", true},
        {"/var/tmp/x", true},
        {"/opt/lumarko", true},
        {home, true},
        {home / ".local", true},
        {home / ".local/share", true},
        {home / ".config/", true},
        {home / ".cache", true},
        {home / "Desktop", true},
        {home.parent_path(), true},
        {home / "zu-usr" / "bin", true},
        {home / "x", false},
        {home / ".local/share/de.tovi.lumarko", false},
        {home / "Desktop/Lumarko-Affinity", false},
        {home / "zu-usr", false},
        {scratch / "neben-home", false},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(uninstall::is_protected_target(path), expected) << path;
    setenv("HOME", old_home.c_str(), 1);
    std::error_code ec;
    fs::remove_all(scratch, ec);
}

// One message the helper asked to show. The texts are copied because the callback receives only
// views.
struct Shown {
    std::string title, text;
    MessageKind kind;
};

class Helper : public Scratch {
protected:
    std::vector<Shown> shown;
    fs::path folder;

    void SetUp() override {
        Scratch::SetUp();
        folder = tmp / "lumarko-uninstall-test";
        fs::create_directory(folder);
        // Replacing the permissions leaves access to the owner alone, whatever the umask gave. The
        // helper refuses a plan lying in a folder that others can read.
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    }
    // Puts a program name in front, so that args starts with the first real argument. The result
    // says whether the call was meant for the helper, not whether it succeeded: true also comes
    // back after an error message.
    bool run(std::vector<std::string> args, std::chrono::milliseconds wait = std::chrono::seconds(5)) {
        args.insert(args.begin(), "uninstall-helper");
        return uninstall::run_uninstall_helper(
            args, [&](std::string_view t, std::string_view x, MessageKind k) { shown.push_back({std::string(t), std::string(x), k}); },
            {wait, std::chrono::milliseconds(0)});
    }
    fs::path plan_file(const uninstall::Plan& plan, const fs::path& in) {
        write(in / "plan.json", *to_compact_json(plan));
        return in / "plan.json";
    }
    // The id of a process that has ended and been reaped.
    static std::string ended_process() {
        // Waiting for the child reaps it. Until then an ended process still holds its id and could
        // pass for a running one.
        platform::ProcessCommand command;
        command.program = "/bin/true";
        auto child = platform::Child::spawn(command);
        EXPECT_TRUE(child);
        (void)child->wait();
        return std::to_string(child->pid());
    }
};

TEST_F(Helper, ArgumentsAreCheckedBeforeAnythingMoves) {
    const fs::path victim = write(home / "x");
    uninstall::Plan plan;
    plan.targets = {victim};
    const std::string path = plan_file(plan, folder).string();
    // Without the exact mode word the helper returns false and shows nothing, which leaves the
    // call to the normal program start.
    EXPECT_FALSE(run({}));
    EXPECT_FALSE(run({"--internal-uninstallx", path, "1"}));
    EXPECT_TRUE(shown.empty());
    // 4294967296 is 2 to the power of 32, one more than an unsigned 32-bit id can hold. A lone
    // plus sign fails, while a plus before digits is accepted in the report test. The last case
    // names process 1 and still gets the file error, so an unreadable plan is reported without
    // waiting for the process.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--internal-uninstall"}, "Deinstallationsplan fehlt"},
        {{"--internal-uninstall", path}, "Prozesskennung fehlt"},
        {{"--internal-uninstall", path, std::string("\xff")}, "Prozesskennung fehlt"},
        {{"--internal-uninstall", path, "abc"}, "Prozesskennung ungültig"},
        {{"--internal-uninstall", path, "-1"}, "Prozesskennung ungültig"},
        {{"--internal-uninstall", path, "4294967296"}, "Prozesskennung ungültig"},
        {{"--internal-uninstall", path, "12 "}, "Prozesskennung ungültig"},
        {{"--internal-uninstall", path, "+"}, "Prozesskennung ungültig"},
        {{"--internal-uninstall", (folder / "fehlt.json").string(), "1"}, "Datei oder Verzeichnis nicht gefunden (Fehlercode 2)"},
    };
    for (const auto& [args, text] : cases) {
        shown.clear();
        EXPECT_TRUE(run(args));
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].title, "Deinstallation angehalten");
        EXPECT_EQ(shown[0].text, text);
        EXPECT_EQ(shown[0].kind, MessageKind::error);
    }
    // Not a plan: the reader's text.
    write(folder / "kaputt.json", R"({"token":"t"})");
    shown.clear();
    run({"--internal-uninstall", (folder / "kaputt.json").string(), ended_process()});
    // rfind with position 0 tests only the start of the text, as the reader may append more
    // detail. Using at makes a missing message throw instead of reading past the end.
    EXPECT_EQ(shown.at(0).text.rfind("missing field `targets`", 0), 0u) << shown.at(0).text;
    EXPECT_TRUE(fs::exists(victim));
}

TEST_F(Helper, APlanOutsideAPrivateFolderMovesNothing) {
    const fs::path victim = write(home / "x");
    uninstall::Plan plan;
    plan.targets = {victim};
    const fs::path open_folder = tmp / "offen";
    fs::create_directory(open_folder);
    fs::permissions(open_folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec, fs::perm_options::replace);
    // This link leads to the private folder itself. The same plan file is fine there but refused
    // when reached through the link, so the folder is judged as it is named in the argument.
    fs::create_directory_symlink(folder, tmp / "verweis");
    for (const fs::path& p : {plan_file(plan, open_folder), tmp / "verweis" / plan_file(plan, folder).filename()}) {
        shown.clear();
        EXPECT_TRUE(run({"--internal-uninstall", p.string(), ended_process()}));
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, "Der Deinstallationsplan liegt nicht in einem geschützten Ordner. Es wurde nichts verschoben.");
    }
    EXPECT_TRUE(fs::exists(victim));
}

TEST_F(Helper, AProgramThatDoesNotEndStopsTheHelperBeforeAnyMove) {
    const fs::path victim = write(home / "x");
    uninstall::Plan plan;
    plan.targets = {victim};
    // The process named here is the test itself, which cannot end while the helper waits. The wait
    // is cut to 200 milliseconds to keep the test short.
    EXPECT_TRUE(run({"--internal-uninstall", plan_file(plan, folder).string(), std::to_string(::getpid())},
                    std::chrono::milliseconds(200)));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Die App wurde nicht beendet. Es wurde nichts verschoben.");
    EXPECT_TRUE(fs::exists(victim));
    // Stopping this early leaves no report either, only the message.
    EXPECT_FALSE(fs::exists(folder / "Ergebnis.txt"));
}

TEST_F(Helper, MovesTargetsAndEmptyFoldersAndWritesTheReport) {
    const fs::path x = write(home / "x" / "inhalt"), gone = home / "weg";
    const fs::path empty = home / "leer", full = home / "voll";
    fs::create_directories(empty);
    write(full / "bleibt");
    uninstall::Plan plan;
    plan.token = "t";
    // One target for each outcome: home is protected and stays, x is moved, and weg was never
    // created. The report keeps this order.
    plan.targets = {home, home / "x", gone};
    plan.retained = {home / "Behalten"};
    plan.notes = {"Erste Notiz.", "Zweite Notiz."};
    // Only a folder that is empty may go. The full one stays, gets no line in the report and does
    // not count as a failure, so the count of 1 below comes from home alone.
    plan.empty_directories = {empty, full};
    plan.executable = home / "lumarko";
    const fs::path file = plan_file(plan, folder);
    EXPECT_TRUE(run({"--internal-uninstall", file.string(), "+" + ended_process()}));

    EXPECT_TRUE(fs::exists(home));
    EXPECT_FALSE(fs::exists(home / "x"));
    EXPECT_FALSE(fs::exists(empty));
    EXPECT_TRUE(fs::exists(full / "bleibt"));
    // The trash lies below the redirected XDG_DATA_HOME. Moved entries go to files, and a matching
    // trashinfo record goes to info, also for the empty folder, which is moved there and not
    // deleted outright.
    EXPECT_TRUE(fs::exists(data_base / "Trash" / "files" / "x" / "inhalt"));
    EXPECT_TRUE(fs::exists(data_base / "Trash" / "info" / "leer.trashinfo"));
    const std::string h = home.string();
    EXPECT_EQ(read(folder / "Ergebnis.txt"),
              "Lumarko – Deinstallation\n\n"
              "VERBLIEBEN: " + h + " – Geschützter Ordner; wird nicht verschoben.\n"
              "Im Papierkorb: " + h + "/x\n"
              "Bereits nicht mehr vorhanden: " + h + "/weg\n"
              "\n1 Pfade konnten nicht verschoben werden.\n"
              "Der Papierkorb wurde nicht geleert. Endgültig löschen können Sie die Dateien selbst durch Leeren des Papierkorbs.\n"
              "\nBewusst behalten:\n" + h + "/Behalten\n"
              "\nErste Notiz.\n"
              "\nZweite Notiz.\n");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Deinstallation – Ergebnis");
    EXPECT_EQ(shown[0].text,
              "1 Pfade konnten nicht verschoben werden. Das ausführliche Ergebnis wird als Textdatei geöffnet.\n\n"
              "Der Papierkorb wurde nicht geleert. Bitte prüfen Sie das Ergebnis, bevor Sie ihn selbst leeren.");
    EXPECT_EQ(shown[0].kind, MessageKind::info);
    // The recorder runs as a separate process and may finish later than the helper. The loop waits
    // at most 200 times 25 milliseconds, that is 5 seconds, and stops at the first text it reads.
    for (int i = 0; i < 200 && read(root / "opened.txt").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    // The recorder writes one line for each argument and appends, so this also shows that it was
    // called once with a single path.
    EXPECT_EQ(read(root / "opened.txt"), (folder / "Ergebnis.txt").string() + "\n");
}

}  // namespace
}  // namespace lumarko::testing
