// Image edits beside the vips command line in the same run: decode, edit and encode (without
// cataloguing) of a 6000 × 4000 JPEG for a crop, a scaled copy and a sharpened copy, with ratios.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <vips/vips8>

#include "image_edit/internal.h"
#include "platform/process.h"
#include "summary_reporter.h"

namespace {

namespace fs = std::filesystem;
using namespace lumarko;
using namespace lumarko::image_edit_detail;

struct Fixture {
    fs::path dir;
    fs::path photo;  // the source of every edit; its name ends in .jpg so sharpen writes JPEG
};

// Smooth noise compresses like a photograph, unlike raw noise.
vips::VImage photo_like(int w, int h) {
    auto band = [&](double mean, int seed) {
        // The blur narrows the spread of the noise, and the cast to 8 bits clips what still falls
        // outside 0 to 255.
        return vips::VImage::gaussnoise(w, h, vips::VImage::option()->set("mean", mean)->set("sigma", 50.0)->set("seed", seed))
            .gaussblur(2.0)
            .cast(VIPS_FORMAT_UCHAR);
    };
    // Joins three one-band images into one; the copy changes the colour tag and leaves the pixels
    // as they are.
    return band(120, 1).bandjoin(band(128, 2)).bandjoin(band(100, 3)).copy(
        vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// Built on the first call and shared by all six benchmarks. The image library is set up first,
// since making the photo already uses it.
const Fixture& fixture() {
    static Fixture f = [] {
        ensure_image_library();
        Fixture x;
        x.dir = fs::temp_directory_path() / "lumarko-image-edit-bench";
        fs::create_directories(x.dir);
        x.photo = x.dir / "photo24.jpg";
        // The photo stays in the temp folder and is reused by later runs. After a change to
        // photo_like or the quality, delete that folder, or the old picture will go on being
        // measured.
        if (!fs::exists(x.photo)) photo_like(6000, 4000).jpegsave(x.photo.c_str(), vips::VImage::option()->set("Q", 88));
        return x;
    }();
    return f;
}

// Runs one vips process and waits for its end, so process start, decode and encode all count
// towards the time. Its output is discarded; a failed start or a non-zero exit code marks the
// benchmark as failed.
void run_vips(std::vector<std::string> args, benchmark::State& state) {
    platform::ProcessCommand command;
    command.program = "/usr/bin/vips";
    command.args = std::move(args);
    command.stdout_mode = platform::Stdio::null;
    command.stderr_mode = platform::Stdio::null;
    auto child = platform::Child::spawn(command);
    if (!child) return state.SkipWithError(child.error().c_str());
    auto code = child->wait();
    if (!code || *code != 0) state.SkipWithError("vips failed");
}

// Puts the encoded bytes on disk, so both sides of a comparison end with a written file. An edit
// that failed is reported with its own message and nothing is written.
void write_out(const std::expected<std::string, std::string>& bytes, const fs::path& out, benchmark::State& state) {
    if (!bytes) return state.SkipWithError(bytes.error().c_str());
    if (auto w = write_file_bytes(out, *bytes); !w) state.SkipWithError(w.error().c_str());
}

void BM_lumarko_crop(benchmark::State& state) {
    const auto& f = fixture();
    CropRequest q;
    // The region runs from 1000 to 5000 across and from 500 to 3500 down, inside the 6000 × 4000
    // source. Its output is half that size, which matches the factor 0.5 given to vips resize.
    q.crop_x = 1000;
    q.crop_y = 500;
    q.crop_width = 4000;
    q.crop_height = 3000;
    q.output_width = 2000;
    q.output_height = 1500;
    q.fixed_output = true;
    const fs::path out = f.dir / "out-crop.jpg";
    for (auto _ : state) {
        write_out(render_crop(f.photo, q), out, state);
        // Works on the file by path, so it must follow write_out. It belongs to the edit and is
        // timed with it.
        if (auto icc = copy_icc_profile_segments(f.photo, out); !icc) state.SkipWithError(icc.error().c_str());
    }
}

void BM_vips_cli_crop(benchmark::State& state) {
    const auto& f = fixture();
    // The step between the two commands is kept in vips' own uncompressed format, so the peer pays
    // for one JPEG decode and one encode, not two of each.
    const std::string middle = (f.dir / "cli-crop.v").string();
    for (auto _ : state) {
        run_vips({"crop", f.photo.string(), middle, "1000", "500", "4000", "3000"}, state);
        run_vips({"resize", middle, (f.dir / "cli-crop.jpg[Q=75]").string(), "0.5", "--kernel", "lanczos3"}, state);
    }
}

void BM_lumarko_scale(benchmark::State& state) {
    const auto& f = fixture();
    // 1920 × 1280 is 0.32 of 6000 × 4000 in both directions, the factor the vips command below is
    // given.
    for (auto _ : state) write_out(render_scaled(f.photo, 1920, 1280), f.dir / "out-scale.jpg", state);
}

// Both scales are passed explicitly, and the quality is set through the bracketed option on the
// output name.
void BM_vips_cli_scale(benchmark::State& state) {
    const auto& f = fixture();
    for (auto _ : state)
        run_vips({"resize", f.photo.string(), (f.dir / "cli-scale.jpg[Q=92]").string(), "0.32", "--vscale", "0.32",
                  "--kernel", "lanczos3"},
                 state);
}

void BM_lumarko_sharpen(benchmark::State& state) {
    const auto& f = fixture();
    const fs::path out = f.dir / "out-sharp.jpg";
    for (auto _ : state) {
        write_out(render_sharpened(f.photo, "medium"), out, state);
        if (auto icc = copy_icc_profile_segments(f.photo, out); !icc) state.SkipWithError(icc.error().c_str());
    }
}

// The peer command is a plain Gaussian blur with a sigma of 3.5, so this ratio sets the whole
// sharpening edit against a blur alone.
void BM_vips_cli_sharpen(benchmark::State& state) {
    const auto& f = fixture();
    for (auto _ : state)
        run_vips({"gaussblur", f.photo.string(), (f.dir / "cli-sharp.jpg[Q=75]").string(), "3.5"}, state);
}

// Real time is needed because the vips work happens in child processes, whose CPU time the
// benchmark's own process doesn't show. Iterations(5) and UseRealTime() also become part of the
// reported name, which main spells out, so change both places together.
BENCHMARK(BM_lumarko_crop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_vips_cli_crop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_lumarko_scale)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_vips_cli_scale)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_lumarko_sharpen)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_vips_cli_sharpen)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Keeps each run's real time per iteration so the ratios can be printed after the table.
}  // namespace

int main(int argc, char** argv) {
    return bench::run_benchmarks(argc, argv, [](const bench::Times& t) {
        std::printf("\nPeer: /usr/bin/vips, one process per step (crop: crop to a .v file, then resize).\n"
                    "Ratios lumarko / vips of time per edit, 6000 x 4000 JPEG:\n");
        // Builds the names from the edit, such as "BM_lumarko_crop/iterations:5/real_time". A pair
        // without a ratio, for instance when a filter left one side out, gets no line. 260 ms
        // against 200 ms gives 1.30, just at the target.
        for (const std::string edit : {"crop", "scale", "sharpen"})
            if (auto q = bench::ratio_of(t, "BM_lumarko_" + edit + "/iterations:5/real_time",
                                         "BM_vips_cli_" + edit + "/iterations:5/real_time"))
                std::printf("%-10s %6.2f  (target <= 1.30) %s\n", edit.c_str(), *q, bench::verdict(*q, 1.3));
    });
}
