// The cut of a video span on the file server: the checks before any connection, the script's
// values, the answer's rules, and whole region exports through a real sshd whose view of the
// source folder is a link to the local one.
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "support/conversion_world.h"
#include "remote_video_export/remote_video_export.h"
#include "support/sshd_fixture.h"

namespace lumarko {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::make_with_ffmpeg;

const std::string kAdvice = " · Fertige Datei ggf. über Ordneraktualisierung einlesen.";

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// 4 s of H.264/AAC with a key frame every second.
bool make_video(const fs::path& out, const std::string& size = "320x180") {
    // At 25 pictures a second, -g 25 gives the one-second key frames. The path goes into the
    // command text without quotes, so tests with special names make a plain file first and rename
    // it.
    return make_with_ffmpeg("-f lavfi -i testsrc=d=4:s=" + size + ":r=25 -f lavfi -i sine=d=4 -c:v libx264 -preset ultrafast "
                            "-g 25 -pix_fmt yuv420p -c:a aac -shortest " + out.string());
}

// The server path is taken as given and not worked out from the two roots, so a caller must keep
// the three in step. Port and tool paths stay at their defaults.
ServerMatch match_for(const fs::path& local_root, const fs::path& remote_root, const std::string& server_path) {
    ServerMatch m;
    m.config.enabled = true;
    m.config.host = "127.0.0.1";
    m.config.user = "anna";
    m.config.localRoot = local_root;
    m.config.remoteRoot = remote_root;
    m.server_path = server_path;
    return m;
}

// Builds a well-formed answer: the marker, the probe and the picture, each on its own line, the
// last two in base64. The line end can be changed to imitate a server that sends CR LF.
std::string answer(const std::string& probe, const std::string& jpeg, const std::string& eol = "\n") {
    return "LKREMOTE1" + eol + encode_base64(probe) + eol + encode_base64(jpeg) + eol;
}

TEST(RemoteExportChecks, SpanPlacementAndFormatAreCheckedBeforeAnything) {
    const auto m = match_for("/m/lokal", "/srv/medien", "/srv/medien/v.mp4");
    const fs::path source = "/m/lokal/v.mp4";
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        fs::path output;
        double start, end;
        std::string text;
    };
    // The first four cases break the span: empty, negative start, not a number, endless. The next
    // two break the placement, by another folder and by the source itself as output. The last four
    // break the extension: none, a blank, a tilde, a letter outside ASCII. Neither path exists, so
    // these texts also show that the checks come before the source is looked at.
    for (const Case& c : {Case{"/m/lokal/v.01_B01.mp4", 1, 1, "Ungültiger Exportbereich"},
                          Case{"/m/lokal/v.01_B01.mp4", -1, 2, "Ungültiger Exportbereich"},
                          Case{"/m/lokal/v.01_B01.mp4", nan, 2, "Ungültiger Exportbereich"},
                          Case{"/m/lokal/v.01_B01.mp4", 0, INFINITY, "Ungültiger Exportbereich"},
                          Case{"/m/anders/v.01_B01.mp4", 0, 1, "Videoexport muss neben dem unveränderten Original liegen"},
                          Case{"/m/lokal/v.mp4", 0, 1, "Videoexport muss neben dem unveränderten Original liegen"},
                          Case{"/m/lokal/v", 0, 1, "Ungültiges Exportformat"},
                          Case{"/m/lokal/v.m p4", 0, 1, "Ungültiges Exportformat"},
                          Case{"/m/lokal/v.mp~", 0, 1, "Ungültiges Exportformat"},
                          Case{"/m/lokal/v.mä4", 0, 1, "Ungültiges Exportformat"}}) {
        auto values = remote_export_values(m, source, c.output, c.start, c.end, 0);
        ASSERT_FALSE(values) << c.output;
        EXPECT_EQ(values.error(), c.text) << c.output << " " << c.start << " " << c.end;
    }
    // MP4 and m2ts pass the format check; the missing source is what stops them here.
    for (const char* ok : {"/m/lokal/v.MP4", "/m/lokal/v.m2ts"}) {
        // Minus zero compares equal to zero, so it must not be refused as a negative start.
        auto values = remote_export_values(m, source, ok, -0.0, 1, 0);
        ASSERT_FALSE(values);
        EXPECT_NE(values.error(), "Ungültiges Exportformat") << ok;
        EXPECT_NE(values.error(), "Ungültiger Exportbereich") << ok;
    }
}

