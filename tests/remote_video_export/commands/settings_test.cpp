// The file-server settings: the two commands, the file form, the older form, and every rule
// with its text, the file staying as it was when a save is refused.
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/json/json.h"
#include "remote_video_export/remote_video_export.h"
#include "support/harness.h"
#include "support/temp_dir.h"

namespace lumarko {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::TempFolder;

// Read in binary mode, so that the comparisons of a file before and after a command hold to the
// byte.
std::string settings_read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_text(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// A valid entry that leaves out the port and the analysis members, so tests can see the defaults
// filled in. The remote root is the same for each entry; id and local root are what tell two
// servers apart.
json server_json(const std::string& id, const std::string& local, bool enabled = true) {
    return {{"id", id},
            {"name", "NAS"},
            {"enabled", enabled},
            {"host", "nas.local"},
            {"user", "anna"},
            {"ffmpeg", ""},
            {"ffprobe", ""},
            {"mappings", json::array({{{"localRoot", local}, {"remoteRoot", "/srv/medien"}}})}};
}

// Goes through the JSON reader, so the struct gets the same defaults as an entry read from a file.
// A refused entry throws from value().
remote::Server server(const std::string& id, const std::string& local, bool enabled = true) {
    return from_json_value<remote::Server>(server_json(id, local, enabled)).value();
}

// The data folder is moved into a temporary one before each test, so the commands find no file
// unless the test writes it. The folder is declared before the harness and thus outlives it.
class SettingsCommands : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
        // A save does not create its folder: store_server_settings fails when the parent is
        // missing, so it has to exist before the first command.
        fs::create_directories(home.path() / "data" / "de.tovi.lumarko");
    }
    fs::path file() const { return home.path() / "data" / "de.tovi.lumarko" / "remote-video-export.json"; }

    TempFolder home;
    testing::Harness h;
};

TEST_F(SettingsCommands, FreshHomeHasNoServersAndASaveWritesThePrettyForm) {
    auto fresh = h.call("remote_video_settings");
    ASSERT_TRUE(fresh.ok) << fresh.text;
    // A missing file is no error; it reads as the empty document of version 2.
    EXPECT_EQ(fresh.text, R"({"version":2,"servers":[]})");

    json s = server_json("nas", "/m/Medien");
    // This member is accepted on input but not written back, as the search in the saved text
    // shows.
    s["analysisAutoImport"] = false;
    auto saved = h.call("save_remote_video_settings", {{"settings", {{"version", 2}, {"servers", {s}}}}});
    ASSERT_TRUE(saved.ok) << saved.text;
    EXPECT_EQ(saved.text, "null");

    const std::string text = settings_read_text(file());
    // The members stand in a fixed order with id first, not sorted by name, and with an indent of
    // two blanks. Comparing text and not parsed JSON is what pins this.
    EXPECT_TRUE(text.starts_with("{\n  \"version\": 2,\n  \"servers\": [\n    {\n      \"id\": \"nas\",\n")) << text;
    EXPECT_NE(text.find("\n      \"port\": 22,\n"), std::string::npos);
    EXPECT_EQ(text.back(), '}');
    EXPECT_EQ(text.find("analysisAutoImport"), std::string::npos);
    // The entry above gave no port, catalogue or analysis root, yet the file has them: the twelve
    // members are written whether given or not.
    EXPECT_EQ(json::parse(text)["servers"][0].size(), 12u);

    auto again = h.call("remote_video_settings");
    ASSERT_TRUE(again.ok) << again.text;
    EXPECT_EQ(json::parse(again.text), json::parse(text));
    // None of the values contains a blank, so a single one would mean that the command answers in
    // the indented form of the file.
    EXPECT_EQ(again.text.find(' '), std::string::npos);
}

