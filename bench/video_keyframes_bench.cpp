// The first cut-point list of a 10-minute 1080p H.264 video (scan and stored file) beside the bare
// FFprobe packet listing, with the ratio; then both editor requests answered from the stored
// files as in a fresh process, with no child allowed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_tools.h"
#include "summary_reporter.h"
#include "editor_data/editor_data.h"
#include "platform/process.h"
#include "video_edit/video_edit.h"

namespace {

namespace fs = std::filesystem;
using namespace lumarko;

struct Fixture {
    fs::path dir;
    fs::path video;
    fs::path root;
    fs::path ffprobe;
};

using bench::run;

// Built on the first call, ahead of any timed loop, and shared afterwards. The tool paths are
// looked up here once, so the peer keeps its FFprobe path even if PATH changes later.
const Fixture& fixture() {
    static Fixture f = [] {
        Fixture x;
        x.dir = fs::temp_directory_path() / "lumarko-keyframes-bench";
        fs::create_directories(x.dir);
        x.video = x.dir / "long-1080p.mp4";
        x.root = x.dir / "editor-data";
        x.ffprobe = ffmpeg_tool_command("ffprobe").value_or(platform::ProcessCommand{}).program;
        auto ffmpeg = ffmpeg_tool_command("ffmpeg").value_or(platform::ProcessCommand{}).program;
        // Made only when absent and left in place for later runs, since ten minutes of 1080p take
        // a while to encode. `-g 50` at 25 frames a second puts key frames at most two seconds
        // apart, so there are at least 300.
        if (!fs::exists(x.video))
            run(ffmpeg, {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                         "testsrc2=size=1920x1080:rate=25:duration=600", "-c:v", "libx264", "-preset", "ultrafast",
                         "-g", "50", "-pix_fmt", "yuv420p", x.video.string()});
        return x;
    }();
    return f;
}

MediaCaches caches;

// Clears only the memory side. The files below `root` stay, which is what lets the cached
// benchmark start like a new process.
void forget_cached_cut_points() { caches.reset(); }

void BM_lumarko_first_keyframes(benchmark::State& state) {
    const auto& f = fixture();
    // Probed ahead of the loop, so the measured time holds the cut points alone.
    auto info = load_or_probe_video_info(f.video, f.root);
    if (!info) return state.SkipWithError(info.error().c_str());
    for (auto _ : state) {
        state.PauseTiming();
        forget_cached_cut_points();
        // Memory and stored file both have to go, or the request would be answered without a scan.
        // Removing a file that is not there is no error, so a first run on an empty folder works
        // as well.
        if (auto entry = editor_data_key(f.root, f.video)) fs::remove(entry->folder / "cutpoints.bin");
        state.ResumeTiming();
        auto cuts = load_or_build_cutpoints(caches, f.video, *info, f.root, nullptr);
        if (!cuts) return state.SkipWithError(cuts.error().c_str());
    }
}

void BM_ffprobe_cli_packets(benchmark::State& state) {
    const auto& f = fixture();
    // One line per packet with its time and flags, where K marks a key frame. The 600 s at 25
    // frames a second make 15,000 lines.
    for (auto _ : state)
        if (!run(f.ffprobe, {"-v", "error", "-select_streams", "V:0", "-show_packets", "-show_entries",
                             "packet=pts_time,flags", "-of", "csv=p=0", f.video.string()}))
            return state.SkipWithError("ffprobe failed");
}

void BM_lumarko_cached_requests(benchmark::State& state) {
    const auto& f = fixture();
    // Writes the stored files while the tools can still be found, so it has to stay ahead of the
    // PATH change.
    if (auto first = load_or_probe_video_info(f.video, f.root); first)
        (void)load_or_build_cutpoints(caches, f.video, *first, f.root, nullptr);
    // Without tools on PATH any child would fail the run.
    const char* old = std::getenv("PATH");
    // Copied because setenv may invalidate the pointer that getenv returned.
    std::string saved = old ? old : "";
    ::setenv("PATH", "/nonexistent", 1);
    // PATH is put back at the end, but this configuration is not loaded again.
    load_media_tools_config("/nonexistent/media-tools.json");
    for (auto _ : state) {
        state.PauseTiming();
        // Without this, every iteration after the first could be answered from memory and the
        // files would not be read.
        forget_cached_cut_points();
        state.ResumeTiming();
        auto info = load_or_probe_video_info(f.video, f.root);
        if (!info) return state.SkipWithError(info.error().c_str());
        auto cuts = load_or_build_cutpoints(caches, f.video, *info, f.root, nullptr);
        if (!cuts) return state.SkipWithError(cuts.error().c_str());
    }
    ::setenv("PATH", saved.c_str(), 1);
}

// Keep the cached benchmark last, as it changes the tool configuration for the rest of the
// process. The iteration counts are part of the names main looks up, so change them in both
// places.
BENCHMARK(BM_lumarko_first_keyframes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ffprobe_cli_packets)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_lumarko_cached_requests)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);

}  // namespace

int main(int argc, char** argv) {
    return bench::run_benchmarks(argc, argv, [](const bench::Times& t) {
        auto q = bench::ratio_of(t, "BM_lumarko_first_keyframes/iterations:3/real_time",
                                 "BM_ffprobe_cli_packets/iterations:3/real_time");
        // No ratio, no report: the line for the stored files is left out too.
        if (!q) return;
        std::printf("\nPeer: ffprobe, the bare packet listing of the first video stream.\n"
                    "Ratio lumarko / ffprobe for the first cut points of 10 min 1080p H.264: %.2f  (target <= 1.20) %s\n",
                    *q, bench::verdict(*q, 1.2));
        if (auto c = bench::time_of(t, "BM_lumarko_cached_requests/iterations:50/real_time"))
            std::printf("Facts and cut points from the stored files, no child: %.2f ms  (target <= 10) %s\n", *c,
                        bench::verdict(*c, 10));
    });
}
