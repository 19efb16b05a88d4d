// FFmpeg discovery, the "media-tools.json" setting and the availability commands.
#include <chrono>

#include <gtest/gtest.h>

#include "support/media_test_support.h"
#include "support/harness.h"

namespace lumarko {
namespace {

namespace fs = std::filesystem;
using testing::EnvGuard;
using testing::TempDir;

// Exercises finding ffmpeg and ffprobe, directly and through the harness's named commands, with
// linked tools, a script that fails, a script that hangs and no tools. The chosen folder is shared
// state outside any object: loading a settings file or selecting a folder sets it, and the tool
// lookup reads it, so the fixture clears it before and after every test. Tests that depend on
// PATH, HOME or XDG_DATA_HOME replace them through guards set before the harness is built.
// Settings files live under temporary folders, so the user's own setting is never touched.
class FfmpegTools : public ::testing::Test {
protected:
    void SetUp() override { testing::clear_ffmpeg_folder(); }
    void TearDown() override { testing::clear_ffmpeg_folder(); }
    TempDir tmp;
};

TEST_F(FfmpegTools, WithDebiansToolsOnPathNothingIsMissing) {
    // The first entry does not exist, so the search has to go on past it. /usr/bin stands before
    // /bin, which fixes the path expected below even where both directories hold the tool.
    EnvGuard path("PATH", "/nonexistent:/usr/bin:/bin");
    auto cmd = ffmpeg_tool_command("ffprobe");
    ASSERT_TRUE(cmd);
    EXPECT_EQ(cmd->program, fs::path("/usr/bin/ffprobe"));
    lumarko::testing::Harness h;
    auto missing = h.call("missing_media_components");
    ASSERT_TRUE(missing.ok) << missing.text;
    EXPECT_EQ(missing.text, "[]");
    auto require = h.call("require_ffmpeg");
    ASSERT_TRUE(require.ok) << require.text;
    // A command that succeeds without a value answers the JSON text null, unlike the empty list
    // above.
    EXPECT_EQ(require.text, "null");
}

TEST_F(FfmpegTools, WithoutToolsBothUnavailableTextsComeFfmpegFirst) {
    EnvGuard path("PATH", "/nonexistent");
    lumarko::testing::Harness h;
    auto missing = h.call("missing_media_components");
    ASSERT_TRUE(missing.ok) << missing.text;
    // One text for each tool. The assertion has to stop the test on a mismatch, because both
    // elements are read next.
    ASSERT_EQ(missing.reply.size(), 2u);
    std::string first = missing.reply[0];
    std::string second = missing.reply[1];
    // rfind with position 0 can match only at the very start, so a result of 0 means "begins
    // with". The text goes on after this prefix; its end is checked separately below.
    EXPECT_EQ(first.rfind("Funktion nicht verfügbar: ffmpeg\nffmpeg ist nicht installiert oder für Lumarko nicht "
                          "erreichbar und wird benötigt für Video-Vorschaubilder, AIF-Wiedergabe und "
                          "Medienkonvertierung.\n",
                          0),
              0u)
        << first;
    EXPECT_NE(second.find("Medieninformationen und Videocontainer-Prüfung"), std::string::npos);
    EXPECT_EQ(first, tool_unavailable_text("ffmpeg"));
    EXPECT_TRUE(first.ends_with("Anleitung: Hilfe → FFmpeg und FFprobe installieren …"));
    auto require = h.call("require_ffmpeg");
    EXPECT_FALSE(require.ok);
    EXPECT_EQ(require.reply, tool_unavailable_text("ffmpeg"));
}

TEST_F(FfmpegTools, AConfiguredFolderIsTheOnlyPlaceLookedAt) {
    fs::path folder = tmp.path() / "tools";
    testing::link_real_tools(folder);
    // The folder now holds ffmpeg alone while PATH, set below, still offers /usr/bin. A lookup
    // that fell back to PATH would find ffprobe there and return an empty list instead of one
    // text.
    fs::remove(folder / "ffprobe");
    testing::write_file(tmp.path() / "media-tools.json", "{\"directory\": \"" + folder.string() + "\"}");
    load_media_tools_config(tmp.path() / "media-tools.json");
    EnvGuard path("PATH", "/usr/bin:/bin");
    auto ffmpeg = ffmpeg_tool_command("ffmpeg");
    ASSERT_TRUE(ffmpeg);
    EXPECT_EQ(ffmpeg->program, folder / "ffmpeg");
    // ffprobe lies on PATH, but the configured folder no longer holds it.
    auto texts = list_missing_media_components();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], tool_unavailable_text("ffprobe"));
}

