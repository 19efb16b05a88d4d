// choose_folder and set_viewer_fullscreen, which need no application state.
#include <gtest/gtest.h>

#include "app/app_test_support.h"
#include "support/harness.h"

namespace lumarko::testing {
namespace {

// Calls the two window commands through the harness and reads back what they asked of the shell.
// For choose_folder an answer is queued before the call that opens the dialog, and the recorded
// dialogs are compared together at the end. For set_viewer_fullscreen the test waits until the
// harness is idle, because the order and number of all resulting lines count.
TEST(ChooseFolder, AnswersThePickedFolderOrNullAndStartsOnlyInExistingFolders) {
    TempHome home;
    Harness h;
    h.shell().queue_dialog_answer(std::vector<std::string>{"/srv/bilder"});
    EXPECT_EQ(h.call("choose_folder", {{"initialDirectory", home.root().string()}}).reply, "/srv/bilder");
    // An empty answer is a dialog closed without a choice; the command succeeds with null.
    h.shell().queue_dialog_answer(std::nullopt);
    EXPECT_EQ(h.call("choose_folder", {{"initialDirectory", nullptr}}).text, "null");
    h.shell().queue_dialog_answer(std::nullopt);
    h.call("choose_folder", {{"initialDirectory", (home.root() / "fehlt").string()}});
    // The byte FF is never valid in UTF-8, so the reply carries the replacement character U+FFFD,
    // EF BF BD, in its place.
    h.shell().queue_dialog_answer(std::vector<std::string>{std::string("/x/\xff")});
    EXPECT_EQ(h.call("choose_folder").reply, "/x/\xEF\xBF\xBD");

    h.shell().queue_dialog_answer(std::nullopt);
    h.call("choose_folder", {{"title", "Ordner hinzufügen"}});
    h.shell().queue_dialog_answer(std::nullopt);
    h.call("choose_folder", {{"title", ""}, {"initialDirectory", home.root().string()}});

    // The picker carries the caller's title, else a German one, never the program's name.
    std::vector<std::string> starts, titles;
    for (const auto& j : parsed(h.lines()))
        if (j.contains("dialog")) {
            starts.push_back(j["dialog"]["default_path"]);
            titles.push_back(j["dialog"]["title"]);
            EXPECT_EQ(j["dialog"]["kind"], "pick_folder");
        }
    // One start per call above, in order: only the first and last name an existing folder. Null,
    // the missing folder and the two calls without the argument leave it empty.
    EXPECT_EQ(starts, (std::vector<std::string>{home.root().string(), "", "", "", "", home.root().string()}));
    // Only the fifth call has a title of its own; the empty title of the sixth counts as none.
    EXPECT_EQ(titles, (std::vector<std::string>{"Ordner auswählen", "Ordner auswählen", "Ordner auswählen",
                                                "Ordner auswählen", "Ordner hinzufügen", "Ordner auswählen"}));
    auto bad = h.call("choose_folder", {{"initialDirectory", 5}});
    EXPECT_FALSE(bad.ok);
    EXPECT_NE(bad.text.find("invalid args `initialDirectory`"), std::string::npos);
    auto bad_title = h.call("choose_folder", {{"title", 3}});
    EXPECT_FALSE(bad_title.ok);
    EXPECT_NE(bad_title.text.find("invalid args `title`"), std::string::npos);
}

TEST(SetViewerFullscreen, SwitchesTheSendingWindowThenFocusesItFourTimes) {
    Harness h;
    EXPECT_EQ(h.call("set_viewer_fullscreen", {{"fullscreen", false}}, "full").text, "null");
    ASSERT_TRUE(h.wait_idle(std::chrono::seconds(10)));
    auto lines = parsed(h.lines());
    // One line for the full-screen switch and four rounds of two lines: 1 + 4 * 2 = 9.
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[0], nlohmann::json::parse(R"({"window":{"label":"full","fullscreen":false}})"));
    // i takes 1, 3, 5 and 7, the focus request of each round; i + 1 is the script that follows it.
    for (std::size_t i = 1; i < 9; i += 2) {
        EXPECT_EQ(lines[i], nlohmann::json::parse(R"({"window":{"label":"full","focus":true}})"));
        EXPECT_EQ(lines[i + 1]["script"]["source"], "window.focus(); document.querySelector('.viewer')?.focus();");
    }
    auto other = h.call("set_viewer_fullscreen", {{"fullscreen", true}}, "other");
    EXPECT_EQ(other.reply, "webview `other` is not a window");
}

}  // namespace
}  // namespace lumarko::testing
