// Export of a collection tree as a folder and its import as a new tree.
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "collections/collections.h"
#include "support/collections_fixture.h"

using namespace lumarko;
using collfx::Collections;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Reads the raw bytes, so the tests can compare line ends and a missing final newline exactly. A
// file that cannot be opened gives an empty string, not an error.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces any earlier content and writes bytes unchanged, which lets a test store invalid UTF-8.
// The stream closes on return, so the import that follows sees the whole text.
void write_file(const fs::path& p, std::string_view text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

// A directory iterator has no fixed order, so the names are sorted by byte value to make them
// comparable: capitals come before small letters.
std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Export and import ask for a path in a dialog, so a test queues the answer before it calls the
// command and then compares the reply with the files or the catalogue. Members are linked by SQL,
// which gives exact positions without relying on the membership commands.
struct Transfer : Collections {
    fs::path out;
    // Stays 0 until urlaub() has built the tree.
    std::int64_t top = 0;

    void SetUp() override {
        Collections::SetUp();
        out = dir / "out";
        fs::create_directories(out);
    }

    // Urlaub (a) with Teil 1 (b, c) and Teil 2 (d, e, f).
    void urlaub() {
        // Three collections and six assets, the counts that the replies are checked against. The
        // assets are added in the order a to f, so in an empty catalogue they get ascending ids,
        // which the import test relies on.
        top = node("Urlaub");
        auto t1 = node("Teil 1", top, 0), t2 = node("Teil 2", top, 1);
        link(top, {add_asset("/pics/a.jpg")});
        link(t1, {add_asset("/pics/b.jpg"), add_asset("/pics/c.jpg")});
        link(t2, {add_asset("/pics/d.jpg"), add_asset("/pics/e.jpg"), add_asset("/pics/f.jpg")});
    }
    // Positions count from 0 on each call and not from the members already there. A second call
    // for the same collection therefore repeats position 0.
    void link(std::int64_t node_id, const std::vector<std::int64_t>& assets) {
        for (std::size_t i = 0; i < assets.size(); ++i)
            exec("INSERT INTO node_assets(node_id, asset_id, added_at, position) VALUES(?1, ?2, 0, ?3)",
                 sql_params(node_id, assets[i], static_cast<std::int64_t>(i)));
    }
    // Adds only a catalogue row; no audio file has to exist. Size 100 and time 7 are fixed so that
    // analysis rows can be made to match or miss them. The path needs an extension, since
    // substr(1) drops its dot and throws on an empty string.
    std::int64_t add_audio(const std::string& path) {
        exec("INSERT INTO assets(path, filename, extension, file_size, modified_at, imported_at) "
             "VALUES(?1, ?2, ?3, 100, 7, 0)",
             sql_params(path, fs::path(path).filename().string(), fs::path(path).extension().string().substr(1)));
        // Has to be read right after the insert on the same connection, before another insert
        // replaces it.
        return db.last_insert_rowid();
    }

    json export_into(const fs::path& folder, json args) {
        // The answer must be queued before the command runs, because the command takes it when it
        // opens the dialog. The folder need not exist yet; a successful export creates it.
        h.shell().queue_dialog_answer(std::vector<std::string>{folder.string()});
        return ok("export_collection", std::move(args));
    }
    std::string export_fails(const fs::path& folder, json args) {
        h.shell().queue_dialog_answer(std::vector<std::string>{folder.string()});
        return fails("export_collection", std::move(args));
    }
    // Goes through all lines and keeps the last dialog, so a test with several exports sees the
    // latest one. The result is null if there was no dialog.
    json last_dialog() {
        json found;
        for (const auto& l : h.lines()) {
            auto j = json::parse(l);
            if (j.contains("dialog")) found = j["dialog"];
        }
        return found;
    }
};

}  // namespace