TEST_F(FfmpegTools, ABrokenToolIsReportedAsNotRunnable) {
    fs::path folder = tmp.path() / "tools";
    testing::link_real_tools(folder);
    // The entry is removed before the script is written. Opening a symbolic link for writing
    // follows it, so without this step the write would go to the real program instead of creating
    // a file here.
    fs::remove(folder / "ffmpeg");
    testing::write_file(folder / "ffmpeg", "#!/bin/sh\nexit 1\n", true);
    testing::write_file(tmp.path() / "media-tools.json", "{\"directory\": \"" + folder.string() + "\"}");
    load_media_tools_config(tmp.path() / "media-tools.json");
    auto text = missing_component_text("ffmpeg");
    ASSERT_TRUE(text);
    // The text is built from three parts: the usual unavailable text, the sentence that the
    // program was found but does not run, and a cause. The script exits with 1 and prints nothing,
    // so the cause is a general one.
    EXPECT_EQ(*text, tool_unavailable_text("ffmpeg") +
                         "\nDas gefundene Programm lässt sich nicht ausführen; bitte die Installation prüfen.\n"
                         "ffmpeg meldet einen Fehler. Bitte prüfen Sie die heruntergeladene Ausgabe.");
    // The same failing script gets a shorter text of its own here, without the installation hint.
    EXPECT_EQ(*check_ffmpeg_runs(), "FFmpeg ist installiert, kann aber nicht ausgeführt werden.");
}

// The check run ahead answers the first question only; a folder set after it makes the answer fresh.
TEST_F(FfmpegTools, TheCheckAheadAnswersOnlyTheFirstQuestionWhileTheFolderStands) {
    for (bool folder_set_again : {false, true}) {
        SCOPED_TRACE(folder_set_again ? "folder set again" : "folder unchanged");
        // Each pass has its own folder, so the second one does not start with the ffmpeg that the
        // first one broke.
        fs::path folder = tmp.path() / (folder_set_again ? "tools-b" : "tools-a");
        testing::link_real_tools(folder);
        fs::path settings = folder / "media-tools.json";
        testing::write_file(settings, "{\"directory\": \"" + folder.string() + "\"}");
        load_media_tools_config(settings);
        expect_media_components_check_ahead();
        // This has to run while the tools still work. The stored result then says that nothing is
        // missing, while a fresh check after the break below finds ffmpeg failing, and the two can
        // be told apart.
        run_media_components_check_ahead();
        // The tool breaks after the check.
        fs::remove(folder / "ffmpeg");
        testing::write_file(folder / "ffmpeg", "#!/bin/sh\nexit 1\n", true);
        if (folder_set_again) load_media_tools_config(settings);
        auto first = missing_media_components_answer();
        auto second = missing_media_components_answer();
        // With the folder unchanged the first answer is the stored one, 0 texts, and using it up
        // makes the second answer fresh, 1 text. Loading the settings again discards the stored
        // result, so the first answer already has 1 text.
        EXPECT_EQ(first.size(), folder_set_again ? 1u : 0u);
        ASSERT_EQ(second.size(), 1u);
        EXPECT_NE(second[0].find("ffmpeg meldet einen Fehler."), std::string::npos) << second[0];
    }
}

