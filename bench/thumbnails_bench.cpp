// Thumbnail rendering beside vipsthumbnail, vips_thumbnail and ImageMagick in the same run:
// per-file time of 640-pixel thumbnails of 24 MP and 48 MP JPEGs, with the ratios at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <vips/vips8>

#include "platform/process.h"
#include "thumbnails/thumbnails.h"
#include "summary_reporter.h"

namespace {

namespace fs = std::filesystem;
using namespace lumarko;

// Times thumbnails of the same generated JPEGs made in this process, by command line tools and by
// a direct libvips call. The benchmarks take their inputs from fixtures(), which prepares them on
// first use and leaves them on disk for later runs. After the run, main pairs the measured times
// by benchmark name. Those names contain the iteration count and the real-time suffix, so changing
// a registration means changing the strings in main as well.
struct Fixtures {
    fs::path dir;
    std::vector<fs::path> photos24;
    fs::path photo48;
};

// Smooth noise compresses like a photograph (a few MB at quality 88), unlike raw noise.
vips::VImage photo_like(int w, int h, double seed) {
    // The noise is spread around the mean in floating point; the cast brings it to eight bits and
    // clips what falls outside 0 to 255.
    auto band = [&](double mean) {
        return vips::VImage::gaussnoise(w, h, vips::VImage::option()->set("mean", mean)->set("sigma", 50.0)->set("seed", static_cast<int>(seed)))
            .gaussblur(2.0)
            .cast(VIPS_FORMAT_UCHAR);
    };
    return band(120).bandjoin(band(128)).bandjoin(band(100)).copy(
        vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// The static is filled on the first call. Each benchmark calls this before its timed loop, so
// creating the photos is not measured. It also initialises the image library, which the direct
// libvips benchmark relies on.
const Fixtures& fixtures() {
    static Fixtures f = [] {
        ensure_image_library();
        Fixtures x;
        x.dir = fs::temp_directory_path() / "lumarko-thumbnail-bench";
        fs::create_directories(x.dir);
        for (int i = 0; i < 4; ++i) {
            fs::path p = x.dir / ("photo24-" + std::to_string(i) + ".jpg");
            // A file that exists is kept as it is, so after a change to size, noise or quality the
            // old files must be deleted by hand. The seeds 1 to 4 make four different pictures.
            if (!fs::exists(p)) photo_like(6000, 4000, i + 1).jpegsave(p.c_str(), vips::VImage::option()->set("Q", 88));
            x.photos24.push_back(p);
        }
        x.photo48 = x.dir / "photo48.jpg";
        if (!fs::exists(x.photo48))
            photo_like(8000, 6000, 9).jpegsave(x.photo48.c_str(), vips::VImage::option()->set("Q", 88));
        return x;
    }();
    return f;
}

// Waits for the program to end, so its start-up counts in the measured time. A failed start or an
// exit code other than 0 marks the benchmark as failed.
void run_tool(const fs::path& program, std::vector<std::string> args, benchmark::State& state) {
    platform::ProcessCommand command;
    command.program = program;
    command.args = std::move(args);
    command.stdout_mode = platform::Stdio::null;
    command.stderr_mode = platform::Stdio::null;
    auto child = platform::Child::spawn(command);
    if (!child) return state.SkipWithError(child.error().c_str());
    auto code = child->wait();
    if (!code || *code != 0) state.SkipWithError(("failed: " + program.string()).c_str());
}

// One iteration handles all files of a benchmark, so 3 iterations over 4 photos count as 12 items.
void per_file(benchmark::State& state, std::size_t files) {
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * files));
}

void BM_lumarko_24mp(benchmark::State& state) {
    const auto& f = fixtures();
    for (auto _ : state)
        for (const auto& p : f.photos24) {
            auto r = render_preview_jpeg(p, f.dir / "out-lumarko.jpg", kThumbnailEdge, kThumbnailQuality, nullptr);
            if (!r) state.SkipWithError(r.error().c_str());
        }
    per_file(state, f.photos24.size());
}

// The suffix in square brackets is a libvips save option within the file name and sets the JPEG
// quality.
void BM_vipsthumbnail_cli_24mp(benchmark::State& state) {
    const auto& f = fixtures();
    for (auto _ : state)
        for (const auto& p : f.photos24)
            run_tool("/usr/bin/vipsthumbnail", {p.string(), "-s", "640", "-o", (f.dir / "out-vips.jpg[Q=82]").string()}, state);
    per_file(state, f.photos24.size());
}

// ImageMagick reads 640x640 as a box to fit into and keeps the proportions, so 6000 x 4000 becomes
// 640 x 427.
void BM_imagemagick_24mp(benchmark::State& state) {
    const auto& f = fixtures();
    for (auto _ : state)
        for (const auto& p : f.photos24)
            run_tool("/usr/bin/convert", {p.string(), "-resize", "640x640", "-quality", "82", (f.dir / "out-im.jpg").string()},
                     state);
    per_file(state, f.photos24.size());
}

void BM_lumarko_48mp(benchmark::State& state) {
    const auto& f = fixtures();
    for (auto _ : state) {
        auto r = render_preview_jpeg(f.photo48, f.dir / "out-lumarko48.jpg", kThumbnailEdge, kThumbnailQuality, nullptr);
        if (!r) state.SkipWithError(r.error().c_str());
    }
    per_file(state, 1);
}

// libvips computes lazily: thumbnail mostly sets up the pipeline and the save pulls the pixels
// through it, so both must be inside the loop. Without a height, the width bounds both sides, and
// 8000 x 6000 becomes 640 x 480.
void BM_vips_thumbnail_api_48mp(benchmark::State& state) {
    const auto& f = fixtures();
    for (auto _ : state) {
        vips::VImage t = vips::VImage::thumbnail(f.photo48.c_str(), 640);
        t.jpegsave((f.dir / "out-vips48.jpg").c_str(), vips::VImage::option()->set("Q", 82));
    }
    per_file(state, 1);
}

// Real time is needed for a comparison with the tools, since the work of a child process does not
// show in this process's CPU time.
BENCHMARK(BM_lumarko_24mp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_vipsthumbnail_cli_24mp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_imagemagick_24mp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_lumarko_48mp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_vips_thumbnail_api_48mp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Keeps each run's real time per iteration so the ratios can be printed after the table.
}  // namespace

int main(int argc, char** argv) {
    return bench::run_benchmarks(argc, argv, [](const bench::Times& t) {
        // A pair without a ratio prints no line. Both sides of a pair handle the same number of
        // files, so the ratio per iteration is also the ratio per file.
        auto ratio = [&](const char* ours, const char* peer, const char* label, double limit) {
            if (auto q = bench::ratio_of(t, ours, peer))
                std::printf("%-44s %6.2f  (target <= %.2f) %s\n", label, *q, limit, bench::verdict(*q, limit));
        };
        std::printf("\nPeers: /usr/bin/vipsthumbnail (one process per file), /usr/bin/convert (ImageMagick),\n"
                    "vips_thumbnail (libvips in this process). Ratios of time per file:\n");
        ratio("BM_lumarko_24mp/iterations:3/real_time", "BM_vipsthumbnail_cli_24mp/iterations:3/real_time",
              "24 MP: lumarko / vipsthumbnail", 0.7);
        ratio("BM_lumarko_24mp/iterations:3/real_time", "BM_imagemagick_24mp/iterations:3/real_time",
              "24 MP: lumarko / ImageMagick", 1.0);
        ratio("BM_lumarko_48mp/iterations:5/real_time", "BM_vips_thumbnail_api_48mp/iterations:5/real_time",
              "48 MP: lumarko / vips_thumbnail", 1.2);
    });
}
