// The file manager calls and program starts, against fake gdbus, xdg-open and programs first
// on PATH that record the arguments they got, and desktop entries started through GIO.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/headless_shell.h"
#include "platform/desktop_apps.h"
#include "platform/open.h"

namespace lumarko::platform {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

struct Open : ::testing::Test {
    fs::path dir, bin;
    std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";

    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "lk-open-XXXXXX").string();
        dir = mkdtemp(tmpl.data());
        bin = dir / "bin";
        fs::create_directories(bin);
        setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
    }
    void TearDown() override {
        setenv("PATH", old_path.c_str(), 1);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // A program that writes one argument a line to <dir>/<name>.args and exits with `code`.
    fs::path fake(const std::string& name, int code = 0, fs::path where = {}) {
        fs::path p = (where.empty() ? bin : where) / name;
        std::ofstream(p) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << (dir / name).string()
                         << ".args.tmp'\nmv '" << (dir / name).string() << ".args.tmp' '" << (dir / name).string()
                         << ".args'\nexit " << code << "\n";
        fs::permissions(p, fs::perms::owner_all);
        return p;
    }
    // The recorded arguments; none when the program did not run (waits for a detached one).
    std::optional<Lines> args_of(const std::string& name, std::chrono::milliseconds wait = {}) {
        fs::path p = dir / (name + ".args");
        auto until = std::chrono::steady_clock::now() + wait;
        while (!fs::exists(p) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!fs::exists(p)) return std::nullopt;
        std::ifstream in(p);
        Lines lines;
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }
};

Lines show_call(const std::string& method, const std::string& uri) {
    return {"call", "--session", "--dest", "org.freedesktop.FileManager1", "--object-path",
            "/org/freedesktop/FileManager1", "--method", "org.freedesktop.FileManager1." + method,
            "['" + uri + "']", ""};
}

TEST_F(Open, FileManagerGetsOneEncodedUriPerCall) {
    fake("gdbus");
    fake("xdg-open");
    ASSERT_TRUE(select_file_in_file_manager("/data/Bilder/Bild mit Leerzeichen.jpg"));
    EXPECT_EQ(args_of("gdbus"), show_call("ShowItems", "file:///data/Bilder/Bild%20mit%20Leerzeichen.jpg"));
    // Quotes, brackets and "&" could end the GVariant text or mean something to a shell.
    ASSERT_TRUE(reveal_folder_in_file_manager("/data/it's [a]&b;Ä"));
    EXPECT_EQ(args_of("gdbus"), show_call("ShowFolders", "file:///data/it%27s%20%5Ba%5D%26b%3B%C3%84"));
    EXPECT_FALSE(args_of("xdg-open"));
}

TEST_F(Open, FailingFileManagerFallsBackToXdgOpenOfTheFolder) {
    fake("gdbus", 1);
    fake("xdg-open");
    ASSERT_TRUE(select_file_in_file_manager("/data/Bilder/a.jpg"));
    EXPECT_EQ(args_of("xdg-open"), Lines{"/data/Bilder"});

    fake("xdg-open", 4);
    EXPECT_EQ(reveal_folder_in_file_manager("/data/x").error(), "Dateimanager fehlgeschlagen: Der Dateimanager konnte den Ordner nicht öffnen");
    EXPECT_EQ(args_of("xdg-open"), Lines{"/data/x"});

    // Neither program present: the first one's reason.
    setenv("PATH", bin.c_str(), 1);
    fs::remove(bin / "gdbus");
    fs::remove(bin / "xdg-open");
    EXPECT_EQ(reveal_folder_in_file_manager("/data/x").error(),
              "Dateimanager fehlgeschlagen: Datei oder Verzeichnis nicht gefunden");
}