TEST_F(Transfer, ExportWritesManifestAndOrderFileInTreeOrder) {
    urlaub();
    json reply = export_into(out, {{"nodeId", top}, {"exportName", "  Urlaub 2024 "}});
    fs::path folder = out / "Urlaub 2024.bildsammlung";
    // The spaces around the export name are trimmed before the suffix is added. The count of 3
    // includes the exported collection itself.
    EXPECT_EQ(reply, json({{"path", folder.string()}, {"collections", 3}, {"assets", 6}, {"missing_assets", 0}}));
    EXPECT_EQ(last_dialog()["title"], "Sammlung exportieren");
    EXPECT_EQ(last_dialog()["kind"], "pick_folder");
    EXPECT_EQ(entries(folder), (std::vector<std::string>{"manifest.json", "slideorder.txt"}));
    // Own members come before those of the children, and the children follow by position. The
    // names are joined by newlines, with none after the last.
    EXPECT_EQ(read_file(folder / "slideorder.txt"), "a.jpg\nb.jpg\nc.jpg\nd.jpg\ne.jpg\nf.jpg");

    std::string text = read_file(folder / "manifest.json");
    // Compared as text because parsing would lose the order of the keys and the indentation, which
    // are part of the format here.
    EXPECT_TRUE(text.starts_with("{\n  \"format\": \"de.tovi.lumarko.collection\",\n  \"version\": 1,\n")) << text;
    EXPECT_EQ(text.back(), '}');
    json m = json::parse(text);
    EXPECT_EQ(m["collection"]["name"], "Urlaub");
    EXPECT_EQ(m["collection"]["children"][1]["name"], "Teil 2");
    EXPECT_EQ(m["collection"]["children"][1]["assets"][2]["path"], "/pics/f.jpg");
    // Unknown sizes and capture times are written as null and not left out, so every member has
    // the same keys.
    EXPECT_EQ(m["collection"]["assets"][0],
              json::parse(R"({"path":"/pics/a.jpg","filename":"a.jpg","width":null,"height":null,"file_size":1,)"
                          R"("modified_at":0,"captured_at":null,"rating":0,"position":0})"));
}

TEST_F(Transfer, ExportNeverWritesIntoAFolderThatExists) {
    urlaub();
    // A null export name falls back to the name of the collection. This takes
    // "Urlaub.bildsammlung", so the next export has to find another name.
    export_into(out, {{"nodeId", top}, {"exportName", nullptr}});
    std::int64_t before = now_unix_seconds();
    json second = export_into(out, {{"nodeId", top}});
    std::string name = fs::path(second["path"].get<std::string>()).filename().string();
    ASSERT_TRUE(name.starts_with("Urlaub-") && name.ends_with(".bildsammlung")) << name;
    // "Urlaub-" has seven characters, so the number starts at index 7, and stoll stops at the dot
    // of the suffix.
    std::int64_t secs = std::stoll(name.substr(7));
    // The clock may tick during the export, so the stamp is checked against the seconds read
    // before and after it.
    EXPECT_GE(secs, before);
    EXPECT_LE(secs, now_unix_seconds());

    // Every second name this call could make is taken: it is refused, and nothing there changes.
    std::int64_t now = now_unix_seconds();
    // The export may run a little later than this loop, so the next three seconds are blocked too.
    // If the second export already has one of these names, create_directory leaves it and does not
    // throw.
    for (std::int64_t s = now; s <= now + 3; ++s) fs::create_directory(out / fmt::format("Urlaub-{}.bildsammlung", s));
    // Records every path below the target, so a half-written folder would show up as well as a new
    // one.
    auto snapshot = [&] {
        std::vector<std::string> all;
        for (const auto& e : fs::recursive_directory_iterator(out)) all.push_back(e.path().string());
        std::sort(all.begin(), all.end());
        return all;
    };
    auto before_refusal = snapshot();
    EXPECT_EQ(export_fails(out, {{"nodeId", top}}), "Die Datei existiert bereits (Fehlercode 17)");
    EXPECT_EQ(snapshot(), before_refusal);
}

