// Choosing the server of a local file, its server path, and the way back from a server file to
// the local one.
#include <filesystem>
#include <fstream>
#include <string>
#include <utime.h>

#include <gtest/gtest.h>

#include "remote_video_export/remote_video_export.h"
#include "support/temp_dir.h"

namespace lumarko {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
using namespace std::string_literals;

// Tests the translation between local and server paths by comparing each answer with an expected
// text or an empty result. The lookup tests write servers to a settings file, ask for the server
// of a path and let verdict flatten the answer to one string. Other tests hand a Config or Server
// straight to the mapping functions, without a settings file. The way back is tested with real
// files in a temporary folder, because there size and modification time decide as well as the
// name.
remote::Server make_server(std::string id, std::vector<remote::Mapping> mappings, bool enabled = true) {
    remote::Server s;
    s.id = id;
    s.name = id;
    s.enabled = enabled;
    s.host = "nas.local";
    s.user = "anna";
    s.mappings = std::move(mappings);
    return s;
}

// Keeps three results apart: the outer expected holds an error, the inner optional is empty when
// no mapping fits, and a hit gives the chosen remote root, a space and the server path. One
// comparison thus checks both which mapping won and what it produced.
std::string verdict(const std::expected<std::optional<ServerMatch>, std::string>& r) {
    if (!r) return "error:" + r.error();
    if (!*r) return "none";
    return (*r)->config.remoteRoot.string() + " " + (*r)->server_path;
}

TEST(FindVideoServer, MostExactEnabledMappingWins) {
    TempFolder dir;
    const fs::path file = dir / "remote-video-export.json";
    auto a = make_server("A", {{"/m/Medien", "/srv/medien"}});
    auto b = make_server("B", {{"/m/Medien/Video", "/mnt/video"}});
    ASSERT_TRUE(store_server_settings({2, {a, b}}, file));
    // Roots match by whole, case-sensitive components, so Medien2 and medien miss. Doubled slashes
    // and "." disappear, while ".." and the byte 0xff, which is not valid UTF-8, give an error
    // instead of "none". The root itself maps to the server root with a trailing slash.
    const std::pair<std::string, std::string> cases[] = {
        {"/m/Medien/Video/a.mp4", "/mnt/video /mnt/video/a.mp4"},
        {"/m/Medien/Foto/b.jpg", "/srv/medien /srv/medien/Foto/b.jpg"},
        {"/m//Medien/./Foto//b.jpg", "/srv/medien /srv/medien/Foto/b.jpg"},
        {"/m/Medien", "/srv/medien /srv/medien/"},
        {"/m/Medien2/a.mp4", "none"},
        {"/m/medien/a.mp4", "none"},
        {"/m/Medien/../x.mp4", "error:Ungültiger relativer Serverpfad"},
        {"/m/Medien/Interview 10:30 \\ a.mp4", "/srv/medien /srv/medien/Interview 10:30 \\ a.mp4"},
        {"/m/Medien/\xff.mp4", "error:Ungültiger relativer Serverpfad"},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(verdict(find_video_server_for_path(file, path)), expected) << path;

    // With B switched off, the same video falls back to A's shorter root instead of finding no
    // server.
    b.enabled = false;
    ASSERT_TRUE(store_server_settings({2, {a, b}}, file));
    EXPECT_EQ(verdict(find_video_server_for_path(file, "/m/Medien/Video/a.mp4")), "/srv/medien /srv/medien/Video/a.mp4");

    // The temporary stream closes at the end of the statement, so the broken JSON is on disk
    // before the lookup reads it. Unreadable settings are an error; a settings file that does not
    // exist counts as having no servers.
    std::ofstream(file) << "{";
    EXPECT_TRUE(verdict(find_video_server_for_path(file, "/m/Medien/a.mp4")).starts_with("error:")) ;
    EXPECT_EQ(verdict(find_video_server_for_path(dir / "fehlt.json", "/m/Medien/a.mp4")), "none");
}

TEST(ResolveServerPath, RootsAndTrailingSlashes) {
    // The surplus slashes at the end of both roots are dropped here, so "/srv/medien//" and
    // "Urlaub/a.mp4" are joined by a single slash.
    remote::Config c{true, "nas", 22, "anna", "/m/Medien/", "/srv/medien//", "", ""};
    EXPECT_EQ(resolve_server_path(c, "/m/Medien/Urlaub/a.mp4").value(), "/srv/medien/Urlaub/a.mp4");
    EXPECT_EQ(resolve_server_path(c, "/m/Medien/").value(), "/srv/medien/");
    EXPECT_EQ(resolve_server_path(c, "/m/Andere/a.mp4").error(), "Datei liegt außerhalb des eingerichteten Serverlaufwerks");
    c.remoteRoot = "/";
    EXPECT_EQ(resolve_server_path(c, "/m/Medien/Urlaub/a.mp4").value(), "/Urlaub/a.mp4");
    // The explicit length 6 keeps the NUL and the x behind it; without it the text would end at
    // the NUL and be the valid root "/srv".
    c.remoteRoot = std::string("/srv\0x", 6);
    EXPECT_EQ(resolve_server_path(c, "/m/Medien/a.mp4").error(), "Ungültiger Serverpfad");
}

TEST(MapToServerPath, LongestMappingOfAnyServerKeepsTheRestAsWritten) {
    // The server is disabled on purpose: this mapping ignores the enabled flag, unlike the lookup
    // through the settings file.
    auto s = make_server("A", {{"/m/Medien", "/srv/medien//"}, {"/m/Medien/Video", "/mnt/video"}, {"/m/Medien", "/srv/spaeter"}},
                         false);
    EXPECT_EQ(map_to_server_path(s, "/m/Medien/Video/x/a.mp4"), "/mnt/video/x/a.mp4");
    // On equal lengths the later mapping wins; the remote root's own slashes stay.
    EXPECT_EQ(map_to_server_path(s, "/m/Medien/Urlaub//a.mp4"), "/srv/spaeter/Urlaub//a.mp4");
    EXPECT_EQ(map_to_server_path(s, "/m/Medien"), "/srv/spaeter/");
    EXPECT_EQ(map_to_server_path(s, "/m/Medien2/a.mp4"), std::nullopt);
    // With one mapping left, its own double slash shows in the result. A slash is added only where
    // the root has none, as with "/mnt/video" above.
    s.mappings = {{"/m/Medien", "/srv/medien//"}};
    EXPECT_EQ(map_to_server_path(s, "/m/Medien/Urlaub/a.mp4"), "/srv/medien//Urlaub/a.mp4");
    EXPECT_EQ(map_to_server_path(s, "/m/Medien/a\\b.mp4"), "/srv/medien//a\\b.mp4");
    // An invalid byte becomes the UTF-8 replacement character, EF BF BD, instead of an error.
    EXPECT_EQ(map_to_server_path(s, "/m/Medien/\xff.mp4"), "/srv/medien//\xEF\xBF\xBD.mp4");
}

TEST(LocalPathForServerSource, MatchesNameSizeAndSecond) {
    TempFolder dir;
    const fs::path media = dir / "Medien";
    const fs::path video = dir / "Video";
    fs::create_directories(media / "Interview");
    fs::create_directories(video);
    // The stream is a temporary, so the data is written and the file closed before utime sets the
    // time; a later write would change the time again.
    auto make = [](const fs::path& p, const std::string& bytes, time_t mtime) {
        std::ofstream(p, std::ios::binary) << bytes;
        utimbuf t{mtime, mtime};
        ::utime(p.c_str(), &t);
    };
    make(media / "Interview" / "Interview 10:30.mp4", "12345", 1'700'000'000);
    make(media / "a\\b.mp4", "123", 1'700'000'000);
    make(video / "clip.mp4", "1234567", 1'700'000'100);
    // This copy has the name, size and time of the clip in the Video folder. Both fit
    // "/srv/media/video/clip.mp4", so only the order in which the roots are tried can decide
    // between them.
    fs::create_directories(media / "video");
    make(media / "video" / "clip.mp4", "1234567", 1'700'000'100);

    auto s = make_server("A", {{media, "/srv/media/"}, {video, "/srv/media/video"}});
    auto local = [&](std::string source, std::uint64_t size, std::uint64_t sec, std::string requested = "") {
        worker::Identity id{std::move(source), size, sec * 1'000'000'000ull, sec, ""};
        auto r = local_path_for_server_source(s, id, requested);
        return r ? r->string() : std::string("none");
    };
    const std::string m = media.string(), v = video.string();
    EXPECT_EQ(local("/srv/media/Interview/Interview 10:30.mp4", 5, 1'700'000'000), m + "/Interview/Interview 10:30.mp4");
    EXPECT_EQ(local("/srv/media/a\\b.mp4", 3, 1'700'000'000), m + "/a\\b.mp4");
    // The longer server root is tried first.
    EXPECT_EQ(local("/srv/media/video/clip.mp4", 7, 1'700'000'100), v + "/clip.mp4");
    // One second or one byte of difference is enough to reject a file whose name fits.
    EXPECT_EQ(local("/srv/media/Interview/Interview 10:30.mp4", 5, 1'700'000'001), "none");
    EXPECT_EQ(local("/srv/media/Interview/Interview 10:30.mp4", 6, 1'700'000'000), "none");
    // Size and time are those of the real a\b.mp4, so these are refused for their text. The first
    // would even reach that file if ".." were followed, and the fourth shares the root's letters
    // but lacks the slash after them.
    for (const char* bad : {"/srv/media/../Medien/a\\b.mp4", "/srv/media/./a\\b.mp4", "/srv/media//a\\b.mp4",
                            "/srv/mediaa\\b.mp4", "/srv/media/"})
        EXPECT_EQ(local(bad, 3, 1'700'000'000), "none") << bad;
    // The s suffix keeps the text after the NUL. Cut at the NUL, the path would name an existing
    // file and match.
    EXPECT_EQ(local("/srv/media/a\\b.mp4\0.txt"s, 3, 1'700'000'000), "none");

    // The server resolved a link in its root: the requested path still finds the file.
    EXPECT_EQ(local("/volume1/echt/Interview/Interview 10:30.mp4", 5, 1'700'000'000,
                    "/srv/media/Interview/Interview 10:30.mp4"),
              m + "/Interview/Interview 10:30.mp4");
    s.mappings = {{media, "/"}};
    EXPECT_EQ(local("/a\\b.mp4", 3, 1'700'000'000), m + "/a\\b.mp4");
}

TEST(SplitServerPathComponents, TextsOfEveryKind) {
    using V = std::vector<std::string>;
    EXPECT_EQ(split_server_path_components("").value(), V{});
    EXPECT_EQ(split_server_path_components("a.mp4").value(), V{"a.mp4"});
    // A leading "." stays and later ones are dropped, while ".." is kept wherever it stands, so a
    // caller can still see and refuse it.
    EXPECT_EQ(split_server_path_components("./a/../b//c/.").value(), (V{".", "a", "..", "b", "c"}));
    EXPECT_EQ(split_server_path_components("/m/a").value(), (V{"/", "m", "a"}));
    // The byte 0xc3 opens a two-byte UTF-8 character whose second byte is absent here.
    EXPECT_EQ(split_server_path_components("a/\xc3").error(), "Ungültiger relativer Serverpfad");
}

}  // namespace
}  // namespace lumarko