TEST(RemoteExportChecks, TheScriptCarriesTheQuotedValuesAndTheFixedBody) {
    testing::TempFolder dir;
    const fs::path local = dir.path() / "lokal";
    fs::create_directories(local);
    std::ofstream(local / "v.mp4") << "12345";
    // The first entry is the access time, the second the modification time. The 0.9 s fraction
    // shows that the identity expected below cuts to whole seconds: 1700000000, not 1700000001.
    const timespec t[2] = {{1700000000, 900000000}, {1700000000, 900000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (local / "v.mp4").c_str(), t, 0), 0);
    // The quote in the remote folder and in the tool path forces the script to escape its values;
    // without it, wrong quoting would go unnoticed.
    auto m = match_for(local, "/srv/it's", "/srv/it's/v.mp4");
    m.config.ffprobe = "/opt/ff'probe";
    auto values = remote_export_values(m, local / "v.mp4", local / "v.01_B01.mp4", 0.5, 2, 0);
    ASSERT_TRUE(values) << values.error();
    EXPECT_EQ(values->output, "/srv/it's/v.01_B01.mp4");
    EXPECT_EQ(values->parent, "/srv/it's");
    // The identity is the size in bytes and the modification second: the five characters written
    // above, then the time.
    EXPECT_EQ(values->expected, "5:1700000000");
    const std::string script = remote_export_script(*values);
    std::vector<std::string> lines;
    // Each step goes past the newline it found, so no empty entry follows the last line and the
    // number of lines equals the number of newlines.
    for (std::size_t at = 0; at < script.size();) {
        const auto end = script.find('\n', at);
        lines.push_back(script.substr(at, end - at));
        at = end + 1;
    }
    // The indexes below are fixed positions in the script. Adding or removing a line of the body
    // changes this count and moves the checks after it.
    ASSERT_EQ(lines.size(), 68u);
    EXPECT_TRUE(script.ends_with("printf '\\n'\n"));
    EXPECT_EQ(script.find('\r'), std::string::npos);
    // Inside single quotes the shell cannot escape a quote, so each one becomes '\'' : close, an
    // escaped quote, open again. The eight lines are the shell options and seven assignments, and
    // the body starts at index 8.
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 8),
              (std::vector<std::string>{"set -eu", "source='/srv/it'\\''s/v.mp4'", "output='/srv/it'\\''s/v.01_B01.mp4'",
                                        "parent='/srv/it'\\''s'", "ffmpeg=''", "ffprobe='/opt/ff'\\''probe'",
                                        "expected='5:1700000000'", "extension='mp4'"}));
    EXPECT_EQ(lines[8], "resolve_tool() {");
    EXPECT_EQ(lines[25], "source_identity() {");
    EXPECT_EQ(lines[31], "ffmpeg=$(resolve_tool ffmpeg \"$ffmpeg\")");
    EXPECT_EQ(lines[33], "");
    // The cut is the local one's, from just before the key frame; times count from the picture's start.
    EXPECT_EQ(lines[49], "\"$ffmpeg\" -v error -nostdin -y -seek_timestamp 1 -ss 0.499000000 -i '/srv/it'\\''s/v.mp4' "
                         "-t 1.501000000 -map 0:V:0 -map '0:a:0?' -map_metadata 0 -c copy -copypriorss 0 "
                         "-bsf:v 'noise=amount=0:drop=gte(pts*tb\\,1.500500000)' -avoid_negative_ts make_zero "
                         "\"$work/clip.$extension\"");
    EXPECT_EQ(lines[63], "printf 'LKREMOTE1\\n'");
    // Here the picture starts at 0.25 and the span at zero. The seek then goes a whole second
    // early, 0 + 0.25 - 1 = -0.75, and the length grows to match: 2.25 + 0.75 = 3.
    const auto later = remote_export_values(m, local / "v.mp4", local / "v.01_B01.mp4", -0.0, 2, 0.25);
    ASSERT_TRUE(later) << later.error();
    // The cut holds the arguments without the program name, which is why -ss is at index 6. The
    // path stands here unquoted; quoting happens only when the script is written.
    EXPECT_EQ(std::vector<std::string>(later->cut.begin() + 6, later->cut.begin() + 12),
              (std::vector<std::string>{"-ss", "-0.750000000", "-i", "/srv/it's/v.mp4", "-t", "3.000000000"}));

    // The output lies beside the source, so the placement check passes and the refusal comes from
    // the mapping, whose local root is another folder.
    auto outside = remote_export_values(match_for(dir.path() / "anders", "/srv", "/srv/v.mp4"), local / "v.mp4",
                                        local / "v.01_B01.mp4", 0, 1, 0);
    EXPECT_EQ(outside.error(), "Datei liegt außerhalb des eingerichteten Serverlaufwerks");
}