TEST_F(Open, LaunchStartsTheProgramWithOneArgumentPerFile) {
    EXPECT_EQ(launch_app_with_files({}, "/no/such/program").error(), "Keine Dateien ausgewählt");
    EXPECT_EQ(launch_app_with_files({"/a"}, "/no/such/program").error(),
              "App konnte nicht gestartet werden: Datei oder Verzeichnis nicht gefunden");
    EXPECT_EQ(launch_app_with_files({"/a"}, "no-such-program").error(),
              "App konnte nicht gestartet werden: Datei oder Verzeichnis nicht gefunden");
    // A name that is no absolute path would reach the program as an option.
    fake("viewer");
    EXPECT_EQ(launch_app_with_files({"/p/a.jpg", "--version"}, "viewer").error(),
              "App konnte nicht gestartet werden: Kein vollständiger Dateipfad: --version");
    EXPECT_FALSE(args_of("viewer"));

    // A bare name is found on PATH; a path is taken as it is.
    Lines files{"/p/eins zwei.jpg", "/p/-x", "/p/a&b.jpg"};
    ASSERT_TRUE(launch_app_with_files(files, "viewer"));
    EXPECT_EQ(args_of("viewer", std::chrono::seconds(30)), files);

    fs::create_directories(dir / "apps");
    fake("editor", 0, dir / "apps");
    ASSERT_TRUE(launch_app_with_files({"/p/1.jpg"}, (dir / "apps" / "editor").string()));
    EXPECT_EQ(args_of("editor", std::chrono::seconds(30)), Lines{"/p/1.jpg"});
}

