// File-server settings (strict records, defaults, the older form) and "media-tools.json".
#include "base/records/server_settings_records.h"
#include "support/record_check.h"

namespace lumarko {
namespace {

using namespace lumarko::testing;

// Leaves out port and the analysis and catalogue switches, so reading it shows their defaults. The
// text must end with the closing brace, because a later test cuts that character off to append
// members.
const std::string kServer =
    R"({"id":"s1","name":"NAS","enabled":true,"host":"nas.local","user":"anna","ffmpeg":"","ffprobe":"/usr/bin/ffprobe",)"
    R"("mappings":[{"localRoot":"/home/anna/Musik","remoteRoot":"/srv/musik"}]})";

remote::Server must_read_server() { return must_read<remote::Server>(kServer); }

// The reader knows thirteen members but the writer emits twelve: analysisAutoImport is left out of
// both the file and the reply. A value of false is therefore lost on writing, and reading the
// reply gives the default true again.
TEST(ServerSettingsRecords, ServerWritesTwelveKeysAndReadsItsDefaults) {
    auto server = must_read<remote::Server>(kServer);
    EXPECT_EQ(server.port, 22);
    EXPECT_TRUE(server.analysisAutoImport);
    EXPECT_EQ(server.analysisRoot, "");
    server.analysisAutoImport = false;
    remote::Settings settings{2, {server}};
    auto file = to_pretty_json(settings).value();
    auto reply = compact(settings);
    EXPECT_EQ(file.find("analysisAutoImport"), std::string::npos);
    // Both texts are parsed before comparing, so their different whitespace does not matter.
    EXPECT_EQ(nlohmann::json::parse(file), nlohmann::json::parse(reply));
    EXPECT_EQ(nlohmann::json::parse(reply)["servers"][0].size(), 12u);
    EXPECT_TRUE(must_read<remote::Settings>(reply).servers.at(0).analysisAutoImport);
    EXPECT_EQ(compact(remote::Settings{2, {}}), R"({"version":2,"servers":[]})");
    EXPECT_EQ(compact(remote::ServerCheckResult{"nas", "ffmpeg", "/usr/bin/ffprobe", {"OK"}, std::nullopt}),
              R"({"hostname":"nas","ffmpeg":"ffmpeg","ffprobe":"/usr/bin/ffprobe","mappings":["OK"],"analysis":null})");
}

TEST(ServerSettingsRecords, StrictRecordsRefuseUnknownKeysAndNulls) {
    // Drops the closing brace of the sample, appends one member and closes the object again, so
    // each case differs from a valid server in just that member.
    auto with = [](const std::string& extra) { return kServer.substr(0, kServer.size() - 1) + "," + extra + "}"; };
    // Unlike the service answers, a server refuses unknown keys, and null does not stand for a
    // default: port may be absent but not null. 65536 is one above the u16 range, while 0 fits and
    // is read. Arrays need nine elements up to the mappings; the last four positions have
    // defaults.
    const std::pair<std::string, std::string> servers[] = {
        {with(R"("foo":1)"), "unknown field `foo`, expected one of `id`, `name`, `enabled`, `host`, `port`, `user`, `ffmpeg`, "
                             "`ffprobe`, `mappings`, `analysisEnabled`, `catalogueEnabled`, `analysisRoot`, `analysisAutoImport`"},
        {with(R"("port":null)"), "invalid type: null, expected u16"},
        {with(R"("port":65536)"), "invalid value: integer `65536`, expected u16"},
        {with(R"("port":0)"), "read"},
        {with(R"("analysisRoot":null)"), "invalid type: null, expected a string"},
        {with(R"("catalogueEnabled":"ja")"), "invalid type: string \"ja\", expected a boolean"},
        {R"(["s1","NAS",true,"nas",22,"anna","","",[]])", "read"},
        {R"(["s1","NAS",true,"nas",22,"anna","",""])", "invalid length 8, expected struct Server with 13 elements"},
        {R"(["s1","NAS",true,"nas",22,"anna","","",[],false,false,"",true,1])", "invalid length 14, expected fewer elements in array"},
    };
    for (const auto& [input, result] : servers) EXPECT_EQ(value_read<remote::Server>(input), result) << input;
    // With just two known keys the message joins them by "or" instead of listing them after "one
    // of".
    EXPECT_EQ(value_read<remote::Mapping>(R"({"localRoot":"/a","remoteRoot":"/b","x":1})"),
              "unknown field `x`, expected `localRoot` or `remoteRoot`");
    EXPECT_EQ(value_read<remote::Settings>(R"({"version":2,"servers":[],"extra":true})"),
              "unknown field `extra`, expected `version` or `servers`");
    EXPECT_EQ(value_read<remote::Settings>(R"({"version":-1,"servers":[]})"), "invalid value: integer `-1`, expected u32");
    EXPECT_EQ(value_read<remote::Config>(R"([true,"h"])"), "invalid length 2, expected struct Config with 8 elements");
}

TEST(ServerSettingsRecords, OlderDocumentBecomesOneLegacyServer) {
    // Without a version and a server list, the text is read as a single connection. Its host also
    // becomes the name, its two roots become one mapping, and the id is fixed to "legacy". The
    // missing port becomes 22 and the result has version 2.
    auto settings = remote::settings_from_text(
        R"({"enabled":true,"host":"nas","user":"anna","localRoot":"/home/anna/Musik","remoteRoot":"/srv/m","ffmpeg":"","ffprobe":""})");
    ASSERT_TRUE(settings) << settings.error();
    ASSERT_EQ(settings->servers.size(), 1u);
    const auto& s = settings->servers[0];
    EXPECT_EQ(settings->version, 2u);
    EXPECT_EQ(s.id, "legacy");
    EXPECT_EQ(s.name, "nas");
    EXPECT_EQ(s.port, 22);
    EXPECT_TRUE(s.enabled);
    EXPECT_FALSE(s.analysisEnabled);
    EXPECT_TRUE(s.analysisAutoImport);
    EXPECT_EQ(s.mappings, (std::vector<remote::Mapping>{{"/home/anna/Musik", "/srv/m"}}));
    // An array is read in the older form even if it would fit the current one. The older form
    // starts with the enabled flag, so the 2 at column 2 fails as a boolean.
    auto array = remote::settings_from_text(R"([2,[]])");
    ASSERT_FALSE(array);
    EXPECT_EQ(array.error(), "invalid type: integer `2`, expected a boolean at line 1 column 2");
    // An object with version and servers goes to the current reader, and the server keeps its own
    // id instead of "legacy".
    auto current = remote::settings_from_text("{\"version\":2,\"servers\":[" + kServer + "]}");
    ASSERT_TRUE(current) << current.error();
    EXPECT_EQ(current->servers.at(0).id, "s1");
}

TEST(ServerSettingsRecords, MediaToolsConfigurationIgnoresOtherKeysButNotDuplicates) {
    EXPECT_EQ(must_read<media_tools::Configuration>(R"({"directory":"/opt/ffmpeg/bin","x":1})").directory, "/opt/ffmpeg/bin");
    // Column 29 is the end of the second key: the first key and its value with the comma reach
    // column 18, and the name with its quotes takes eleven more.
    EXPECT_EQ(text_read<media_tools::Configuration>(R"({"directory":"/a","directory":"/b"})"), "duplicate field `directory` at line 1 column 29");
    EXPECT_EQ(value_read<media_tools::Configuration>("[]"), "invalid length 0, expected struct Configuration with 1 element");
    EXPECT_EQ(to_pretty_json(media_tools::Configuration{"/opt/ffmpeg"}).value(), "{\n  \"directory\": \"/opt/ffmpeg\"\n}");
}

TEST(ServerSettingsRecords, ServerPathsAndTheConnectionOfAMapping) {
    using remote::valid_server_path;
    EXPECT_TRUE(valid_server_path("/srv/media/"));
    // A path must start with a slash, be valid UTF-8 and contain no ".." segment. A trailing
    // slash, as above, is allowed.
    for (const char* bad : {"", "bin/ffmpeg", "/opt/../ffmpeg", "/a/..", "/a\xff", "\\srv"})
        EXPECT_FALSE(valid_server_path(bad)) << bad;
    // The length is given because a plain C string would end at the zero byte and leave "/a", so
    // the byte under test would never arrive.
    EXPECT_FALSE(valid_server_path(std::string("/a\0b", 4)));

    EXPECT_TRUE(remote::has_parent_segment("/a/../b"));
    EXPECT_TRUE(remote::has_parent_segment(".."));
    // Whole segments are compared: "..medien" and "a.." merely contain two dots and are ordinary
    // names, whereas ".." alone counts even without a slash.
    EXPECT_FALSE(remote::has_parent_segment("/srv/..medien/a.."));

    remote::Server s = must_read_server();
    // The connection joins the two levels of the settings, taking the host from the server and the
    // remote root from the chosen mapping.
    auto conn = remote::connection_for_mapping(s, s.mappings.at(0));
    EXPECT_EQ(conn.host, "nas.local");
    EXPECT_EQ(conn.remoteRoot, "/srv/musik");
}

}  // namespace
}  // namespace lumarko