TEST(RemoteExportChecks, TheAnswerNeedsItsMarkerAProbeWithSizeAndDurationAndASmallJpeg) {
    testing::TempFolder dir;
    ASSERT_TRUE(make_with_ffmpeg("-f lavfi -i color=s=320x180 -frames:v 1 " + (dir.path() / "ok.jpg").string()));
    // The odd width of 641 needs a pixel format without halved colour planes, hence yuvj444p. It
    // gives a valid JPEG that is refused only for its size.
    ASSERT_TRUE(make_with_ffmpeg("-f lavfi -i color=s=642x10 -frames:v 1 -vf scale=641:10 -pix_fmt yuvj444p " + (dir.path() / "wide.jpg").string()));
    // A readable picture in the wrong format: the preview must be a JPEG, not just something that
    // decodes.
    ASSERT_TRUE(make_with_ffmpeg("-f lavfi -i color=s=32x32 -frames:v 1 " + (dir.path() / "p.png").string()));
    const std::string jpeg = read_text(dir.path() / "ok.jpg");
    const std::string probe =
        R"({"streams":[{"codec_name":"h264","width":320,"height":180}],"format":{"format_name":"mov","duration":"1.000000"}})";

    // Carriage returns at the line ends and text after the third line are tolerated; only the
    // three lines are read.
    auto ok = read_remote_export_answer(answer(probe, jpeg, "\r\n") + "more\n");
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->preview_jpeg, jpeg);
    // Compared as parsed values, so the spacing of the returned text does not matter.
    EXPECT_EQ(json::parse(ok->probe_json), json::parse(probe));

    const std::string no_duration = R"({"streams":[{"width":320,"height":180}],"format":{"format_name":"mov"}})";
    struct Case {
        std::string text, error;
    };
    // The marker must be the very first line with nothing before it, not even a blank, so a
    // greeting printed by a login shell spoils the answer. With the marker in place, the probe and
    // the picture each have an error text of their own.
    for (const Case& c : {Case{"x\n" + answer(probe, jpeg), "Ungültige Antwort vom Video-Dateiserver"},
                          Case{"", "Ungültige Antwort vom Video-Dateiserver"},
                          Case{" LKREMOTE1\n", "Ungültige Antwort vom Video-Dateiserver"},
                          Case{answer(no_duration, jpeg), "Serverausgabe enthält keine gültigen Videometadaten"},
                          Case{answer(probe, read_text(dir.path() / "wide.jpg")), "Ungültiges Server-Vorschaubild"}})
        EXPECT_EQ(read_remote_export_answer(c.text).error(), c.error) << c.text.substr(0, 20);
    // Undecodable parts are refused with the decoders' texts.
    EXPECT_FALSE(read_remote_export_answer("LKREMOTE1\n!!\n"));
    // The base64 is good here but the JSON inside it is cut off, so this reaches the second
    // decoder.
    EXPECT_FALSE(read_remote_export_answer("LKREMOTE1\n" + encode_base64("{") + "\n"));
    EXPECT_FALSE(read_remote_export_answer(answer(probe, "not a picture")));
    EXPECT_FALSE(read_remote_export_answer(answer(probe, read_text(dir.path() / "p.png"))));
    EXPECT_FALSE(read_remote_export_answer("LKREMOTE1\n\xff\n"));
}

// A catalogue beside a real sshd; the server "nas" maps lokal → srvlink (a link to lokal) and
// lokal2 → srv2 (a folder of its own).
struct RemoteWorld : testing::ConversionWorld {
    testing::SshdFixture server;
    // These initialisers use home from the base class, which is complete before the members here
    // are built.
    fs::path lokal = home / "lokal", lokal2 = home / "lokal2", srv2 = home / "srv2";
    fs::path ssh_log = home / "ssh.log";