TEST_F(SettingsCommands, RefusedSavesLeaveTheFileByteForByte) {
    // A good save comes first, so there is content that a refused one could damage.
    ASSERT_TRUE(h.call("save_remote_video_settings", {{"settings", {{"version", 2}, {"servers", {server_json("a", "/m/A")}}}}}).ok);
    const std::string before = settings_read_text(file());

    // Starts from a valid entry and breaks one thing, so each expected text belongs to exactly one
    // rule.
    auto with = [](auto change) {
        json s = server_json("nas", "/m/Medien");
        change(s);
        return json{{"version", 2}, {"servers", {s}}};
    };
    // The id must be unique even when the second server is disabled. Local roots are compared
    // after normalising, so /m//Medien/ is the same folder as /m/Medien.
    const std::pair<json, std::string> refused[] = {
        {with([](json& s) { s["host"] = "nas@x"; }), "NAS: Ungültige SSH-Adresse für Videoexport"},
        {with([](json& s) { s["port"] = 0; }), "NAS: SSH-Port muss zwischen 1 und 65535 liegen"},
        {with([](json& s) { s["mappings"][0]["localRoot"] = "Medien"; }),
         "NAS: Eingebundener Ordner benötigt einen absoluten Pfad ohne .."},
        {{{"version", 2}, {"servers", {server_json("x", "/m/A"), server_json("x", "/m/B", false)}}},
         "Doppelte Serverkennung"},
        {{{"version", 2}, {"servers", {server_json("x", "/m/Medien"), server_json("y", "/m//Medien/")}}},
         "Ein eingebundener Ordner darf nur einmal als aktive Zuordnung vorkommen"},
    };
    for (const auto& [settings, text] : refused) {
        auto r = h.call("save_remote_video_settings", {{"settings", settings}});
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.reply, text);
    }
    // This one fails earlier than the others, while the argument is read, so the message comes
    // from the reader and only part of it is compared.
    auto bad_arg = h.call("save_remote_video_settings", {{"settings", {{"version", 2}}}});
    EXPECT_FALSE(bad_arg.ok);
    EXPECT_NE(bad_arg.reply.get<std::string>().find("missing field `servers`"), std::string::npos) << bad_arg.text;
    EXPECT_EQ(settings_read_text(file()), before);
    // A refused save must also leave no temporary file beside the settings.
    for (const auto& entry : fs::directory_iterator(file().parent_path()))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".tmp")) << entry.path();
}

TEST_F(SettingsCommands, LoadErrorsAndTheOlderForm) {
    write_text(file(), R"({"version":2,"servers":[],"comment":"x"})");
    auto extra = h.call("remote_video_settings");
    EXPECT_FALSE(extra.ok);
    // Unknown members are refused and not dropped. The column is left open, so the text ends
    // before its number.
    EXPECT_TRUE(extra.reply.get<std::string>().starts_with(
        "unknown field `comment`, expected `version` or `servers` at line 1 column "))
        << extra.text;
    EXPECT_EQ(settings_read_text(file()), R"({"version":2,"servers":[],"comment":"x"})");

    // The older form is one server without id, name, port or a list of mappings.
    const std::string legacy =
        R"({"enabled":true,"host":"nas","user":"anna","localRoot":"/m/Medien","remoteRoot":"/srv/medien","ffmpeg":"","ffprobe":""})";
    write_text(file(), legacy);
    auto old = h.call("remote_video_settings");
    ASSERT_TRUE(old.ok) << old.text;
    // On reading, the id becomes legacy, the host doubles as the name, the port becomes 22, the
    // two roots become the only mapping, and the analysis members are off or empty.
    EXPECT_EQ(old.text,
              R"({"version":2,"servers":[{"id":"legacy","name":"nas","enabled":true,"host":"nas","port":22,"user":"anna",)"
              R"("ffmpeg":"","ffprobe":"","mappings":[{"localRoot":"/m/Medien","remoteRoot":"/srv/medien"}],)"
              R"("analysisEnabled":false,"catalogueEnabled":false,"analysisRoot":""}]})");
    EXPECT_EQ(settings_read_text(file()), legacy);  // converted on reading only

    write_text(file(), R"({"enabled":true,"host":"","user":"anna","localRoot":"/m","remoteRoot":"/s","ffmpeg":"","ffprobe":""})");
    // The name is taken from the host, so an empty host gives an empty name, and the name rule
    // speaks before the address rule can.
    EXPECT_EQ(load_server_settings(file()).error(), "Bitte einen Namen für den Dateiserver eingeben");
}

