// The thumbnail pass beside `vipsthumbnail` on the same 24 MP JPEGs, the visual hashing of one
// thumbnail, a backfill check of 100,000 current rows and the similar-asset search over 100,000
// analyses (with and without the hash index). Files: LUMARKO_BENCH_PASS_FILES (default 20).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>

#include <fmt/format.h>
#include <vips/vips8>

#include "catalogue/catalogue.h"
#include "import/import.h"
#include "app/app.h"
#include "app/headless_shell.h"
#include "base/progress.h"
#include "catalogue/asset_records.h"
#include "thumbnails/thumbnails.h"

namespace {

namespace fs = std::filesystem;
using namespace lumarko;

// Measures the whole thumbnail pass against a command line tool on the same photos, then hashing,
// the backfill check and the similar-asset search on their own. The photos are created once and
// stay on disk between runs, while the databases are deleted and built again in each process that
// uses them. The two pass benchmarks leave their time per file in globals, which main turns into a
// ratio after all benchmarks have run.
fs::path bench_dir() {
    static fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / "lumarko-thumbnail-pass-bench";
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

// atoi gives 0 for text without a leading number, so an unusable value, 0 and a negative number
// all fall back to 20.
int pass_files() {
    const char* v = std::getenv("LUMARKO_BENCH_PASS_FILES");
    int n = v ? std::atoi(v) : 20;
    return n > 0 ? n : 20;
}

// Existing files are reused by name, so raising the count from 20 to 30 creates only ten more. The
// list is fixed at the first call.
const std::vector<fs::path>& photos() {
    static std::vector<fs::path> list = [] {
        ensure_image_library();
        std::vector<fs::path> out;
        for (int i = 0; i < pass_files(); ++i) {
            fs::path p = bench_dir() / fmt::format("photo{}.jpg", i);
            if (!fs::exists(p)) {
                auto band = [&](double mean) {
                    return vips::VImage::gaussnoise(6000, 4000, vips::VImage::option()->set("mean", mean)->set("sigma", 50.0))
                        .gaussblur(2.0)
                        .cast(VIPS_FORMAT_UCHAR);
                };
                band(120).bandjoin(band(128)).bandjoin(band(100)).jpegsave(p.c_str(), vips::VImage::option()->set("Q", 88));
            }
            out.push_back(p);
        }
        return out;
    }();
    return list;
}

// A fresh world for one pass. The constructor deletes the database and the cache folder of the
// previous one, so no thumbnail from an earlier pass is left there to be found.
struct PassWorld {
    HeadlessShell shell{nullptr};
    // Built from shell, so it must stay declared after it: members are constructed in the order of
    // their declaration and destroyed in reverse.
    App app{shell};
    ProgressSlot slot{JobKind::thumbnail};
    std::atomic<bool> cancel{false};
    CatalogPaths paths;
    std::vector<ThumbnailJob> jobs;
    PassWorld() {
        paths.catalog_file = bench_dir() / "pass.sqlite";
        paths.cache_root = bench_dir() / "caches";
        std::error_code ec;
        for (auto s : {"", "-wal", "-shm"}) fs::remove(paths.catalog_file.string() + s, ec);
        fs::remove_all(paths.cache_root, ec);
        (void)open_and_migrate_catalog(paths.catalog_file);
        auto db = open_catalog_connection(paths.catalog_file);
        auto dirs = ensure_catalog_cache_dirs(paths, *db);
        for (const auto& p : photos()) {
            // The same uuid goes into the asset's row and into the name of its thumbnail file,
            // which ties the two together.
            const std::string uuid = new_uuid_v4();
            (void)db->execute("INSERT INTO assets (asset_uuid, path, filename, extension, file_size, modified_at, imported_at) "
                              "VALUES (?1, ?2, ?3, 'jpg', 1, 0, 0)",
                              sql_params(uuid, p.string(), p.filename().string()));
            // The database assigns the id, so it is read back through the path, which is different
            // for each photo.
            jobs.push_back(ThumbnailJob{p.string(), (dirs->first / (uuid + ".jpg")).string(),
                                        *db->query_int("SELECT id FROM assets WHERE path=?1", sql_params(p.string())), true});
        }
    }
};

// 0 means that the benchmark has not run; main checks this before dividing.
double g_pass_ms = 0, g_cli_ms = 0;

void BM_thumbnail_pass_24mp(benchmark::State& state) {
    for (auto _ : state) {
        // Deleting the old world, inserting the rows and, on the first run, creating the photos
        // all happen while the clock is paused.
        state.PauseTiming();
        PassWorld w;
        auto db = open_catalog_connection(w.paths.catalog_file);
        state.ResumeTiming();
        // A separate stopwatch covers just the pass. The library's own time also includes the
        // destruction of the world at the end of the loop body.
        auto start = std::chrono::steady_clock::now();
        auto r = generate_thumbnails(w.app, *db, w.paths, w.slot, w.cancel, w.jobs, "Bench", "Bench");
        // Divides by the number of jobs, so 2400 ms for 20 photos gives 120 ms. A further
        // iteration would overwrite the value, not average it.
        g_pass_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / w.jobs.size();
        if (!r) state.SkipWithError(r.error().c_str());
    }
    state.counters["ms_per_file"] = g_pass_ms;
}

void BM_vipsthumbnail_cli_24mp(benchmark::State& state) {
    const fs::path out = bench_dir() / "cli";
    fs::create_directories(out);
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        for (const auto& p : photos()) {
            // fmt leaves %s alone, and vipsthumbnail replaces it with the input's base name, so
            // photo3.jpg ends up as cli/photo3.jpg. The paths stand in single quotes for the shell
            // and must not contain one themselves.
            std::string cmd = fmt::format("vipsthumbnail '{}' --size 640x640 -o '{}/%s.jpg[Q=82]'", p.string(), out.string());
            if (std::system(cmd.c_str()) != 0) state.SkipWithError("vipsthumbnail failed");
        }
        g_cli_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / photos().size();
    }
    state.counters["ms_per_file"] = g_cli_ms;
}

void BM_visual_hashes(benchmark::State& state) {
    ensure_image_library();
    // 640 x 427 is the size a 3:2 photo has after fitting into 640 pixels.
    const fs::path thumb = bench_dir() / "thumb.jpg";
    vips::VImage::gaussnoise(640, 427).cast(VIPS_FORMAT_UCHAR).bandjoin(vips::VImage::gaussnoise(640, 427).cast(VIPS_FORMAT_UCHAR))
        .bandjoin(vips::VImage::gaussnoise(640, 427).cast(VIPS_FORMAT_UCHAR))
        .jpegsave(thumb.c_str());
    for (auto _ : state) benchmark::DoNotOptimize(compute_visual_hashes(thumb));
}

// 100,000 assets whose thumbnails are current, and an analysis row for each.
fs::path big_catalogue() {
    static fs::path file = [] {
        ensure_image_library();
        fs::path f = bench_dir() / "big.sqlite";
        std::error_code ec;
        for (auto s : {"", "-wal", "-shm"}) fs::remove(f.string() + s, ec);
        (void)open_and_migrate_catalog(f);
        auto db = open_catalog_connection(f);
        const fs::path thumb = bench_dir() / "current.jpg";
        // One small picture serves as the thumbnail of all 100,000 rows, so each thumb_path names
        // a file that exists.
        vips::VImage::black(64, 64).jpegsave(thumb.c_str());
        std::mt19937_64 rng(7);
        // Each digit takes one draw and stands for 4 bits, so 32 digits make a hash of 128 bits.
        auto hex = [&](int digits) {
            std::string s;
            for (int i = 0; i < digits; ++i) s += "0123456789abcdef"[rng() % 16];
            return s;
        };
        // Without a transaction each of the 200,000 inserts would be a commit of its own.
        auto tx = Transaction::begin_immediate(*db);
        // The analysis rows use i + 1 as the asset id without reading it back. This fits because
        // the database is new and the assets are inserted in order, starting at id 1.
        for (int i = 0; i < 100'000; ++i) {
            (void)db->execute("INSERT INTO assets (asset_uuid, path, filename, extension, file_size, modified_at, imported_at, "
                              "thumb_path, thumbnail_version) VALUES (?1, ?2, ?3, 'jpg', 1, 0, 0, ?4, 2)",
                              sql_params(new_uuid_v4(), fmt::format("/bench/p{}.jpg", i), fmt::format("p{}.jpg", i),
                                         thumb.string()));
            (void)db->execute("INSERT INTO asset_analysis (asset_id, visual_hash, perceptual_hash, color_signature, "
                              "visual_hash_version, visual_hash_indexed_at, updated_at) VALUES (?1, ?2, ?3, ?4, 2, 1, 1)",
                              sql_params(static_cast<std::int64_t>(i + 1), hex(32), hex(64), hex(128)));
        }
        (void)tx->commit();
        return f;
    }();
    return file;
}

// The big catalogue is built while paths is set up, before the loop, so its creation is not part
// of the time.
void BM_backfill_check_100k_nothing_to_do(benchmark::State& state) {
    HeadlessShell shell{nullptr};
    App app{shell};
    ProgressSlot slot{JobKind::thumbnail};
    std::atomic<bool> cancel{false};
    CatalogPaths paths{big_catalogue(), bench_dir() / "big-caches", {}};
    for (auto _ : state) {
        auto r = run_thumbnail_backfill(app, paths, slot, cancel);
        if (!r) state.SkipWithError(r.error().c_str());
    }
}

// Both variants share one database file, and the index outlasts the run that made it. Each run
// therefore creates or drops it explicitly instead of relying on what the one before left.
void BM_find_similar_100k(benchmark::State& state) {
    const bool indexed = state.range(0) != 0;
    auto db = open_catalog_connection(big_catalogue());
    (void)db->execute(indexed ? "CREATE INDEX IF NOT EXISTS idx_asset_analysis_visual_hash ON asset_analysis(visual_hash_version, visual_hash)"
                              : "DROP INDEX IF EXISTS idx_asset_analysis_visual_hash");
    // The first search after a change loads the hashes; the timed ones find them held.
    MediaCaches caches;
    // The loading search is timed apart and reported as first_ms. The loop must go on with the
    // same caches object, or each round would load again.
    const auto load_start = std::chrono::steady_clock::now();
    (void)search_similar_assets(caches, big_catalogue(), 1, std::nullopt, std::nullopt);
    state.counters["first_ms"] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - load_start).count();
    for (auto _ : state) {
        auto r = search_similar_assets(caches, big_catalogue(), 1, std::nullopt, std::nullopt);
        if (!r) state.SkipWithError(r.error().c_str());
    }
    state.SetLabel(indexed ? "with hash index" : "without hash index");
}

}  // namespace

// Stays first: its paused set-up creates the photos, which the timer of the next benchmark would
// otherwise include.
BENCHMARK(BM_thumbnail_pass_24mp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_vipsthumbnail_cli_24mp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
// CPU time of the whole process, so work handed to libvips' worker threads is counted too.
BENCHMARK(BM_visual_hashes)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_backfill_check_100k_nothing_to_do)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_find_similar_100k)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // With a filter on the command line one of the two may not have run; then there is no ratio to
    // print.
    if (g_pass_ms > 0 && g_cli_ms > 0)
        std::cout << fmt::format("thumbnail pass {:.1f} ms/file, vipsthumbnail {:.1f} ms/file, ratio {:.2f} (target <= 0.70)\n",
                                 g_pass_ms, g_cli_ms, g_pass_ms / g_cli_ms);
    benchmark::Shutdown();
}
