// The MP4 conversion ("standard") of a 1080p clip and the stream-copy export of one long 1080p
// region, each beside the same FFmpeg command line run by the shell in the same run.
// LUMARKO_BENCH_SECONDS sets the clip to convert (default 60), LUMARKO_BENCH_REGION_SECONDS the
// region (default 300).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench_tools.h"

#include "catalogue/catalogue.h"
#include "conversion/conversion.h"
#include "file_ops/file_ops.h"
#include "media_tools/media_tools.h"
#include "video_export/video_export.h"

namespace fs = std::filesystem;
using namespace lumarko;

namespace {

// Set once by prepare(). The clips, the catalogue and the outputs all live below it, so main can
// remove everything with one call.
fs::path folder;
int region_seconds = 300;
// Seconds, written by the benchmarks and read by main after all of them have run. A value stays 0
// when its benchmark was filtered out or stopped early.
double peer_convert = 0, ours_convert = 0, peer_copy = 0, ours_copy = 0;

// Ends the whole program on a non-zero status, so no ratio is printed from a failed command.
void must(const std::string& cmd) {
    if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", cmd.c_str());
        std::exit(1);
    }
}

// An unset variable gives the fallback. Text that atoi reads as 0, such as "abc", and negative
// numbers are raised to 1, because a clip needs some length.
int env_seconds(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v ? std::max(1, std::atoi(v)) : fallback;
}

// The outputs' journal, which the writers keep in a catalogue.
fs::path catalog() {
    // The first call creates and migrates the database; later calls find the file and only return
    // its path.
    const fs::path file = folder / "catalog.sqlite3";
    if (!fs::exists(file) && !open_and_migrate_catalog(file)) {
        std::fprintf(stderr, "no catalogue at %s\n", file.c_str());
        std::exit(1);
    }
    return file;
}

void prepare() {
    std::string tmpl = (fs::temp_directory_path() / "lumarko-bench-XXXXXX").string();
    // mkdtemp writes the final name over the X's in place, so it needs the buffer of a string that
    // can be changed.
    folder = fs::canonical(::mkdtemp(tmpl.data()));
    const int clip_seconds = env_seconds("LUMARKO_BENCH_SECONDS", 60);
    region_seconds = env_seconds("LUMARKO_BENCH_REGION_SECONDS", 300);
    std::printf("making a %d s and a %d s 1080p clip …\n", clip_seconds, region_seconds);
    // Both clips carry 25 frames a second and `-g 25`, which puts key frames at most one second
    // apart. clip.mp4 is for the conversion, long.mp4 for the stream copy.
    for (auto [name, seconds] : {std::pair{"clip.mp4", clip_seconds}, std::pair{"long.mp4", region_seconds}})
        must(fmt::format("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=d={1}:s=1920x1080:r=25 -f lavfi -i sine=d={1} "
                         "-c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p -c:a aac -shortest '{0}/{2}'",
                         folder.string(), seconds, name));
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each word is quoted for the shell and begins with a space, which is why the command line below
// puts `{1}` directly after the input without a gap.
std::string preset_words() {
    std::string words;
    const auto args = video_encoding_args("standard", std::nullopt);
    for (const auto& w : *args) words += " '" + w + "'";
    return words;
}

void BM_peer_mp4_command_line(benchmark::State& state) {
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        must(fmt::format("ffmpeg -nostdin -n -v error -i '{0}/clip.mp4'{1} '{0}/peer.mp4'", folder.string(), preset_words()));
        peer_convert = seconds_since(start);
        // Has to go before another iteration: `-n` makes FFmpeg refuse an existing output, and
        // must() would then end the program.
        fs::remove(folder / "peer.mp4");
    }
}

void BM_convert_file_to_mp4(benchmark::State& state) {
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        BackgroundThreads threads;
        auto done = convert_file_to_mp4(catalog(), std::nullopt, folder / "clip.mp4", "standard", std::nullopt, nullptr,
                                        threads);
        ours_convert = seconds_since(start);
        if (!done) {
            state.SkipWithError(done.error().c_str());
            return;
        }
        // The path comes from the result, as the output's name is not chosen here.
        fs::remove((*done)->path());
    }
}

// Peer and ours take turns so drifting machine load falls on both; the medians are compared.
void BM_stream_copy_alternating(benchmark::State& state) {
    const AudioRegion region{0, static_cast<double>(region_seconds), 1};
    // The same stretch as `region`: from 0 for region_seconds. `-c copy` passes the packets on
    // without encoding, and the question mark in `0:a:0?` lets a clip without sound through.
    const std::vector<std::string> peer_args = {
        "-v", "error", "-nostdin", "-y", "-ss", "0.000000000", "-i", (folder / "long.mp4").string(), "-t",
        seconds_argument(region_seconds, 9), "-map", "0:V:0", "-map", "0:a:0?", "-map_metadata", "0", "-c", "copy",
        "-avoid_negative_ts", "make_zero", (folder / "peer-copy.mp4").string()};
    std::vector<double> peer, ours;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (!bench::run("/usr/bin/ffmpeg", peer_args)) {
            state.SkipWithError("peer ffmpeg failed");
            return;
        }
        peer.push_back(seconds_since(start));
        // Deleted after the stopwatch was read, so the deletion counts for neither side's own
        // time.
        fs::remove(folder / "peer-copy.mp4");

        start = std::chrono::steady_clock::now();
        auto done = export_region_locally(catalog(), 0, folder / "long.mp4", folder / "long.01_B01.mp4", region, false,
                                          "standard", std::nullopt);
        ours.push_back(seconds_since(start));
        if (!done) {
            state.SkipWithError(done.error().c_str());
            return;
        }
        fs::remove(folder / "long.01_B01.mp4");
    }
    // Reached only when every round succeeded. With nine rounds the median is the fifth value in
    // order, so a single slow round does not move the result.
    peer_copy = bench::median(peer);
    ours_copy = bench::median(ours);
}

}  // namespace

// Wall-clock time is used because the encoding runs in child processes, whose CPU time the
// benchmark thread does not show.
BENCHMARK(BM_peer_mp4_command_line)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_convert_file_to_mp4)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
// Google Benchmark's own line for this one covers peer, ours and the deletions together; the
// separate figures are the medians main prints.
BENCHMARK(BM_stream_copy_alternating)->Iterations(9)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    // Must come before the benchmarks run, as they read `folder`, `region_seconds` and the two
    // clips.
    prepare();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::printf("peer: the same ffmpeg command line. MP4 \"standard\": peer %.2f s, ours %.2f s, ratio %.3f (target <= 1.05)\n",
                peer_convert, ours_convert, ours_convert / peer_convert);
    std::printf("stream copy of a %d s region (medians of 9 alternating rounds): peer %.0f ms, writing_ms %.0f ms, ratio %.3f (target <= 1.1)\n", region_seconds,
                peer_copy * 1000, ours_copy * 1000, ours_copy / peer_copy);
    fs::remove_all(folder);
    return 0;
}
