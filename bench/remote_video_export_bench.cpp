// export_video_on_server through the loopback sshd of the tests: a 60 s region of a large H.264
// file, against the same ffmpeg stream copy, ffprobe and preview command lines sent by hand over
// one ssh connection in the same run. LUMARKO_BENCH_MIB sets the file's size (default 1024).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "media_tools/media_tools.h"
#include "remote_video_export/remote_video_export.h"
#include "support/sshd_fixture.h"

namespace fs = std::filesystem;
using namespace lumarko;
using Clock = std::chrono::steady_clock;

namespace {

// Two names for one folder: the real path used here and a symbolic link that plays the server's
// path. The two sides thus have different paths for the same file.
fs::path local, server_view;
// Each iteration overwrites its value, so the ratio printed by main compares the last iteration of
// either benchmark.
double peer_ms = 0, ours_ms = 0;
constexpr double kStart = 10, kLength = 60;

// The first call starts the sshd and later calls return the same one. main calls it before the
// benchmarks run, which keeps the start out of the timings.
testing::SshdFixture& server() {
    static testing::SshdFixture* s = [] {
        ::setenv("LUMARKO_TEST_SUPPORT", LUMARKO_SUPPORT_DIR, 0);
        return new testing::SshdFixture();
    }();
    return *s;
}

void must(const std::string& cmd) {
    if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", cmd.c_str());
        std::exit(1);
    }
}

void prepare() {
    // mkdtemp writes the chosen name over the X characters, so it needs a buffer that may be
    // changed.
    std::string tmpl = (fs::temp_directory_path() / "lumarko-bench-XXXXXX").string();
    // Resolving links in the temporary path leaves srvlink as the one link between the two names.
    const fs::path root = fs::canonical(::mkdtemp(tmpl.data()));
    local = root / "lokal";
    server_view = root / "srvlink";
    fs::create_directories(local);
    fs::create_directory_symlink(local, server_view);
    const char* mib_env = std::getenv("LUMARKO_BENCH_MIB");
    // Text that isn't a number reads as 0 and so ends up as 16.
    const int mib = mib_env ? std::max(16, std::atoi(mib_env)) : 1024;
    // 40 Mbit/s of 1080p H.264 with a key frame every second.
    const int seconds = std::max(static_cast<int>(kStart + kLength + 5), mib * 8 / 40);
    // The default of 1024 MiB gives 1024 * 8 / 40 = 204 s. For 16 MiB it would be 3 s, so the
    // floor of 10 + 60 + 5 = 75 s applies and the exported region still fits in the clip.
    std::printf("making a %d s 1080p H.264 file of about %d MiB …\n", seconds, mib);
    // At 25 frames a second, -g 25 puts a key frame at least once a second, so a stream copy finds
    // one close to any start.
    must(fmt::format("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=d={1}:s=1920x1080:r=25 -f lavfi -i sine=d={1} "
                     "-c:v libx264 -preset ultrafast -b:v 40M -g 25 -pix_fmt yuv420p -c:a aac -shortest '{0}/v.mp4'",
                     local.string(), seconds));
}

ServerMatch match() {
    ServerMatch m;
    m.config.enabled = true;
    m.config.host = testing::SshdFixture::host();
    m.config.user = testing::SshdFixture::user();
    m.config.port = server().port();
    m.config.localRoot = local;
    m.config.remoteRoot = server_view;
    // The video's path as the server knows it, through the link; the export gets the local path as
    // a separate argument.
    m.server_path = (server_view / "v.mp4").string();
    return m;
}

void BM_peer_command_lines_over_one_ssh(benchmark::State& state) {
    const platform::ProcessCommand cmd = ssh_command(testing::SshdFixture::host(), testing::SshdFixture::user(), server().port());
    const std::string s = server_view.string();
    // {0} is the folder, {1} the start and {2} the length. With -ss before -i ffmpeg seeks in the
    // input instead of reading up to the start, and the question mark in 0:a:0? accepts a file
    // without sound. set -e ends the script when a step such as the copy fails, which must then
    // sees as a failed command.
    const std::string script = fmt::format(
        "set -eu\n"
        "ffmpeg -v error -nostdin -y -ss {1} -i '{0}/v.mp4' -t {2} -map 0:V:0 -map '0:a:0?' -map_metadata 0 -c copy "
        "-avoid_negative_ts make_zero '{0}/peer.mp4'\n"
        "ffprobe -v error -select_streams V:0 -show_entries stream=codec_name,width,height:format=format_name,duration "
        "-of json '{0}/peer.mp4' > '{0}/peer.json'\n"
        "ffmpeg -v error -nostdin -y -ss 3 -i '{0}/peer.mp4' -frames:v 1 -vf "
        "'scale=640:640:force_original_aspect_ratio=decrease' -q:v 3 -pix_fmt yuvj420p '{0}/peer.jpg'\n"
        "base64 '{0}/peer.json' | tr -d '\\n'; base64 '{0}/peer.jpg' | tr -d '\\n'\n"
        "rm -f '{0}/peer.mp4' '{0}/peer.json' '{0}/peer.jpg'\n",
        s, seconds_argument(kStart, 9), seconds_argument(kLength, 9));
    // The script holds single quotes: hand it over through a file instead of the command line.
    const fs::path script_file = local / ".peer-script.sh";
    std::FILE* f = std::fopen(script_file.c_str(), "w");
    std::fputs(script.c_str(), f);
    // Has to happen before the loop, since text still in the buffer would be missing from what ssh
    // reads.
    std::fclose(f);
    std::string line = "'" + cmd.program.string() + "'";
    // The quotes make the local shell hand the arguments on unchanged, provided that none holds a
    // single quote itself.
    for (const std::string& a : cmd.args) line += " '" + a + "'";
    line += " < '" + script_file.string() + "' > /dev/null";
    for (auto _ : state) {
        auto t0 = Clock::now();
        must(line);
        peer_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    }
    fs::remove(script_file);
}

void BM_export_video_on_server(benchmark::State& state) {
    const ServerMatch m = match();
    for (auto _ : state) {
        auto t0 = Clock::now();
        // The generated clip's video stream starts at 0.
        auto out = export_video_on_server(m, local / "v.mp4", local / "v.01_B01.mp4", kStart, kStart + kLength, 0);
        ours_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        if (!out) {
            // SkipWithError doesn't leave the loop by itself, hence the return.
            state.SkipWithError(out.error().c_str());
            return;
        }
        // Clears the output name for the next iteration. This falls outside ours_ms, though inside
        // the time that the library measures.
        fs::remove(local / "v.01_B01.mp4");
    }
}

}  // namespace

// Real time, because the work is done in other processes and would hardly show in this one's CPU
// time.
BENCHMARK(BM_peer_command_lines_over_one_ssh)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_export_video_on_server)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    prepare();
    (void)server();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::printf("peer: ffmpeg -ss … -c copy, ffprobe and the preview by hand over one ssh connection %.0f ms, "
                "export_video_on_server %.0f ms: ratio %.3f (target <= 1.1)\n",
                peer_ms, ours_ms, ours_ms / peer_ms);
    // The parent is the folder made by mkdtemp. remove_all deletes the link itself and doesn't
    // follow it.
    fs::remove_all(local.parent_path());
    return 0;
}
