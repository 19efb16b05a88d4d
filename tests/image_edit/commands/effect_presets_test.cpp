// The user's effect presets: the stored layout, the shape checks, and a damaged file.
#include <fstream>
#include <sstream>

#include "support/edit_fixtures.h"

namespace lumarko {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::CatalogueWorld;

// Saves and loads the user's effect presets by command and compares the file on disk byte for
// byte. PresetWorld adds the path of the list and a search for temporary files to the catalogue
// world; read_all fetches the raw text, giving an empty string for a missing file. The tests take
// the list from its first save through refused shapes and damaged contents to a replacement that
// cannot succeed. After each failure the content already on disk must still be there.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct PresetWorld : CatalogueWorld {
    fs::path file() { return state().data_dir / "effect-presets.json"; }
    // No temporary file may stay behind beside the list.
    bool only_the_list() {
        // The iterator throws if the folder does not exist, so this is called only after a save or
        // after the folder was made.
        for (const auto& e : fs::directory_iterator(state().data_dir))
            if (e.path().filename().string().starts_with(".tmp")) return false;
        return true;
    }
};

TEST(EffectPresets, SavedPrettyWithSortedKeysAndLoadedBack) {
    PresetWorld w;
    // Before the first save there is no list: the answer is null, unlike the empty list that comes
    // back after saving one.
    auto first = w.h.call("load_user_effect_presets", json::object());
    ASSERT_TRUE(first.ok) << first.text;
    EXPECT_TRUE(first.reply.is_null());

    // The entry carries a shortcut and steps beside the id and name that are checked, and these
    // must survive the round trip.
    const json presets = json::parse(
        R"([{"name":"Scharf","id":"p1","saveIntermediate":false,"steps":[{"type":"sharpen","id":"s1","strength":"light"}],"shortcut":"S"}])");
    auto saved = w.h.call("save_user_effect_presets", {{"presets", presets}});
    ASSERT_TRUE(saved.ok) << saved.text;
    EXPECT_TRUE(saved.reply.is_null());
    // Fixes two-space indentation, sorted keys and no line break at the end.
    EXPECT_EQ(read_all(w.file()),
              "[\n  {\n    \"id\": \"p1\",\n    \"name\": \"Scharf\",\n    \"saveIntermediate\": false,\n"
              "    \"shortcut\": \"S\",\n    \"steps\": [\n      {\n        \"id\": \"s1\",\n"
              "        \"strength\": \"light\",\n        \"type\": \"sharpen\"\n      }\n    ]\n  }\n]");
    EXPECT_TRUE(w.only_the_list());
    auto loaded = w.h.call("load_user_effect_presets", json::object());
    ASSERT_TRUE(loaded.ok) << loaded.text;
    // Compares the reply's text, because comparing parsed JSON would not notice a different
    // layout.
    EXPECT_EQ(loaded.text,
              R"([{"id":"p1","name":"Scharf","saveIntermediate":false,"shortcut":"S","steps":[{"id":"s1","strength":"light","type":"sharpen"}]}])");

    ASSERT_TRUE(w.h.call("save_user_effect_presets", {{"presets", json::array()}}).ok);
    EXPECT_EQ(read_all(w.file()), "[]");
    EXPECT_EQ(w.h.call("load_user_effect_presets", json::object()).text, "[]");
}

TEST(EffectPresets, BadShapesAreRefusedAndTheFileStays) {
    PresetWorld w;
    // An empty name is accepted: the check asks for a string, not for content.
    ASSERT_TRUE(w.h.call("save_user_effect_presets", {{"presets", json::parse(R"([{"id":"a","name":""}])")}}).ok);
    const std::string before = read_all(w.file());
    const std::string not_a_list = "Effekt-Einstellungen sind keine Liste";
    const std::string no_name = "Effekt-Einstellung ohne Name oder Kennung";
    // A single bad entry refuses the whole list, as in the last case, where the first entry is
    // valid and the second lacks its id.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"id":"x"})", not_a_list},
        {R"(null)", not_a_list},
        {R"([{"id":"x"}])", no_name},
        {R"([{"id":7,"name":"x"}])", no_name},
        {R"([{"id":"x","name":null}])", no_name},
        {R"(["text"])", no_name},
        {R"([{"id":"x","name":"ok"},{"name":"x"}])", no_name},
    };
    for (const auto& [value, text] : cases) {
        auto a = w.h.call("save_user_effect_presets", {{"presets", json::parse(value)}});
        EXPECT_FALSE(a.ok) << value;
        EXPECT_EQ(a.reply, text) << value;
    }
    EXPECT_EQ(read_all(w.file()), before);
    EXPECT_TRUE(w.only_the_list());
}

TEST(EffectPresets, DamagedFilesFailToLoadAndStayUnchanged) {
    PresetWorld w;
    // Nothing has been saved in this test, so the folder for the hand-written files is made here.
    fs::create_directories(w.state().data_dir);
    // The flag says whether the text loads. Blanks, line breaks and tabs after the list are fine,
    // other text is not, and an object is valid JSON but no list.
    const std::vector<std::pair<std::string, bool>> files = {
        {"[1,", false}, {"[] x", false}, {"{\"id\":\"a\",\"name\":\"b\"}", false}, {"[]  \n\t", true},
    };
    for (const auto& [text, loads] : files) {
        testing::write_bytes(w.file(), text);
        auto a = w.h.call("load_user_effect_presets", json::object());
        EXPECT_EQ(a.ok, loads) << text << " → " << a.text;
        // Loading must neither repair nor rewrite the file, whether it succeeds or fails.
        EXPECT_EQ(read_all(w.file()), text);
    }
    testing::write_bytes(w.file(), "[1,");
    const std::string parse_error = w.h.call("load_user_effect_presets", json::object()).reply.get<std::string>();
    EXPECT_EQ(parse_error, "„effect-presets.json“ ist beschädigt: Text endet unerwartet in Zeile 1, Spalte 3");
    testing::write_bytes(w.file(), "{\"id\":\"a\",\"name\":\"b\"}");
    EXPECT_EQ(w.h.call("load_user_effect_presets", json::object()).reply, "Effekt-Einstellungen sind keine Liste");
}

TEST(EffectPresets, AFailedReplacementLeavesNoTemporaryFile) {
    PresetWorld w;
    // A folder in the list's place cannot be replaced by the rename.
    fs::create_directories(w.file() / "inside");
    auto a = w.h.call("save_user_effect_presets", {{"presets", json::array()}});
    EXPECT_FALSE(a.ok);
    // Only the start is compared, since the cause reported by the system follows it.
    EXPECT_TRUE(a.reply.get<std::string>().starts_with("Die neue Datei konnte nicht an ihren Platz gebracht werden: ")) << a.text;
    EXPECT_TRUE(fs::is_directory(w.file() / "inside"));
    EXPECT_TRUE(w.only_the_list());
}

}  // namespace
}  // namespace lumarko
