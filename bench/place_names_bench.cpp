// Place names at import by hand: 2,000 geotagged JPEGs whose cells are all cached, beside the
// same files without GPS in the same run (the ratio is the cost of the cache reads), and a few
// photos in new cells against a loopback fake service (each new cell costs the 1.1 s spacing
// plus the service's own time, both printed).
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include <benchmark/benchmark.h>
#include <exiv2/exiv2.hpp>
#include <fmt/format.h>
#include <vips/vips.h>

#include "app/app.h"
#include "app/headless_shell.h"
#include "base/progress.h"
#include "catalogue/catalogue.h"
#include "fakes/fake_service.h"
#include "import/import.h"

using namespace lumarko;
namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 2000;
constexpr int kCells = 40;
constexpr int kNewCells = 4;
constexpr auto kServiceTime = std::chrono::milliseconds(50);

void write_model(const fs::path& file, std::optional<std::pair<double, double>> position) {
    VipsImage* img = nullptr;
    vips_black(&img, 64, 48, "bands", 3, nullptr);
    vips_jpegsave(img, file.c_str(), nullptr);
    g_object_unref(img);
    auto image = Exiv2::ImageFactory::open(file.string());
    image->readMetadata();
    auto& d = image->exifData();
    d["Exif.Photo.DateTimeOriginal"] = "2021:07:14 18:30:05";
    d["Exif.Image.Make"] = "Canon";
    if (position) {
        auto dms = [](double v) {
            const int deg = static_cast<int>(v);
            const double m = (v - deg) * 60;
            return fmt::format("{}/1 {}/1 {}/10000", deg, static_cast<int>(m),
                               std::lround((m - static_cast<int>(m)) * 60 * 10000));
        };
        Exiv2::URationalValue la, lo;
        la.read(dms(position->first));
        lo.read(dms(position->second));
        d["Exif.GPSInfo.GPSLatitude"] = la;
        d["Exif.GPSInfo.GPSLatitudeRef"] = "N";
        d["Exif.GPSInfo.GPSLongitude"] = lo;
        d["Exif.GPSInfo.GPSLongitudeRef"] = "E";
    }
    image->writeMetadata();
}

struct Tree {
    fs::path root = fs::temp_directory_path() / "lumarko-place-names-bench";

    Tree() {
        fs::remove_all(root);
        fs::create_directories(root);
        VIPS_INIT("place-names-bench");
        for (int cell = 0; cell < kCells; ++cell) write_model(root / fmt::format("gps{}.jpg", cell), std::pair{48.1 + cell * 0.01, 11.5});
        write_model(root / "plain.jpg", std::nullopt);
        for (const char* kind : {"gps", "plain"}) fs::create_directories(root / kind);
        for (int i = 0; i < kFiles; ++i) {
            fs::copy_file(root / fmt::format("gps{}.jpg", i % kCells), root / "gps" / fmt::format("IMG_{}.jpg", i));
            fs::copy_file(root / "plain.jpg", root / "plain" / fmt::format("IMG_{}.jpg", i));
        }
        fs::create_directories(root / "new");
        for (int i = 0; i < kNewCells; ++i) write_model(root / "new" / fmt::format("n{}.jpg", i), std::pair{30.1 + i * 0.01, 10.5});
    }
    ~Tree() { fs::remove_all(root); }
};

Tree& tree() {
    static Tree t;
    return t;
}

// A fresh catalogue whose location cache holds the names of the tree's cached cells.
double import_seconds(const std::string& name, const fs::path& folder) {
    const fs::path catalog = tree().root / (name + ".sqlite3");
    fs::remove(catalog);
    (void)open_and_migrate_catalog(catalog);
    auto db = open_catalog_connection(catalog);
    for (int cell = 0; cell < kCells; ++cell)
        (void)db->execute("INSERT INTO location_cache VALUES(?1, 11500, 'Ort', 1)",
                          sql_params(location_cell_key(48.1 + cell * 0.01)));
    HeadlessShell shell{nullptr};
    App app{shell};
    ProgressSlot progress{JobKind::import};
    std::atomic<bool> cancel{false};
    CatalogPaths paths{catalog, tree().root / (name + "-caches"), tree().root / "backups"};
    auto t0 = std::chrono::steady_clock::now();
    auto jobs = run_folder_import(PathKey::of(folder), false, app, paths, progress, cancel);
    if (!jobs) std::cerr << "import failed: " << jobs.error() << "\n";
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_CachedCellsBesideNoGps(benchmark::State& state) {
    // No request may be made: a closed port answers nothing.
    ::setenv("LUMARKO_GEOCODER_URL", ("http://127.0.0.1:" + std::to_string(fakes::closed_port())).c_str(), 1);
    double gps = 1e9, plain = 1e9;
    for (auto _ : state) {
        // Alternated and the best of three taken, so that neither side pays for a cold cache.
        for (int round = 0; round < 3; ++round) {
            plain = std::min(plain, import_seconds("plain", tree().root / "plain"));
            gps = std::min(gps, import_seconds("gps", tree().root / "gps"));
        }
        state.SetIterationTime(gps);
    }
    state.counters["gps_files_per_s"] = kFiles / gps;
    state.counters["no_gps_s"] = plain;
    state.counters["ratio_to_no_gps"] = gps / plain;
}

void BM_NewCells(benchmark::State& state) {
    fakes::FakeService fake;
    fake.route("/reverse", fakes::FakeReply{.body = R"({"address":{"city":"Neu"}})", .delay = kServiceTime});
    ::setenv("LUMARKO_GEOCODER_URL", fake.base_url().c_str(), 1);
    double seconds = 0;
    for (auto _ : state) {
        seconds = import_seconds("new", tree().root / "new");
        state.SetIterationTime(seconds);
    }
    state.counters["new_cells"] = kNewCells;
    state.counters["requests"] = static_cast<double>(fake.request_count());
    state.counters["min_spacing_s"] = 1.1 * (kNewCells - 1);  // the first request of the process waits for none
    state.counters["service_s"] = kNewCells * std::chrono::duration<double>(kServiceTime).count();
    state.counters["per_cell_s"] = seconds / kNewCells;
}

}  // namespace

BENCHMARK(BM_CachedCellsBesideNoGps)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NewCells)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