    RemoteWorld() {
        fs::create_directories(lokal);
        fs::create_directories(lokal2);
        fs::create_directories(srv2);
        // Through the link the server's folder and the local one are the same, so a file cut on
        // the server appears locally without a transfer. The lokal2 and srv2 pair has no link, so
        // a test can give the two sides different files.
        fs::create_directory_symlink(lokal, home / "srvlink");
        json settings = {{"version", 2},
                         {"servers",
                          {{{"id", "nas"},
                            {"name", "nas"},
                            {"enabled", true},
                            {"host", server.host()},
                            {"port", server.port()},
                            {"user", server.user()},
                            {"ffmpeg", ""},
                            {"ffprobe", ""},
                            {"mappings",
                             {{{"localRoot", lokal.string()}, {"remoteRoot", (home / "srvlink").string()}},
                              {{"localRoot", lokal2.string()}, {"remoteRoot", srv2.string()}}}}}}}};
        const fs::path data = home / "data" / "de.tovi.lumarko";
        fs::create_directories(data);
        std::ofstream(data / "remote-video-export.json") << settings.dump(2);
        // Every ssh run is logged, then handed to the fixture's client.
        const fs::path bin = home / "sshlog";
        fs::create_directories(bin);
        // The arguments are joined by $* into one line, so one log line stands for one connection.
        // The fixture's client is called by its full path, because the PATH set below finds this
        // wrapper first and a bare ssh would call itself. The exec keeps standard input, through
        // which the script travels, and the exit status.
        std::ofstream(bin / "ssh") << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << ssh_log.string() << "'\nexec '"
                                   << (server.dir() / "bin" / "ssh").string() << "' \"$@\"\n";
        fs::permissions(bin / "ssh", fs::perms::owner_all);
        ::setenv("PATH", (bin.string() + ":" + std::getenv("PATH")).c_str(), 1);
    }
    // Without a log file the list is empty, which means that ssh was not run.
    std::vector<std::string> ssh_runs() {
        std::vector<std::string> runs;
        std::ifstream in(ssh_log);
        for (std::string line; std::getline(in, line);) runs.push_back(line);
        return runs;
    }
    // One region from second 1 to second 2 with number 1, which gives names ending in _B01. Only
    // the asset and the choice between copy and re-encoding vary.
    testing::Answer run(std::int64_t id, bool reencode) {
        return h.call("export_video_regions", {{"assetId", id},
                                               {"regions", json::array({json{{"start", 1}, {"end", 2}, {"number", 1}}})},
                                               {"jobId", "k7"},
                                               {"reencode", reencode},
                                               {"quality", "standard"},
                                               {"encodingCommand", nullptr}});
    }
    // Work folders of a cut start with this name. All three mapped folders are searched, since a
    // failed cut must clean up on the server as well.
    bool remote_work_left() {
        for (const auto& folder : {lokal, lokal2, srv2})
            for (const auto& e : fs::directory_iterator(folder))
                if (e.path().filename().string().starts_with(".video-schnitt")) return true;
        return false;
    }
};

