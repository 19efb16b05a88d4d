// Texture maps beside the vips command line in the same run: the three normal maps and the
// specular map of a 6000 × 4000 JPEG (without cataloguing) against `vips bandjoin_const` to PNG.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <vips/vips8>

#include "bench_tools.h"
#include "image_edit/internal.h"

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

bool run_vips_bandjoin() {
    return bench::run("/usr/bin/vips",
                      {"bandjoin_const", photo().string(), (photo().parent_path() / "cli.png").string(), "255"});
}

double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// The maps are journalled outputs, so they need a catalogue; nothing is catalogued in it.
const fs::path& catalog() {
    static fs::path p = [] {
        fs::path file = photo().parent_path() / "catalog.sqlite3";
        if (auto made = open_and_migrate_catalog(file); !made) {
            std::fprintf(stderr, "catalogue: %s\n", made.error().c_str());
            std::exit(1);
        }
        return file;
    }();
    return p;
}

double lumarko_maps(TextureMap kind) {
    auto t0 = std::chrono::steady_clock::now();
    auto done = write_texture_maps(catalog(), 1, photo(), kind, [](const fs::path& file) -> std::expected<void, std::string> {
        fs::remove(file);  // the next round writes the same names again
        return {};
    });
    if (!done) {
        std::fprintf(stderr, "maps: %s\n", done.error().c_str());
        std::exit(1);
    }
    return ms_since(t0);
}

double vips_runs(int n) {
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i)
        if (!run_vips_bandjoin()) {
            std::fprintf(stderr, "vips failed\n");
            std::exit(1);
        }
    return ms_since(t0);
}

}  // namespace

// texture_maps_bench [rounds]: ours and the peer in alternating rounds, medians printed.
int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    photo();
    catalog();
    std::vector<double> normal, normal_peer, specular, specular_peer;
    for (int r = 0; r < rounds; ++r) {
        normal.push_back(lumarko_maps(TextureMap::normal));
        normal_peer.push_back(vips_runs(3));
        specular.push_back(lumarko_maps(TextureMap::specular));
        specular_peer.push_back(vips_runs(1));
    }
    std::printf("Peer: /usr/bin/vips bandjoin_const <jpeg> <png> 255 (three runs for the normal maps).\n"
                "6000 x 4000 JPEG, medians of %d alternating rounds:\n", rounds);
    auto line = [](const char* map, double ours, double peer) {
        const double q = ours / peer;
        std::printf("%-10s lumarko %8.0f ms  vips %8.0f ms  ratio %5.2f (target <= 1.30) %s\n", map, ours, peer, q,
                    q <= 1.3 ? "ok" : "ABOVE TARGET");
    };
    line("normal", bench::median(normal), bench::median(normal_peer));
    line("specular", bench::median(specular), bench::median(specular_peer));
    return 0;
}