TEST(ServerSettingsFile, SizeLimitAndVersionRules) {
    TempFolder dir;
    const fs::path file = dir / "remote-video-export.json";
    // Blanks after the document are valid JSON, so the size can be set to the byte without
    // changing the content. The size must be at least the 26 characters of the document itself.
    auto padded = [](std::size_t size) {
        std::string text = R"({"version":2,"servers":[]})";
        return text + std::string(size - text.size(), ' ');
    };
    write_text(file, padded(remote::kSettingsDocumentLimit));
    // The limit itself still loads; one byte more is refused by size before the content matters.
    EXPECT_TRUE(load_server_settings(file));
    write_text(file, padded(remote::kSettingsDocumentLimit + 1));
    EXPECT_EQ(load_server_settings(file).error(), "Dateiserver-Einstellungen sind zu groß");
    // Blanks may follow the document, other characters may not.
    write_text(file, "{\"version\":2,\"servers\":[]} x");
    EXPECT_NE(load_server_settings(file).error().find("line 1 column"), std::string::npos);

    auto refused = [](const remote::Settings& s) {
        auto r = validate_server_settings(s);
        return r ? std::string("OK") : r.error();
    };
    remote::Settings many{2, {}};
    // Ids and local roots differ for each server, so only the number of entries can cause a
    // refusal: 64 pass and the 65th fails.
    for (int i = 0; i < 64; ++i) many.servers.push_back(server("s" + std::to_string(i), "/m/" + std::to_string(i)));
    EXPECT_EQ(refused(many), "OK");
    many.servers.push_back(server("s64", "/m/64"));
    EXPECT_EQ(refused(many), "Ungültige Dateiserver-Einstellungen");
    // Only version 2 is valid, so both neighbours are tried.
    EXPECT_EQ(refused(remote::Settings{3, {}}), "Ungültige Dateiserver-Einstellungen");
    EXPECT_EQ(refused(remote::Settings{1, {}}), "Ungültige Dateiserver-Einstellungen");
    // Roots of disabled servers and roots that differ in case are no second active mapping.
    EXPECT_EQ(refused({2, {server("a", "/m/Medien"), server("b", "/m/Medien", false), server("c", "/m/medien")}}), "OK");

    // A save of nothing but the empty document, and a save into a folder that does not exist.
    ASSERT_TRUE(store_server_settings(remote::Settings{}, file));
    // The default settings already carry version 2, and the written file ends at the brace without
    // a newline.
    EXPECT_EQ(settings_read_text(file), "{\n  \"version\": 2,\n  \"servers\": []\n}");
    auto missing = store_server_settings(remote::Settings{}, dir / "fehlt" / "remote-video-export.json");
    ASSERT_FALSE(missing);
    // The text is the German one for error code 2, a file or folder that does not exist, so a save
    // reports the missing folder and does not make it.
    EXPECT_EQ(missing.error(), "Datei oder Verzeichnis nicht gefunden (Fehlercode 2)");
    // A bare file name has no parent folder, which is a different error from a parent that is
    // missing on the disk.
    EXPECT_EQ(store_server_settings(remote::Settings{}, "remote-video-export.json").error(), "App-Datenordner fehlt");
}

