// Ten regions of a 30-minute MP3 cut by copy through the audio cutting core (as the region
// export calls it: known duration, exact target), beside the same ten FFmpeg command lines run
// one after another, with the ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_tools.h"
#include "summary_reporter.h"
#include "audio_edit/audio_edit.h"
#include "platform/process.h"
#include "media_tools/media_tools.h"

namespace {

namespace fs = std::filesystem;
using namespace lumarko;

// Used both to generate the song and as the known duration given to the cutter. A long.mp3 from an
// earlier run is reused as it is, so delete it after changing this value.
constexpr double kSeconds = 1800;
constexpr int kRegions = 10;

struct Fixture {
    fs::path dir;
    fs::path song;
    fs::path ffmpeg;
};

using bench::run;

// The static is filled on the first call, which both benchmarks make before their timed loops, so
// encoding the song is never measured.
const Fixture& fixture() {
    static Fixture f = [] {
        Fixture x;
        x.dir = fs::temp_directory_path() / "lumarko-audio-export-bench";
        fs::create_directories(x.dir);
        x.song = x.dir / "long.mp3";
        x.ffmpeg = ffmpeg_tool_command("ffmpeg").value_or(platform::ProcessCommand{}).program;
        if (!fs::exists(x.song))
            run(x.ffmpeg, {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                           "sine=frequency=440:duration=" + std::to_string(static_cast<int>(kSeconds)), "-c:a",
                           "libmp3lame", "-b:a", "192k", x.song.string()});
        return x;
    }();
    return f;
}

// Regions start 180 s apart, one second in: region 0 at 1 s, region 9 at 1621 s. With 60 s each,
// the last ends at 1681 s, inside the 1800 s song, and none overlap.
double region_start(int i) { return i * (kSeconds / kRegions) + 1; }
constexpr double kRegionLength = 60;

// The song lives in the folder being cleared and has to survive for the next iteration and the
// next run.
void clear_outputs(const fs::path& dir) {
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename() != "long.mp3") fs::remove(e.path());
}

void BM_lumarko_region_cuts(benchmark::State& state) {
    const auto& f = fixture();
    int round = 0;
    for (auto _ : state) {
        // The round number goes into the export path together with the region number, which counts
        // from 1 there.
        ++round;
        for (int i = 0; i < kRegions; ++i) {
            ExportTiming timing;
            const double start = region_start(i);
            auto out = cut_audio_span(f.song, start, start + kRegionLength, false,
                                      region_export_path(f.song, round, i + 1, false), kSeconds, timing);
            if (!out) return state.SkipWithError(out.error().c_str());
        }
        // Deleting the ten outputs is kept off the clock, and each iteration then starts with only
        // the song in the folder.
        state.PauseTiming();
        clear_outputs(f.dir);
        state.ResumeTiming();
    }
}

void BM_ffmpeg_cli_region_cuts(benchmark::State& state) {
    const auto& f = fixture();
    for (auto _ : state) {
        for (int i = 0; i < kRegions; ++i) {
            const double start = region_start(i);
            const fs::path out = f.dir / ("cli-" + std::to_string(i) + ".mp3");
            // With -ss before -i FFmpeg seeks in the input instead of decoding up to the start,
            // and -c:a copy passes the packets through without encoding.
            if (!run(f.ffmpeg, {"-v", "error", "-nostdin", "-y", "-ss", seconds_argument(start, 6), "-i", f.song.string(),
                                "-t", seconds_argument(kRegionLength, 6), "-map", "0:a:0", "-vn", "-map_metadata", "0",
                                "-c:a", "copy", out.string()}))
                return state.SkipWithError("ffmpeg failed");
        }
        state.PauseTiming();
        clear_outputs(f.dir);
        state.ResumeTiming();
    }
}

// Wall time is needed because the CPU time of this process would leave out the ffmpeg children.
// UseRealTime and Iterations also become part of the reported name.
BENCHMARK(BM_lumarko_region_cuts)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ffmpeg_cli_region_cuts)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    return bench::run_benchmarks(argc, argv, [](const bench::Times& t) {
        // These names must match the registrations above, suffixes included: changing the
        // iteration count there means changing "iterations:5" here, or no ratio is printed.
        if (auto q = bench::ratio_of(t, "BM_lumarko_region_cuts/iterations:5/real_time",
                                     "BM_ffmpeg_cli_region_cuts/iterations:5/real_time"))
            std::printf("\nPeer: ffmpeg, the same ten stream-copy command lines one after another.\n"
                        "Ratio lumarko / ffmpeg for ten 60 s regions of a 30-minute MP3: %.2f  (target <= 1.20) %s\n",
                        *q, bench::verdict(*q, 1.2));
    });
}