TEST(RemoteVideoExport, AStreamCopyUnderAMappedFolderIsCutOnTheServer) {
    RemoteWorld w;
    const fs::path v = w.lokal / "v.mp4";
    ASSERT_TRUE(make_video(v));
    // An old, fixed time makes the check on the output below meaningful: a clip that kept its time
    // of creation would not match.
    const timespec t[2] = {{1600000000, 0}, {1600000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, v.c_str(), t, 0), 0);
    const auto id = w.catalogued(v);

    auto a = w.run(id, false);
    ASSERT_TRUE(a.ok) << a.text;
    // Failure has two levels: ok covers the command as a whole, while an error of a region comes
    // inside an otherwise successful reply. Both must be checked.
    ASSERT_TRUE(a.reply["error"].is_null()) << a.text;
    const fs::path out = w.lokal / "v.01_B01.mp4";
    const auto new_id = *w.db().query_int("SELECT id FROM assets WHERE path=?1", sql_params(out.string()));
    EXPECT_EQ(a.reply["outputs"], json::array({{{"path", out.string()},
                                                {"asset_id", new_id},
                                                {"source_assets", 1},
                                                {"width", 320},
                                                {"height", 180}}}));
    const auto runs = w.ssh_runs();
    // One connection does the whole export: checking the source, cutting, and returning probe and
    // preview. The command is only a shell reading standard input, so the script never meets the
    // limit on argument length.
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_TRUE(runs[0].ends_with("/bin/sh -s")) << runs[0];
    EXPECT_TRUE(w.call_with("ffmpeg", "v.01_B01").empty()) << "no local cut";
    EXPECT_EQ(testing::stat_of(out).st_mtim.tv_sec, 1600000000);
    // The thumbnail is the server's preview.
    auto thumb = w.db().query_row("SELECT thumb_path FROM assets WHERE id=?1", sql_params(new_id),
                                  [](const Row& r) -> SqlResult<std::string> { return r.text(0); });
    ASSERT_TRUE(thumb);
    EXPECT_TRUE(fs::file_size(*thumb) > 0);

    std::ifstream in(w.state().catalog_caches_dir / "video-export-last.json");
    const json timing = json::parse(in);
    EXPECT_EQ(timing["regions"][0]["server"], true);
    EXPECT_EQ(timing["regions"][0]["success"], true);
    EXPECT_GT(timing["regions"][0]["response_bytes"].get<std::uint64_t>(), 0u);
    EXPECT_FALSE(w.remote_work_left());

    // Re-encoding never goes to the server.
    auto here = w.run(id, true);
    ASSERT_TRUE(here.ok) << here.text;
    ASSERT_TRUE(here.reply["error"].is_null()) << here.text;
    // The first export still holds the name v.01_B01.mp4, so the second one counts up to 02 and
    // does not overwrite it.
    EXPECT_EQ(here.reply["outputs"][0]["path"], (w.lokal / "v.02_B01.mp4").string());
    // The count is still the one from the first export, so the second made no connection.
    EXPECT_EQ(w.ssh_runs().size(), 1u);
}

// Key frames every 2 s, and in H.264 reordered pictures, whose late decoding times once carried
// the first pictures after the region's end along: a region from one key frame to the next is
// cut on the server from the first to the picture before the second, in every container.
TEST(RemoteVideoExport, AServerCutEndsOnThePictureBeforeTheNextKeyFrame) {
    // Up to three B pictures in a row put decoding order and display order apart. The group of 50
    // pictures is 2 s at 25 a second; the equal minimum and the disabled scene detection keep
    // extra key frames from appearing between.
    const std::string x264 = "-c:v libx264 -preset ultrafast -bf 3 -pix_fmt yuv420p -g 50 -keyint_min 50 -sc_threshold 0";
    struct Case {
        std::string name, codecs;
    };
    const Case cases[] = {
        {"fest.mp4", x264 + " -c:a aac"},
        {"fest.mkv", x264 + " -c:a libvorbis"},
        {"fest.webm", "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -g 50 -keyint_min 50 -c:a libopus"},
    };
    RemoteWorld w;
    // The world and its log are shared by the three cases, so the expected number of runs grows by
    // one with each.
    std::size_t runs = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path source = w.lokal / c.name;
        ASSERT_TRUE(make_with_ffmpeg("-f lavfi -i testsrc2=s=192x108:r=25:d=8 -f lavfi -i sine=d=8 -shortest " + c.codecs +
                                     " " + source.string()));
        const std::int64_t id = w.catalogued(source);
        // The region is given here in its array form, start, end and number, where run() uses the
        // object form.
        auto a = w.h.call("export_video_regions", {{"assetId", id},
                                                   {"regions", json::array({json::array({2.0, 6.0, 1})})},
                                                   {"jobId", "k"},
                                                   {"reencode", false},
                                                   {"quality", "standard"}});
        ASSERT_TRUE(a.ok) << a.text;
        ASSERT_TRUE(a.reply["error"].is_null()) << a.text;
        ASSERT_EQ(w.ssh_runs().size(), ++runs) << "cut on the server";
        const fs::path out = a.reply["outputs"][0]["path"].get<std::string>();
        // From 2 s to 6 s at 25 pictures a second makes 100 pictures. They are the source's
        // numbers 50 (2 x 25) to 149 (6 x 25 - 1), counted from zero; number 150 is the key frame
        // that must not come along.
        EXPECT_EQ(testing::video_frames(out), 100);
        EXPECT_EQ(testing::frame_md5(out), testing::frame_md5(source, 50)) << "the first picture is the key frame's";
        EXPECT_EQ(testing::frame_md5(out, 99), testing::frame_md5(source, 149)) << "the last is the one before the next";
    }
}

