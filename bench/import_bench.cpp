// Import speed by hand: 20,000 small JPEGs with EXIF in 100 folders. Prints files per second
// of the walk (beside `find -type f`), the first import (thumbnails not included), an unchanged
// re-run and an unchanged refresh, and the ratio to `exiftool -fast2 -j -r` on the same tree.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#include <benchmark/benchmark.h>
#include <exiv2/exiv2.hpp>
#include <vips/vips.h>

#include "catalogue/catalogue.h"
#include "import/import.h"
#include "import/walk.h"
#include "app/app.h"
#include "app/headless_shell.h"
#include "base/progress.h"

using namespace lumarko;
namespace fs = std::filesystem;

namespace {

constexpr int kFolders = 100;
constexpr int kPerFolder = 200;

struct Tree {
    // The order of these members matters: media and catalog are built from root, and members are
    // initialized in the order they are declared.
    fs::path root = fs::temp_directory_path() / "lumarko-import-bench";
    fs::path media = root / "media";
    fs::path catalog = root / "catalog.sqlite3";

    // Makes one small JPEG, gives it EXIF data, then copies it 200 times into each of 100 folders.
    // The tags have to be written before the copying, so that the metadata work is done once and
    // not 20,000 times.
    Tree() {
        fs::remove_all(root);
        fs::create_directories(media);
        VIPS_INIT("import-bench");
        auto model = (root / "model.jpg").string();
        VipsImage* img = nullptr;
        vips_black(&img, 64, 48, "bands", 3, nullptr);
        vips_jpegsave(img, model.c_str(), nullptr);
        g_object_unref(img);
        auto image = Exiv2::ImageFactory::open(model);
        image->readMetadata();
        auto& d = image->exifData();
        d["Exif.Photo.DateTimeOriginal"] = "2021:07:14 18:30:05";
        d["Exif.Image.Make"] = "Canon";
        d["Exif.Image.Model"] = "EOS";
        // EXIF stores these as fractions: 28/10 is an aperture of 2.8, and the line below is 1/125
        // s.
        d["Exif.Photo.FNumber"] = Exiv2::URational(28, 10);
        d["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 125);
        d["Exif.Photo.FocalLength"] = Exiv2::URational(50, 1);
        // The cast selects Exiv2's unsigned short type for this tag; a plain int would be stored
        // as a long.
        d["Exif.Photo.ISOSpeedRatings"] = uint16_t(100);
        image->writeMetadata();
        for (int f = 0; f < kFolders; ++f) {
            auto folder = media / ("ordner" + std::to_string(f));
            fs::create_directories(folder);
            for (int i = 0; i < kPerFolder; ++i) fs::copy_file(model, folder / ("IMG_" + std::to_string(i) + ".jpg"));
        }
        open_and_migrate_catalog(catalog);
    }
    ~Tree() { fs::remove_all(root); }
    int files() const { return kFolders * kPerFolder; }
};

// Created on first use and shared by both benchmarks, so the 20,000 files are written once. The
// folder is removed when the static object is destroyed at program exit.
Tree& tree() {
    static Tree t;
    return t;
}

// Carry the import times out of the benchmark to main. They stay 0 when a filter skips that
// benchmark.
double g_first_s = 0, g_rerun_s = 0, g_exiftool_s = 0;

double seconds_of(const std::function<void()>& fn) {
    auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Includes the start of the shell. A command that fails is reported on stderr and its time is
// returned all the same, so look for that message before using a ratio.
double shell_seconds(const std::string& command) {
    return seconds_of([&] {
        if (std::system(command.c_str()) != 0) std::cerr << "peer failed: " << command << "\n";
    });
}

// Holds what one import call needs. The shell comes before the app, which is constructed from it.
// The catalog is the tree's, so a second run sees what the first one stored.
struct Importer {
    HeadlessShell shell{nullptr};
    App app{shell};
    ProgressSlot progress{JobKind::import};
    std::atomic<bool> cancel{false};
    CatalogPaths paths{tree().catalog, tree().root / "catalog-caches", tree().root / "backups"};

    // Returns the number of jobs the import hands back, or 0 after printing the error.
    std::size_t run(bool refresh) {
        auto jobs = run_folder_import(PathKey::of(tree().media), refresh, app, paths, progress, cancel);
        if (!jobs) std::cerr << "import failed: " << jobs.error() << "\n";
        return jobs ? jobs->size() : 0;
    }
};

void BM_Walk(benchmark::State& state) {
    auto& t = tree();
    std::atomic<bool> cancel{false};
    double ours = 0;
    for (auto _ : state) {
        // Overwritten in each round, so the counters below describe the last of the three walks.
        // DoNotOptimize keeps the unused result from being optimized away.
        ours = seconds_of([&] { benchmark::DoNotOptimize(walk_media_files(t.media.string(), {}, cancel, nullptr)); });
        state.SetIterationTime(ours);
    }
    double peer = shell_seconds("find '" + t.media.string() + "' -type f > /dev/null");
    state.counters["files_per_s"] = t.files() / ours;
    state.counters["find_s"] = peer;
    // Below 1 means the walk was faster than find, whose time includes starting a shell and a
    // process.
    state.counters["ratio_to_find"] = ours / peer;
}

void BM_FirstImportAndUnchangedRerun(benchmark::State& state) {
    auto& t = tree();
    double first = 0, rerun = 0, refresh = 0;
    for (auto _ : state) {
        Importer imp;
        first = seconds_of([&] { imp.run(false); });
        // Give every row a current thumbnail, as the thumbnail pass would, so that the re-run finds
        // nothing to do.
        auto db = open_catalog_connection(t.catalog);
        // One byte is enough to make the path exist. It lies beside the media folder, not in it,
        // so the import doesn't come across it.
        std::ofstream(t.root / "thumb.jpg") << "x";
        (void)db->execute("UPDATE assets SET thumb_path=?1, thumbnail_version=2", sql_params((t.root / "thumb.jpg").string()));
        rerun = seconds_of([&] { imp.run(false); });
        refresh = seconds_of([&] { imp.run(true); });
        // Just the first import counts as the benchmark's time; the re-run and the refresh appear
        // as counters.
        state.SetIterationTime(first);
    }
    double peer = shell_seconds("exiftool -fast2 -j -r '" + t.media.string() + "' > /dev/null 2>&1");
    g_first_s = first;
    g_rerun_s = rerun;
    g_exiftool_s = peer;
    state.counters["import_files_per_s"] = t.files() / first;
    state.counters["rerun_files_per_s"] = t.files() / rerun;
    state.counters["refresh_files_per_s"] = t.files() / refresh;
    state.counters["exiftool_s"] = peer;
    state.counters["ratio_to_exiftool"] = first / peer;
}

}  // namespace

// The walk changes nothing and can be repeated. The import gets a single iteration, because a
// second would start with a filled catalog and its "first" import would be another re-run.
BENCHMARK(BM_Walk)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstImportAndUnchangedRerun)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // Skips the summary, and the divisions in it, unless both times were measured. As an example,
    // 1 s against 25 s for exiftool is a ratio of 0.04, within the target.
    if (g_first_s > 0 && g_exiftool_s > 0)
        std::cout << "first import " << g_first_s << " s, exiftool -fast2 -j -r " << g_exiftool_s << " s, ratio "
                  << g_first_s / g_exiftool_s << " (target <= 0.05); unchanged re-run " << g_rerun_s << " s ("
                  << g_rerun_s / g_first_s << " of this first import)\n";
    benchmark::Shutdown();
}