TEST(OpenWithShellStart, HandsTheWholeTargetToTheDesktop) {
    std::vector<std::string> lines;
    HeadlessShell shell([&](const std::string& l) { lines.push_back(l); });
    ASSERT_TRUE(open_with_shell_start(shell, "https://example.org/map?lat=1&lon=2&z=3"));
    EXPECT_EQ(lines, Lines{R"({"opened":"https://example.org/map?lat=1&lon=2&z=3"})"});
}

// Desktop entries go through GIO, which quotes each file for its Exec line: a name that would be
// code to a shell stays a name, also inside an argument the entry itself hands to a shell.
TEST_F(Open, DesktopEntryGetsEachFileQuotedByItsFieldCode) {
    const fs::path log = dir / "log";
    const Lines files = {(dir / "a $(touch PWN).jpg").string(), (dir / "b'; touch PWN; '.jpg").string()};
    struct Case {
        std::string exec;
        Lines logged;
    } cases[] = {
        {"sh -c 'echo \"$1\" >> " + log.string() + "' sh %f", {files[0], files[1]}},
        {"sh -c 'for a; do echo \"$a\"; done >> " + log.string() + "' sh %F", {files[0], files[1]}},
    };
    const fs::path cwd = fs::current_path();
    fs::current_path(dir);  // where a shell that ran the name would make PWN
    for (const Case& c : cases) {
        fs::remove(log);
        const fs::path entry = dir / "eintrag.desktop";
        std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Eintrag\nExec=" << c.exec << "\n";
        ASSERT_TRUE(launch_app_with_files(files, entry.string())) << c.exec;
        Lines lines;
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
             lines.size() < c.logged.size() && std::chrono::steady_clock::now() < until;
             std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
            lines.clear();
            std::ifstream in(log);
            for (std::string l; std::getline(in, l);) lines.push_back(l);
        }
        std::sort(lines.begin(), lines.end());
        EXPECT_EQ(lines, c.logged) << c.exec;
        EXPECT_FALSE(fs::exists(dir / "PWN")) << c.exec;
    }
    fs::current_path(cwd);

    // Relative names would be options to the program; a missing entry or program is said in German.
    EXPECT_EQ(launch_app_with_files({"--version"}, (dir / "eintrag.desktop").string()).error(),
              "App konnte nicht gestartet werden: Kein vollständiger Dateipfad: --version");
    EXPECT_EQ(launch_app_with_files({"/a.jpg"}, "fehlt.desktop").error(),
              "App konnte nicht gestartet werden: Programmeintrag nicht gefunden: fehlt.desktop");
    std::ofstream(dir / "kaputt.desktop") << "[Desktop Entry]\nType=Application\nName=K\nExec=kein-solches-programm %f\n";
    EXPECT_FALSE(launch_app_with_files({"/a.jpg"}, (dir / "kaputt.desktop").string()));
}

// A name GIO puts inside quotes of the entry's own could end them: such an entry is refused
// before anything runs, whatever the names, also where GIO reads the line otherwise than it
// looks (codes GIO drops, a comment holding a quote). Exec values as written in the file.
TEST_F(Open, DesktopEntryWithAFieldCodeInsideQuotesIsRefused) {
    const fs::path log = dir / "LOG";
    const fs::path entry = dir / "zitiert.desktop";
    const std::string to_log = "echo %f >> " + log.string();
    const std::string lines[] = {
        "sh -c '" + to_log + "'",
        "sh -c \"" + to_log + "\"",
        "sh -c %''" + to_log + "'%'",
        "sh -c %\\\\'" + to_log + "'%'",
        "sh -c #'\\n'" + to_log + "' #'",
    };
    const fs::path cwd = fs::current_path();
    fs::current_path(dir);
    for (const std::string& exec : lines) {
        std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Zitiert\nExec=" << exec << "\n";
        for (const std::string name : {"a$(touch${IFS}PWN).jpg", "a`touch${IFS}PWN`.jpg", "a\";touch${IFS}PWN;\".jpg",
                                       "a';touch${IFS}PWN;'.jpg"}) {
            auto started = launch_app_with_files({(dir / name).string()}, entry.string());
            ASSERT_FALSE(started) << exec << " " << name;
            EXPECT_EQ(started.error(),
                      "App konnte nicht gestartet werden: Die Befehlszeile des Programmeintrags ist ungültig");
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // what a start would have done by now
    fs::current_path(cwd);
    EXPECT_FALSE(fs::exists(dir / "PWN"));
    EXPECT_FALSE(fs::exists(log));
}

TEST(DesktopEntryExecLine, FieldCodesOnlyWhereTheQuotingKeepsANameOneWord) {
    struct Case {
        std::string_view exec;
        bool fine;
    } cases[] = {
        {"viewer %f", true},
        {"viewer --von-lumarko %F", true},
        {"\"/opt/my viewer/run\" --datei=%f", true},
        {"viewer %u %U", true},
        {"sh -c 'for a; do echo \"$a\"; done' sh %F", true},
        {"sh -c 'echo 100%% fertig' sh %f", true},
        {"viewer --icon %i --name %c", true},
        {"sh -c 'echo %f >> log'", false},
        {"sh -c 'echo %F'", false},
        {"sh -c 'echo %u'", false},
        {"viewer '%f'", false},
        {"viewer --datei='%f'", false},
        {"viewer \"--datei=\"%f", true},
        {"viewer \"%f\"", false},
        {"viewer \"/opt/my viewer/\"%f", false},
        {"sh -c \"echo %f >> log\"", false},
        {"sh -c %''echo %f >> log'%'", false},
        {"sh -c %\\'echo %f >> log'%'", false},
        {"sh -c #'\n'echo %f >> log' #'", false},
        {"viewer # %f", false},
        {"viewer %f # '", true},
        {"viewer %x%f", true},
        {"viewer \\%f", false},
        {"sh -c \"echo '%f'\"", false},
        {"sh -c \"echo \\\"%f\\\"\"", false},
        {"sh -c \"x=`echo %f`\"", false},
        {"sh -c \"echo \\\\%f\"", false},
        {"sh -c \"echo %f", false},
        {"sh -c echo;%f", false},
        {"sh -c $(%f)", false},
    };
    for (const Case& c : cases) EXPECT_EQ(exec_line_places_files_safely(c.exec), c.fine) << c.exec;
}

}  // namespace
}  // namespace lumarko::platform