TEST_F(Transfer, ExportNamesAndRefusals) {
    urlaub();
    auto empty = node("Leer");
    auto blank = node("   ");
    struct Case {
        std::int64_t node;
        json name;
        std::string folder;
    };
    // Characters that are not allowed in file names become "_". A blank export name falls back to
    // the collection name, and a blank collection name to "Sammlung". "***" is not blank, so it
    // becomes "___" and does not fall back.
    for (const Case& c : {Case{top, "A/B: C?", "A_B_ C_.bildsammlung"}, Case{top, "   ", "Urlaub.bildsammlung"},
                          Case{blank, nullptr, "Sammlung.bildsammlung"}, Case{empty, "***", "___.bildsammlung"}}) {
        // Each collection exports into its own folder, which does not exist beforehand, so the
        // cases cannot meet and get a time stamp added.
        fs::path where = out / std::to_string(c.node) / c.folder;
        json reply = export_into(where.parent_path(), {{"nodeId", c.node}, {"exportName", c.name}});
        EXPECT_EQ(reply["path"], where.string()) << c.name;
    }
    // An empty collection: empty lists, an empty order file, one collection.
    fs::path leer = out / std::to_string(empty) / "___.bildsammlung";
    EXPECT_EQ(read_file(leer / "slideorder.txt"), "");
    json m = json::parse(read_file(leer / "manifest.json"));
    EXPECT_EQ(m["collection"]["assets"], json::array());
    EXPECT_EQ(m["collection"]["children"], json::array());

    // An empty answer stands for a dialog closed without a choice.
    h.shell().queue_dialog_answer(std::nullopt);
    EXPECT_EQ(fails("export_collection", {{"nodeId", top}}), "Export abgebrochen");
    EXPECT_EQ(export_fails(out / "x", {{"nodeId", 999}}), "Query returned no rows");
    // The unknown collection fails before a folder is made for it under the fallback name.
    EXPECT_FALSE(fs::exists(out / "x" / "Sammlung.bildsammlung"));
}

// When all members are audio, the export adds a playlist document whose track addresses are
// relative to the player folder. The test then adds members step by step to reach a name clash, a
// file outside the folder and a mixed tree.
TEST_F(Transfer, AllAudioTreeBecomesAPlaylistRelativeToThePlayerFolder) {
    fs::path music = dir / "Musik";
    // The variable applies to the whole process and outlives this test, so a test that needs
    // another player folder has to set or unset it itself.
    setenv("LUMARKO_PLAYER_FOLDER", music.c_str(), 1);
    auto mix = node("Mix"), sub = node("Teil", mix);
    auto live = add_audio((music / "Live Set" / "Ä.mp3").string());
    auto b = add_audio((music / "b.flac").string());
    link(mix, {live});
    link(sub, {b});
    // A silence row that matches the catalogue row, and a loudness row of an older file.
    exec("INSERT INTO party_silence(asset_id, leading_seconds, trailing_seconds, file_size, modified_at, "
         "analyzer_version, analyzed_at) VALUES(?1, 1.5, 2.25, 100, 7, 2, 0)",
         sql_params(live));
    // The size 99 does not match the 100 in the catalogue, so this measurement counts as outdated:
    // gain_db is null in the document although 6 is stored.
    exec("INSERT INTO audio_loudness(asset_id, integrated_lufs, true_peak_db, gain_db, file_size, modified_at, "
         "analyzer_version, analyzed_at) VALUES(?1, -20, -3, 6, 99, 7, 1, 0)",
         sql_params(live));

    json reply = export_into(out, {{"nodeId", mix}, {"exportName", "A/B: C?"}});
    fs::path folder = out / "A_B_ C_.Playlist";
    EXPECT_EQ(reply["path"], folder.string());
    EXPECT_EQ(entries(folder), (std::vector<std::string>{"A_B_ C_.json", "manifest.json", "playorder.txt"}));
    // The order file holds plain file names, while the playlist holds the encoded relative paths.
    EXPECT_EQ(read_file(folder / "playorder.txt"), "Ä.mp3\nb.flac");
    std::string text = read_file(folder / "A_B_ C_.json");
    EXPECT_NE(text.back(), '\n');
    json doc = json::parse(text);
    EXPECT_EQ(doc["format"], "de.tovi.lumarko.playlist");
    EXPECT_EQ(doc["formatVersion"], 1);
    // Only the names of the folder and the document are cleaned; the playlist keeps the name as it
    // was entered.
    EXPECT_EQ(doc["playlist"]["name"], "A/B: C?");
    // Addresses are percent-encoded byte by byte in UTF-8: the space becomes %20 and Ä becomes
    // %C3%84, while the slash between folders stays. The silence row matches size and time, so its
    // values are taken over.
    EXPECT_EQ(doc["playlist"]["tracks"],
              json::parse(R"([{"url":"Live%20Set/%C3%84.mp3","leading_silence_seconds":1.5,)"
                          R"("trailing_silence_seconds":2.25,"gain_db":null},)"
                          R"({"url":"b.flac","leading_silence_seconds":null,"trailing_silence_seconds":null,"gain_db":null}])"));
    EXPECT_TRUE(doc["exportedAt"].get<std::string>().ends_with("Z"));

    // A playlist document named like the manifest is refused, not written over it.
    exec("UPDATE nodes SET name='manifest' WHERE id=?1", sql_params(mix));
    fs::path clash = out / "clash";
    EXPECT_EQ(export_fails(clash, {{"nodeId", mix}}), "Die Datei existiert bereits (Fehlercode 17)");
    // The clash is found only after the manifest is written, so the folder remains and its
    // manifest.json still holds the collection format.
    EXPECT_EQ(json::parse(read_file(clash / "manifest.Playlist" / "manifest.json"))["format"],
              "de.tovi.lumarko.collection");

    // One member outside the folder: its message, and no folder at all.
    link(sub, {add_audio("/elsewhere/c.mp3")});
    fs::path none = out / "none";
    // The target folder is not even created, so the track paths have to be checked before the
    // first write.
    EXPECT_EQ(export_fails(none, {{"nodeId", mix}}),
              "„/elsewhere/c.mp3“ liegt nicht unter dem ausgewählten Player-Ordner " + music.string());
    EXPECT_FALSE(fs::exists(none));

    // One image among the members makes it a plain export.
    link(sub, {add_asset("/pics/x.jpg")});
    json plain = export_into(out / "plain", {{"nodeId", mix}});
    // The file outside the player folder is still a member, but a plain export needs no relative
    // addresses, so it no longer matters.
    EXPECT_EQ(entries(plain["path"].get<std::string>()), (std::vector<std::string>{"manifest.json", "slideorder.txt"}));
}