TEST_F(FfmpegTools, SettingsFilesThatDoNotReadLeaveTheFolderEmpty) {
    // Kept are an absolute folder in an object, with or without unknown keys and trailing blanks,
    // and a one-element array that gives the folder by position. A relative path, text after the
    // document, cut-off JSON, a missing key or a number leaves no folder.
    struct Case {
        const char* text;
        bool kept;
    } cases[] = {
        {"{\"directory\": \"/opt/ffmpeg/bin\"}", true},
        {"[\"/opt/ffmpeg/bin\"]", true},
        {"{\"directory\": \"/opt/ffmpeg/bin\", \"other\": 1}\n  ", true},
        {"{\"directory\": \"relative/bin\"}", false},
        {"{\"directory\": \"/opt/ffmpeg/bin\"} trailing", false},
        {"{\"directory\": ", false},
        {"{}", false},
        {"{\"directory\": 5}", false},
    };
    for (const auto& c : cases) {
        testing::write_file(tmp.path() / "media-tools.json", c.text);
        // The accepted cases run first, so the first rejected one meets a folder that is already
        // set. A load that fails must clear that folder, not merely leave it alone.
        load_media_tools_config(tmp.path() / "media-tools.json");
        auto p = configured_tool_path("ffmpeg");
        EXPECT_EQ(p.has_value(), c.kept) << c.text;
        if (c.kept) EXPECT_EQ(*p, fs::path("/opt/ffmpeg/bin/ffmpeg"));
    }
}