TEST(RemoteVideoExport, AClipWithABackSlashInItsNameIsCutOnTheServer) {
    // A back slash is a character of the name on both sides, never a separator.
    RemoteWorld w;
    const fs::path v = w.lokal / "Urlaub\\Tag 1.mp4";
    // Made under a plain name and then renamed, because the back slash and the blank would not
    // survive in the ffmpeg command text.
    ASSERT_TRUE(make_video(w.lokal / "plain.mp4"));
    fs::rename(w.lokal / "plain.mp4", v);
    const auto id = w.catalogued(v);

    auto a = w.run(id, false);
    ASSERT_TRUE(a.ok) << a.text;
    ASSERT_TRUE(a.reply["error"].is_null()) << a.text;
    const fs::path out = w.lokal / "Urlaub\\Tag 1.01_B01.mp4";
    EXPECT_EQ(a.reply["outputs"][0]["path"], out.string());
    EXPECT_TRUE(fs::file_size(out) > 0);
    EXPECT_EQ(w.ssh_runs().size(), 1u);
    // The list holds the clip and its source and nothing else, so neither a second spelling of the
    // name nor a work folder was left behind.
    EXPECT_EQ(w.names_in(w.lokal), (std::vector<std::string>{"Urlaub\\Tag 1.01_B01.mp4", "Urlaub\\Tag 1.mp4"}));
}

TEST(RemoteVideoExport, AServerCopyThatDiffersFromTheLocalFileIsRefused) {
    RemoteWorld w;
    const fs::path local = w.lokal2 / "w.mp4";
    ASSERT_TRUE(make_video(local));
    fs::copy_file(local, w.srv2 / "w.mp4");
    // One byte more is enough: the size is part of the identity the script compares before it
    // cuts.
    std::ofstream(w.srv2 / "w.mp4", std::ios::app) << 'x';
    const auto id = w.catalogued(local);

    auto a = w.run(id, false);
    ASSERT_TRUE(a.ok) << a.text;
    // The command itself succeeds; the refusal is in the reply, with the region's number in front
    // and the advice behind, and the list of outputs stays empty.
    EXPECT_EQ(a.reply, (json{{"outputs", json::array()},
                             {"error", "Bereich 1: Dateiserver: Quelldatei stimmt auf dem Dateiserver nicht mit der "
                                       "gewählten Datei überein" + kAdvice}}));
    EXPECT_FALSE(fs::exists(w.lokal2 / "w.01_B01.mp4"));
    EXPECT_FALSE(fs::exists(w.srv2 / "w.01_B01.mp4"));
    EXPECT_FALSE(w.remote_work_left());
}

TEST(RemoteVideoExport, AServerPathWithAQuoteArrivesUnchanged) {
    RemoteWorld w;
    const fs::path folder = w.home / "it's";
    fs::create_directories(folder);
    fs::create_directory_symlink(folder, w.home / "srv'link");
    const fs::path v = folder / "q.mp4";
    ASSERT_TRUE(make_video(w.home / "q.mp4", "160x90"));
    fs::rename(w.home / "q.mp4", v);
    // The match is built by hand and handed straight to the export, so the settings file written
    // by the world plays no part. Port and user must be the fixture's, as the daemon does not run
    // under the defaults of match_for.
    auto m = match_for(folder, w.home / "srv'link", (w.home / "srv'link" / "q.mp4").string());
    m.config.port = w.server.port();
    m.config.user = w.server.user();
    auto out = export_video_on_server(m, v, folder / "q.01_B01.mp4", 0, 1, 0);
    ASSERT_TRUE(out) << out.error();
    EXPECT_TRUE(fs::file_size(folder / "q.01_B01.mp4") > 0);
    // The width is that of the small test video, so the probe describes the clip just cut and
    // passed the quoting on the way back too.
    EXPECT_EQ(json::parse(out->probe_json)["streams"][0]["width"], 160);
}

}  // namespace
}  // namespace lumarko
