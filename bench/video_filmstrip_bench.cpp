// A cold filmstrip of eight frames from a 60 s 1080p H.264 video (no frame files, nothing in
// memory) beside the same eight FFmpeg command lines run one after another, with the ratio;
// then the warm filmstrip answered from the frame files.
#include <benchmark/benchmark.h>

#include <cstdio>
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
    fs::path dir, video, root, ffmpeg;
    std::vector<double> times;
};

using bench::run;

// The static is filled on the first call and shared by all three benchmarks. Each calls this ahead
// of its loop, so making the video is never timed.
const Fixture& fixture() {
    static Fixture f = [] {
        Fixture x;
        x.dir = fs::temp_directory_path() / "lumarko-filmstrip-bench";
        fs::create_directories(x.dir);
        x.video = x.dir / "minute-1080p.mp4";
        x.root = x.dir / "editor-data";
        x.ffmpeg = ffmpeg_tool_command("ffmpeg").value_or(platform::ProcessCommand{}).program;
        // The video stays in the temp folder after the run and is used again by the next one.
        // After a change to these arguments the old file has to be deleted by hand, or it goes on
        // being measured.
        if (!fs::exists(x.video))
            run(x.ffmpeg, {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                           "testsrc2=size=1920x1080:rate=25:duration=60", "-c:v", "libx264", "-preset", "ultrafast",
                           "-g", "50", "-pix_fmt", "yuv420p", x.video.string()});
        // The 60 here matches `duration=60` of the test video; change both together.
        x.times = compute_filmstrip_times(0, 60, 0, 8);
        return x;
    }();
    return f;
}

// A new modification time gives the video a new entry and new memory keys: a cold start.
MediaCaches caches;

// Round 1 sets the time to 59 min 59 s ago and round 5 to 59 min 55 s ago. The whole second per
// round keeps the times apart even where the file system stores them coarsely.
void make_cold(const Fixture& f, int round) {
    std::error_code ec;
    fs::remove_all(f.root, ec);
    fs::last_write_time(f.video, fs::file_time_type::clock::now() - std::chrono::hours(1) + std::chrono::seconds(round), ec);
}

void BM_lumarko_cold_filmstrip(benchmark::State& state) {
    const auto& f = fixture();
    int round = 0;
    for (auto _ : state) {
        // The clean-up is kept out of the measured time; only the eight requests count.
        state.PauseTiming();
        make_cold(f, ++round);
        state.ResumeTiming();
        for (double t : f.times)
            if (auto url = load_video_frame_data_url(caches, f.video, t, f.root, nullptr); !url)
                return state.SkipWithError(url.error().c_str());
    }
}

void BM_ffmpeg_cli_eight_frames(benchmark::State& state) {
    const auto& f = fixture();
    // Eight FFmpeg starts per iteration. `-ss` before `-i` seeks in the input instead of decoding
    // from the beginning, and the scale filter fits the picture into 192x108, which a 1920x1080
    // frame fills exactly.
    for (auto _ : state)
        for (double t : f.times)
            if (!run(f.ffmpeg, {"-v", "error", "-nostdin", "-threads", "1", "-ss", seconds_argument(t, 6), "-i",
                                f.video.string(), "-map", "0:V:0", "-an", "-frames:v", "1", "-vf",
                                "scale=192:108:force_original_aspect_ratio=decrease", "-fps_mode", "passthrough",
                                "-threads", "1", "-f", "image2pipe", "-c:v", "mjpeg", "-pix_fmt", "yuvj420p",
                                "pipe:1"}))
                return state.SkipWithError("ffmpeg failed");
}

void BM_lumarko_warm_filmstrip(benchmark::State& state) {
    const auto& f = fixture();
    // Called once and not in the loop, so the modification time, and with it the entry, stays the
    // same for all iterations.
    make_cold(f, 0);
    // An untimed pass that asks for each frame once, so the loop finds them already made. Errors
    // are ignored here because a frame that still fails is reported in the loop.
    for (double t : f.times) (void)load_video_frame_data_url(caches, f.video, t, f.root, nullptr);
    for (auto _ : state)
        for (double t : f.times)
            if (auto url = load_video_frame_data_url(caches, f.video, t, f.root, nullptr); !url)
                return state.SkipWithError(url.error().c_str());
}

// The iteration count becomes part of the reported name, as in "/iterations:5/real_time". main
// looks the times up under these names, so a new count here needs the same change there.
BENCHMARK(BM_lumarko_cold_filmstrip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ffmpeg_cli_eight_frames)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_lumarko_warm_filmstrip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);

}  // namespace

int main(int argc, char** argv) {
    return bench::run_benchmarks(argc, argv, [](const bench::Times& t) {
        auto q = bench::ratio_of(t, "BM_lumarko_cold_filmstrip/iterations:5/real_time",
                                 "BM_ffmpeg_cli_eight_frames/iterations:5/real_time");
        // Without the ratio nothing more is printed, not even the warm time.
        if (!q) return;
        std::printf("\nPeer: ffmpeg, the same eight command lines one after another.\n"
                    "Ratio lumarko / ffmpeg for a cold filmstrip of 60 s 1080p H.264: %.2f  (target <= 1.50) %s\n", *q,
                    bench::verdict(*q, 1.5));
        if (auto c = bench::time_of(t, "BM_lumarko_warm_filmstrip/iterations:50/real_time"))
            std::printf("Warm filmstrip from the frame files: %.2f ms  (target <= 15) %s\n", *c, bench::verdict(*c, 15));
    });
}
