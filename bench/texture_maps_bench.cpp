// Texture maps beside the vips command line in the same run: the three normal maps and the
// specular map of a 6000 × 4000 JPEG (without cataloguing) against `vips bandjoin_const` to PNG.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <vips/vips8>

#include "image_edit/internal.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;
using namespace lumarko;
using namespace lumarko::image_edit_detail;

// Smooth noise compresses like a photograph, unlike raw noise.
vips::VImage photo_like(int w, int h) {
    auto band = [&](double mean, int seed) {
        return vips::VImage::gaussnoise(w, h, vips::VImage::option()->set("mean", mean)->set("sigma", 50.0)->set("seed", seed))
            .gaussblur(2.0)
            .cast(VIPS_FORMAT_UCHAR);
    };
    return band(120, 1).bandjoin(band(128, 2)).bandjoin(band(100, 3)).copy(
        vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

const fs::path& photo() {
    static fs::path p = [] {
        ensure_image_library();
        fs::path dir = fs::temp_directory_path() / "lumarko-texture-maps-bench";
        fs::create_directories(dir);
        fs::path file = dir / "photo24.jpg";
        if (!fs::exists(file)) photo_like(6000, 4000).jpegsave(file.c_str(), vips::VImage::option()->set("Q", 88));
        return file;
    }();
    return p;
}

void run_vips_bandjoin(benchmark::State& state) {
    platform::ProcessCommand command;
    command.program = "/usr/bin/vips";
    command.args = {"bandjoin_const", photo().string(), (photo().parent_path() / "cli.png").string(), "255"};
    command.stdout_mode = platform::Stdio::null;
    command.stderr_mode = platform::Stdio::null;
    auto child = platform::Child::spawn(command);
    if (!child) return state.SkipWithError(child.error().c_str());
    auto code = child->wait();
    if (!code || *code != 0) state.SkipWithError("vips failed");
}

void maps(TextureMap kind, benchmark::State& state) {
    for (auto _ : state) {
        auto done = write_texture_maps(photo(), kind, [](const fs::path& file) -> std::expected<void, std::string> {
            fs::remove(file);  // the next round writes the same names again
            return {};
        });
        if (!done) state.SkipWithError(done.error().c_str());
    }
}

void BM_lumarko_normal(benchmark::State& state) { maps(TextureMap::normal, state); }
void BM_lumarko_specular(benchmark::State& state) { maps(TextureMap::specular, state); }
void BM_vips_cli_normal(benchmark::State& state) {
    for (auto _ : state)
        for (int i = 0; i < 3; ++i) run_vips_bandjoin(state);
}
void BM_vips_cli_specular(benchmark::State& state) {
    for (auto _ : state) run_vips_bandjoin(state);
}

BENCHMARK(BM_lumarko_normal)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_vips_cli_normal)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_lumarko_specular)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_vips_cli_specular)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nPeer: /usr/bin/vips bandjoin_const <jpeg> <png> 255 (three runs for the normal maps).\n"
                    "Ratios lumarko / vips, 6000 x 4000 JPEG:\n");
        for (const char* map : {"normal", "specular"}) {
            auto a = times_.find(std::string("BM_lumarko_") + map + "/iterations:3/real_time");
            auto b = times_.find(std::string("BM_vips_cli_") + map + "/iterations:3/real_time");
            if (a == times_.end() || b == times_.end() || b->second <= 0) continue;
            const double q = a->second / b->second;
            std::printf("%-10s %6.2f  (target <= 1.30) %s\n", map, q, q <= 1.3 ? "ok" : "ABOVE TARGET");
        }
    }

private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