TEST_F(FfmpegTools, TheChosenFolderIsResolvedToTheFolderHoldingBothTools) {
    // The tools may lie in the chosen folder, in its bin, or in the bin of a folder below it. Two
    // such places are refused as ambiguous instead of one being picked, and none at all gives a
    // different error.
    struct Case {
        std::vector<std::string> tool_folders;  // relative to the chosen folder
        std::string expected;                   // relative resolved folder, or the error's start
        bool ok;
    } cases[] = {
        {{"."}, ".", true},
        {{"bin"}, "bin", true},
        {{"ffmpeg-7.1-full_build/bin"}, "ffmpeg-7.1-full_build/bin", true},
        {{"a/bin", "b/bin"}, "Dieser Ordner enthält mehrere FFmpeg-Ausgaben.", false},
        {{}, "In diesem Ordner wurden ffmpeg und ffprobe nicht gemeinsam gefunden.", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A new folder for each case, since links left by an earlier case would count as further
        // candidates.
        fs::path chosen = tmp.path() / ("choice" + std::to_string(n++));
        fs::create_directories(chosen);
        for (const auto& f : c.tool_folders) testing::link_real_tools(chosen / f);
        fs::path settings = tmp.path() / "data" / "media-tools.json";
        auto r = save_ffmpeg_folder(chosen, settings);
        ASSERT_EQ(r.has_value(), c.ok) << chosen;
        // The answer is the canonical path, so the case "." yields the chosen folder itself
        // without a trailing dot.
        if (c.ok) EXPECT_EQ(*r, fs::canonical(chosen / c.expected));
        else EXPECT_TRUE(r.error().starts_with(c.expected)) << r.error();
    }
    // A folder with only ffmpeg is not accepted either.
    fs::path half = tmp.path() / "half";
    fs::create_directories(half);
    fs::create_symlink("/usr/bin/ffmpeg", half / "ffmpeg");
    EXPECT_FALSE(save_ffmpeg_folder(half, tmp.path() / "x.json"));
}

TEST_F(FfmpegTools, SelectingAFolderAnswersItsBinAndWritesTheSetting) {
    TempDir home;
    EnvGuard h1("HOME", home.path().string());
    EnvGuard h2("XDG_DATA_HOME", (home.path() / "data").string());
    fs::path chosen = tmp.path() / "ffmpeg-build";
    testing::link_real_tools(chosen / "bin");
    lumarko::testing::Harness h;
    // The answer is queued before the call because the command asks for the folder while it runs.
    h.shell().queue_dialog_answer(std::vector<std::string>{chosen.string()});
    auto r = h.call("select_ffmpeg_folder");
    ASSERT_TRUE(r.ok) << r.text;
    fs::path bin = fs::canonical(chosen / "bin");
    EXPECT_EQ(r.reply, bin.string());
    fs::path settings = home.path() / "data" / "de.tovi.lumarko" / "media-tools.json";
    // The exact bytes matter: two blanks of indentation, no newline at the end, and the bin folder
    // rather than the folder that was chosen.
    EXPECT_EQ(testing::read_file(settings), "{\n  \"directory\": \"" + bin.string() + "\"\n}");
    // The selection takes effect at once; no settings file is loaded in between.
    EXPECT_EQ(configured_tool_path("ffmpeg"), bin / "ffmpeg");
    // Nothing but the setting is left in the data folder (the temporary file was renamed).
    EXPECT_EQ(std::distance(fs::directory_iterator(settings.parent_path()), fs::directory_iterator()), 1);

    // An empty answer is a dismissed dialog. The command still succeeds, with null, and the
    // earlier folder stays in force.
    h.shell().queue_dialog_answer(std::nullopt);
    auto cancelled = h.call("select_ffmpeg_folder");
    ASSERT_TRUE(cancelled.ok);
    EXPECT_EQ(cancelled.text, "null");
    EXPECT_EQ(configured_tool_path("ffmpeg"), bin / "ffmpeg");
}

TEST_F(FfmpegTools, AHangingFfprobeFailsTheSelectionAfterEightSecondsAndChangesNothing) {
    TempDir home;
    EnvGuard h1("HOME", home.path().string());
    EnvGuard h2("XDG_DATA_HOME", (home.path() / "data").string());
    fs::path settings = home.path() / "data" / "de.tovi.lumarko" / "media-tools.json";
    // This setting is only written, not loaded, so no folder is in force when the selection
    // starts. Both states are checked at the end: the file must keep its old text and the folder
    // must stay unset.
    testing::write_file(settings, "{\n  \"directory\": \"/old\"\n}");
    fs::path chosen = tmp.path() / "hanging";
    fs::create_directories(chosen);
    fs::create_symlink("/usr/bin/ffmpeg", chosen / "ffmpeg");
    // With exec the sleep takes over the shell's process, so stopping that one process ends the
    // script. Its 60 seconds lie far beyond the limit, so an earlier return can only come from the
    // limit.
    testing::write_file(chosen / "ffprobe", "#!/bin/sh\nexec sleep 60\n", true);
    lumarko::testing::Harness h;
    h.shell().queue_dialog_answer(std::vector<std::string>{chosen.string()});
    auto start = std::chrono::steady_clock::now();
    auto r = h.call("select_ffmpeg_folder");
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.reply, "ffprobe antwortet nicht. Die Prüfung wurde abgebrochen.");
    EXPECT_GE(took, std::chrono::milliseconds(7900));  // its limit, not the tool's own end
    EXPECT_EQ(testing::read_file(settings), "{\n  \"directory\": \"/old\"\n}");
    EXPECT_FALSE(configured_tool_path("ffmpeg"));
}

TEST_F(FfmpegTools, CancelMediaConversionNeedsItsRequestId) {
    lumarko::testing::Harness h;
    auto bad = h.call("cancel_media_conversion");
    EXPECT_FALSE(bad.ok);
    EXPECT_NE(bad.text.find("requestId"), std::string::npos);
    // No conversion has this id yet, and the cancel still succeeds. The id has to be remembered,
    // since the registration below must find its flag already set.
    auto ok = h.call("cancel_media_conversion", {{"requestId", "early"}});
    EXPECT_TRUE(ok.ok);
    // A conversion that starts after its cancel stops at its first check.
    auto reg = register_conversion(h.app(), std::string("early"));
    EXPECT_EQ(check_conversion_cancelled(reg.flag()), "Konvertierung abgebrochen");
}

}  // namespace
}  // namespace lumarko