// Three sources are tried in turn, and the track address shows which one was used: it is relative
// to the folder that was found.
TEST_F(Transfer, PlayerFolderFallsBackToTheSettingsFileAndTheMusicFolder) {
    // The variable would win over the other sources, and an earlier test in the same process may
    // have set it.
    unsetenv("LUMARKO_PLAYER_FOLDER");
    // HOME and the configuration folder point into the test directory, so the result does not
    // depend on the account that runs the tests.
    setenv("HOME", dir.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    auto mix = node("Mix");
    link(mix, {add_audio((dir / "Music" / "x.mp3").string())});
    // Neither the variable nor a settings file exists, so Music below HOME is the base and only
    // the file name is left.
    EXPECT_EQ(json::parse(read_file(fs::path(export_into(out / "1", {{"nodeId", mix}})["path"].get<std::string>()) /
                                    "Mix.json"))["playlist"]["tracks"][0]["url"],
              "x.mp3");

    // The base is now one level higher, which brings "Music/" into the address and proves that the
    // settings file goes before the fallback.
    write_file(state->data_dir / "service-settings.json", json({{"player_folder", dir.string()}}).dump());
    EXPECT_EQ(json::parse(read_file(fs::path(export_into(out / "2", {{"nodeId", mix}})["path"].get<std::string>()) /
                                    "Mix.json"))["playlist"]["tracks"][0]["url"],
              "Music/x.mp3");

    // Valid JSON, but not an object. The export has to report this and must not quietly fall back
    // to the music folder.
    write_file(state->data_dir / "service-settings.json", "[1]");
    EXPECT_EQ(export_fails(out / "3", {{"nodeId", mix}}),
              "Diensteinstellungen konnten nicht gelesen werden: " + (state->data_dir / "service-settings.json").string() +
                  " ist kein JSON-Objekt");
}

TEST_F(Transfer, ImportRebuildsTheTreeAsANewTopLevelCollection) {
    urlaub();
    // Position 5 leaves a gap, so the import has to go after the largest position, to 6, and not
    // to the number of top-level collections.
    node("Zuletzt", std::nullopt, 5);
    fs::path manifest = fs::path(export_into(out, {{"nodeId", top}})["path"].get<std::string>()) / "manifest.json";

    h.shell().queue_dialog_answer(std::vector<std::string>{manifest.string()});
    EXPECT_EQ(ok("import_collection"),
              json({{"path", manifest.string()}, {"collections", 3}, {"assets", 6}, {"missing_assets", 0}}));
    json d = last_dialog();
    EXPECT_EQ(d["title"], "Sammlung importieren");
    EXPECT_EQ(d["kind"], "open_file_or_folder");
    EXPECT_EQ(d["filters"], json::parse(R"([{"name":"Lumarko Sammlung","extensions":["json","bildsammlung","Playlist"]}])"));
    // The second top-level "Urlaub" takes a free name and goes last.
    auto id = count("SELECT id FROM nodes WHERE parent_id IS NULL AND name='Urlaub (1)' AND position=6");
    // The queries below need this id, so the test stops if the imported collection was not found.
    ASSERT_GT(id, 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM nodes WHERE parent_id=?1 AND name='Teil 2' AND position=1", sql_params(id)), 1);
    // Lists the members of the two imported children: b to f with ids 2 to 6. They are the
    // existing catalogue rows, so the import links assets and does not add new ones; a, with id 1,
    // belongs to the top collection.
    EXPECT_EQ(ints("SELECT a.id FROM node_assets na JOIN assets a ON a.id=na.asset_id JOIN nodes n ON n.id=na.node_id "
                   "WHERE n.parent_id=?1 ORDER BY n.position, na.position",
                   sql_params(id)),
              (std::vector<std::int64_t>{2, 3, 4, 5, 6}));
}

TEST_F(Transfer, ImportTakesTheExportFolderForItsManifest) {
    urlaub();
    fs::path folder = export_into(out, {{"nodeId", top}})["path"].get<std::string>();
    ASSERT_TRUE(folder.string().ends_with(".bildsammlung"));
    h.shell().queue_dialog_answer(std::vector<std::string>{folder.string()});
    // The reply names the folder as it was chosen, not the manifest found in it.
    EXPECT_EQ(ok("import_collection"), json({{"path", folder.string()}, {"collections", 3}, {"assets", 6}, {"missing_assets", 0}}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM nodes WHERE parent_id IS NULL AND name='Urlaub (1)'"), 1);

    // A folder without a manifest says what to choose and creates nothing.
    fs::create_directories(out / "leer.bildsammlung");
    h.shell().queue_dialog_answer(std::vector<std::string>{(out / "leer.bildsammlung").string()});
    EXPECT_EQ(fails("import_collection", json::object()),
              "Im Ordner „" + (out / "leer.bildsammlung").string() +
                  "“ liegt keine manifest.json; bitte einen Sammlungsexport (.bildsammlung oder .Playlist) oder seine "
                  "manifest.json wählen.");
    // Three collections from the original and three from the successful import; the refused one
    // adds none.
    EXPECT_EQ(count("SELECT COUNT(*) FROM nodes"), 6);
}

TEST_F(Transfer, ImportMatchesExactPathsAndKeepsGaps) {
    add_asset("/pics/a.jpg");
    add_asset("/pics/c.jpg");
    fs::path file = out / "manifest.json";
    // Width, height and capture time are left out, which the reader accepts. Every member claims
    // position 9, so a position taken from the file would show in the result.
    auto asset = [](std::string path) {
        return json({{"path", path}, {"filename", "x"}, {"file_size", 1}, {"modified_at", 0}, {"rating", 0}, {"position", 9}});
    };
    json m = {{"format", "de.tovi.lumarko.collection"},
              {"version", 1},
              {"exported_at", 0},
              {"collection",
               {{"name", " Neu "},
                {"assets", {asset("/pics/a.jpg"), asset("/pics/b.jpg"), asset("/pics/c.jpg"), asset("/PICS/a.jpg"),
                            asset("/pics//c.jpg"), asset("/pics/a.jpg")}},
                {"children", json::array()}}}};
    // Paths are compared exactly: other letter case and a doubled slash do not match. Found are a,
    // c and the second a, which makes 3; missing are b, "/PICS/a.jpg" and "/pics//c.jpg", also 3.
    write_file(file, m.dump());
    h.shell().queue_dialog_answer(std::vector<std::string>{file.string()});
    json reply = ok("import_collection");
    EXPECT_EQ(reply["assets"], 3);
    EXPECT_EQ(reply["missing_assets"], 3);
    EXPECT_EQ(count("SELECT COUNT(*) FROM nodes WHERE name='Neu'"), 1);
    // The index in the list becomes the position: a gets 0, and c gets 2 because the missing b
    // keeps its place. The second a is counted in the reply but makes no second member.
    EXPECT_EQ(ints("SELECT position FROM node_assets ORDER BY position"), (std::vector<std::int64_t>{0, 2}));
}

TEST_F(Transfer, ImportFailuresCreateNothing) {
    urlaub();
    fs::path manifest = fs::path(export_into(out, {{"nodeId", top}})["path"].get<std::string>()) / "manifest.json";
    json good = json::parse(read_file(manifest));
    auto other_format = good;
    other_format["format"] = "de.tovi.lumarko.show";
    auto no_size = good;
    // The damage is in the last member of the last child, so an import that created collections
    // while reading would already have stored some.
    no_size["collection"]["children"][1]["assets"][2].erase("file_size");
    auto no_width = good;
    no_width["collection"]["assets"][0].erase("width");

    struct Case {
        std::string text;
        std::string error;  // empty: the reader's own text, whatever it says
    };
    // The syntax error is at the 1 after the space: brace 1, "format" with its quotes 2 to 9,
    // space 10, so column 11.
    for (const Case& c : {Case{other_format.dump(), "Unbekanntes Sammlungsformat"}, Case{no_size.dump(), ""},
                          Case{"{\"format\":", ""}, Case{"\xff\xfe", "„m.json“ ist beschädigt: kein gültiger UTF-8-Text"},
                          Case{"{\"format\" 1}", "„m.json“ ist beschädigt: Syntaxfehler in Zeile 1, Spalte 11"}}) {
        write_file(out / "m.json", c.text);
        h.shell().queue_dialog_answer(std::vector<std::string>{(out / "m.json").string()});
        std::string error = fails("import_collection", json::object());
        if (!c.error.empty()) EXPECT_EQ(error, c.error);
        else EXPECT_FALSE(error.empty());
        // Only the three exported collections may exist after each failure.
        EXPECT_EQ(count("SELECT COUNT(*) FROM nodes"), 3) << c.text;
    }
    h.shell().queue_dialog_answer(std::nullopt);
    EXPECT_EQ(fails("import_collection", json::object()), "Import abgebrochen");
    h.shell().queue_dialog_answer(std::vector<std::string>{(out / "gone.json").string()});
    EXPECT_EQ(fails("import_collection", json::object()), "„gone.json“: Datei oder Verzeichnis nicht gefunden (Fehlercode 2)");

    // A member without width is read normally.
    write_file(out / "m.json", no_width.dump());
    h.shell().queue_dialog_answer(std::vector<std::string>{(out / "m.json").string()});
    EXPECT_EQ(ok("import_collection")["assets"], 6);
}

// Children of one name take free names in document order, ASCII case ignored as the catalogue
// compares; names under different parents do not meet.
TEST_F(Transfer, ImportGivesSameNamedChildrenFreeNames) {
    // Builds a collection without members, so the test deals with names alone.
    auto named = [](std::string name, json children = json::array()) {
        return json({{"name", std::move(name)}, {"assets", json::array()}, {"children", std::move(children)}});
    };
    const std::vector<std::string> given = {"Teil", "teil", " Teil ", "Teil (1)", "Teil", "", " ", "Teil"};
    // Names are trimmed, then the first free number is taken. "teil" becomes "teil (1)", so " Teil
    // " has to go on to "Teil (2)", and the given "Teil (1)" is itself taken and becomes "Teil (1)
    // (1)". Blank names become "Sammlung" and are then numbered the same way.
    const std::vector<std::string> expected = {"Teil",     "teil (1)", "Teil (2)", "Teil (1) (1)",
                                               "Teil (3)", "Sammlung", "Sammlung (1)", "Teil (4)"};
    json children = json::array();
    for (const auto& n : given) children.push_back(named(n));
    // The two X here clash with each other, but not with the X under the second Ort.
    children.push_back(named("Ort", json::array({named("X"), named("X")})));
    children.push_back(named("Ort", json::array({named("X")})));
    for (int i = 0; i < 40; ++i) children.push_back(named("Viele"));
    json m = {{"format", "de.tovi.lumarko.collection"}, {"version", 1}, {"exported_at", 0}, {"collection", named("Urlaub", children)}};
    write_file(out / "m.json", m.dump());
    h.shell().queue_dialog_answer(std::vector<std::string>{(out / "m.json").string()});
    // One top collection, the eight given names, two Ort with three X between them, and forty
    // times Viele: 54.
    EXPECT_EQ(ok("import_collection")["collections"], 1 + given.size() + 5 + 40);

    // The catalogue was empty before the import, so there is only one top-level collection.
    const auto top_id = count("SELECT id FROM nodes WHERE parent_id IS NULL");
    auto names_under = [&](std::int64_t parent) {
        std::vector<std::string> names;
        auto rows = db.query_rows("SELECT name FROM nodes WHERE parent_id=?1 ORDER BY position", sql_params(parent),
                                  [](const Row& r) { return r.text(0); });
        EXPECT_TRUE(rows.has_value());
        if (rows) names = *rows;
        return names;
    };
    std::vector<std::string> want = expected;
    want.insert(want.end(), {"Ort", "Ort (1)", "Viele"});
    // The first Viele keeps its name, so forty children end at "Viele (39)".
    for (int i = 1; i < 40; ++i) want.push_back(fmt::format("Viele ({})", i));
    EXPECT_EQ(names_under(top_id), want);
    EXPECT_EQ(names_under(count("SELECT id FROM nodes WHERE name='Ort'")), (std::vector<std::string>{"X", "X (1)"}));
    EXPECT_EQ(names_under(count("SELECT id FROM nodes WHERE name='Ort (1)'")), (std::vector<std::string>{"X"}));
}

TEST(CollectionExportHelpers, SafeNamesAndAudioCheck) {
    // Control characters become "_" before the trimming: " \t " turns into " _ " and then "_",
    // while pure white space leaves nothing and gives "Sammlung". Wide and no-break spaces are
    // trimmed too, and U+0085 counts as a control character.
    for (auto [in, want] : std::vector<std::pair<std::string, std::string>>{
             {"A/B: C?", "A_B_ C_"}, {"\"*<>|\\", "______"}, {" \u2003 ", "Sammlung"}, {" \t ", "_"}, {"Tab\tEnd", "Tab_End"},
             {"\u3000Köln\u00a0", "Köln"}, {"x\u0085y", "x_y"}})
        EXPECT_EQ(export_file_name(in), want) << in;

    auto member = [](std::string filename) {
        ExportedCollectionAsset a;
        a.filename = std::move(filename);
        return a;
    };
    ExportedCollectionNode tree;
    tree.children.resize(1);
    auto check = check_collection_all_audio(tree);
    // A tree without members has to report that it has none, so an empty collection is not taken
    // for a playlist.
    EXPECT_FALSE(check.has_assets);
    // The members sit only in the child, so the check has to go down the tree. The extension is
    // compared without regard to case.
    tree.children[0].assets = {member("a.MP3"), member("b.flac")};
    check = check_collection_all_audio(tree);
    EXPECT_TRUE(check.has_assets && check.all_audio);
    // One member that is not audio is enough to spoil the result, even with audio in the child.
    // ".mp3" is a name that starts with a dot and has no extension, so it does not count as audio.
    for (const char* odd : {"c.jpg", "noext", ".mp3"}) {
        tree.assets = {member(odd)};
        EXPECT_FALSE(check_collection_all_audio(tree).all_audio) << odd;
    }
}