TEST(ServerSettingsRules, EntryAndConnectionRulesInOrder) {
    // Each case gets a new valid entry, so changes cannot add up from one case to the next.
    auto verdict = [](auto change) {
        remote::Server s = server("s1", "/m/Medien");
        change(s);
        auto r = validate_server_entry(s);
        return r ? std::string("OK") : r.error();
    };
    // Texts about address, port and paths begin with the server's name. Those about the analysis
    // folder, a missing name and the number of mappings do not.
    const std::string address = "NAS: Ungültige SSH-Adresse für Videoexport";
    const std::string paths = "NAS: Serverpfade müssen absolute Pfade ohne .. sein";
    const std::string local = "NAS: Eingebundener Ordner benötigt einen absoluten Pfad ohne ..";
    // A host starting with a dash is refused because ssh would read it as an option. IPv6 is
    // written without brackets. Two dots count only as a whole path component, so /srv/..medien
    // passes. The explicit length 6 keeps the zero byte in the string; a plain literal would end
    // there. A no-break space counts as blank in a name. The 128 equal mappings pass because
    // repeated roots are a matter for validate_server_settings.
    const std::pair<std::function<void(remote::Server&)>, std::string> cases[] = {
        {[](auto&) {}, "OK"},
        {[](auto& s) { s.host = "fe80::1"; }, "OK"},
        {[](auto& s) { s.host = "nas_2"; }, "OK"},
        {[](auto& s) { s.host = "-oProxyCommand=x"; }, address},
        {[](auto& s) { s.host = "nas local"; }, address},
        {[](auto& s) { s.host = "[::1]"; }, address},
        {[](auto& s) { s.user = ""; }, address},
        {[](auto& s) { s.user = "a:b"; }, address},
        {[](auto& s) { s.user = "anna.b-c_d"; }, "OK"},
        {[](auto& s) { s.port = 0; }, "NAS: SSH-Port muss zwischen 1 und 65535 liegen"},
        {[](auto& s) { s.mappings[0].localRoot = "/m/../etc"; }, local},
        {[](auto& s) { s.mappings[0].localRoot = ""; }, local},
        {[](auto& s) { s.mappings[0].localRoot = "/m/\xff"; }, "NAS: Ungültiger Serverpfad"},
        {[](auto& s) { s.mappings[0].localRoot = std::string("/m/a\0b", 6); }, "NAS: Ungültiger Serverpfad"},
        {[](auto& s) { s.mappings[0].remoteRoot = ""; }, paths},
        {[](auto& s) { s.mappings[0].remoteRoot = "srv/medien"; }, paths},
        {[](auto& s) { s.mappings[0].remoteRoot = "/srv/../medien"; }, paths},
        {[](auto& s) { s.mappings[0].remoteRoot = "/srv/..medien"; }, "OK"},
        {[](auto& s) { s.mappings[0].remoteRoot = "/srv/\xff"; }, "NAS: Ungültiger Serverpfad"},
        {[](auto& s) { s.ffmpeg = "bin/ffmpeg"; }, paths},
        {[](auto& s) { s.ffprobe = "/opt/ffprobe"; }, "OK"},
        {[](auto& s) { s.analysisRoot = "~/analysen"; }, "Analyseordner muss ein absoluter Serverpfad ohne .. sein"},
        {[](auto& s) { s.analysisRoot = "/home/u/analysen"; }, "OK"},
        {[](auto& s) { s.name = " \u00a0"; }, "Bitte einen Namen für den Dateiserver eingeben"},
        {[](auto& s) { s.id = ""; }, "Bitte einen Namen für den Dateiserver eingeben"},
        {[](auto& s) { s.mappings.clear(); }, "Mindestens eine, höchstens 128 Laufwerkszuordnungen je Server angeben"},
        {[](auto& s) { s.mappings.resize(128, s.mappings[0]); }, "OK"},
        {[](auto& s) { s.mappings.resize(129, s.mappings[0]); },
         "Mindestens eine, höchstens 128 Laufwerkszuordnungen je Server angeben"},
        // The analysis folder is checked before the name, the name before the mappings.
        {[](auto& s) { s.analysisRoot = "x"; s.name = ""; }, "Analyseordner muss ein absoluter Serverpfad ohne .. sein"},
        {[](auto& s) { s.name = " "; s.host = "@"; }, "Bitte einen Namen für den Dateiserver eingeben"},
        {[](auto& s) { s.host = "@"; s.port = 0; }, address},
    };
    for (const auto& [change, expected] : cases) EXPECT_EQ(verdict(change), expected);

    remote::Server named = server("s1", "/m/Medien");
    named.name = " NAS ";
    named.port = 0;
    // The name is trimmed only to test whether it is blank; the message repeats it as entered,
    // with its outer blanks.
    EXPECT_EQ(validate_server_entry(named).error(), " NAS : SSH-Port muss zwischen 1 und 65535 liegen");
}

}  // namespace
}  // namespace lumarko
