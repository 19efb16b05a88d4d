// Adding and comparing large catalogues: 50,000 incoming assets merged into 100,000, and
// 100,000 compared with 100,000, against the sqlite3 program joining the same two files.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "catalogue/catalogue.h"
#include "catalog_files/internal.h"
#include "catalogue/internal.h"

namespace {

using namespace lumarko;
namespace fs = std::filesystem;

// mkdtemp replaces the XXXXXX in place, so it needs the writable buffer of a string. The static
// makes one fresh folder per process, shared by all the catalogues.
fs::path bench_dir() {
    static fs::path dir = [] {
        std::string tmpl = (fs::temp_directory_path() / "lk-bench-XXXXXX").string();
        return fs::path(mkdtemp(tmpl.data()));
    }();
    return dir;
}

// A migrated catalogue of `count` assets whose paths start at `first`, rated by `rating_shift`.
fs::path make_catalogue(const std::string& name, int first, int count, int rating_shift) {
    fs::path file = bench_dir() / name;
    // The name alone decides reuse: a second call with the same name returns the existing file and
    // ignores the other arguments, so each combination needs its own name.
    if (fs::exists(file)) return file;
    if (!open_and_migrate_catalog(file)) std::abort();
    auto db = open_catalog_connection(file);
    // One transaction holds all the inserts; otherwise each row would be committed by itself and
    // building the catalogues would take far longer.
    auto tx = Transaction::begin_immediate(*db);
    (void)db->exec("INSERT INTO nodes(id, name, created_at) VALUES (1, 'Urlaub', 1), (2, 'Arbeit', 1)");
    auto st = db->prepare("INSERT INTO assets(asset_uuid, path, filename, extension, file_size, modified_at, imported_at, "
                          "rating, keywords) VALUES(?1, ?2, ?3, 'jpg', 1000, ?4, ?4, ?5, 'Strand')");
    // UUID, path and rating follow from i alone, so two catalogues with overlapping ranges hold
    // the same assets there. For i = 75,000 the path is /fotos/0/IMG_75000.jpg in both the base
    // and the incoming file.
    for (int i = first; i < first + count; ++i) {
        std::string fname = fmt::format("IMG_{}.jpg", i);
        (void)st->bind(sql_params(fmt::format("00000000-0000-4000-8000-{:012}", i), fmt::format("/fotos/{}/{}", i % 50, fname),
                                  fname, 1'600'000'000 + i, (i + rating_shift) % 6));
        (void)st->step();
        // SQLite refuses new bindings on a statement that has been stepped until it is reset.
        st->reset();
    }
    (void)db->exec("INSERT INTO node_assets(node_id, asset_id, added_at, position) SELECT 1 + id % 2, id, id, id FROM assets");
    (void)tx->commit();
    (void)db->exec("PRAGMA wal_checkpoint(TRUNCATE)");
    return file;
}

// Holds numbers 0 to 99,999. The incoming file holds 75,000 to 124,999, so 25,000 of its assets
// are already here and 25,000 are new.
fs::path base_active() { return make_catalogue("active-base.sqlite3", 0, 100'000, 0); }
// Half of it overlaps the active catalogue, half is new.
fs::path incoming() { return make_catalogue("incoming.sqlite3", 75'000, 50'000, 0); }
// Same paths, every tenth rating changed.
fs::path backup() {
    fs::path file = make_catalogue("backup.sqlite3", 0, 100'000, 0);
    // The static guards the update, because backup() is called by the benchmark and again by main,
    // and each run would shift the ratings once more. The modulo keeps them in 0 to 5: a 5 becomes
    // 0.
    static bool changed = [&] {
        auto db = open_catalog_connection(file);
        (void)db->exec("UPDATE assets SET rating=(rating+1)%6 WHERE id % 10 = 0; PRAGMA wal_checkpoint(TRUNCATE);");
        return true;
    }();
    (void)changed;
    return file;
}

// Milliseconds of one sqlite3 process, start-up included, or -1 when it exits with an error.
double run_peer(const std::string& sql_args) {
    auto t0 = std::chrono::steady_clock::now();
    if (std::system(("sqlite3 " + sql_args + " >/dev/null").c_str()) != 0) return -1;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void BM_AddCatalogue50kInto100k(benchmark::State& state) {
    fs::path in = incoming();
    for (auto _ : state) {
        // Adding changes the active catalogue, so each iteration works on a new copy of the
        // untouched base. Copying, and building the base on first use, happen while the timer is
        // stopped.
        state.PauseTiming();
        fs::path active = bench_dir() / "active.sqlite3";
        fs::remove(active);
        if (!copy_catalog_with_vacuum(base_active(), active, false)) std::abort();
        state.ResumeTiming();
        auto r = add_catalog_file(active, in);
        if (!r) state.SkipWithError(r.error().c_str());
        else state.counters["assets_added"] = static_cast<double>(r->assets);
    }
}
BENCHMARK(BM_AddCatalogue50kInto100k)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Compare100kWith100k(benchmark::State& state) {
    // Both files are built before the loop and only compared inside it, so all iterations see the
    // same data.
    fs::path active = base_active(), b = backup();
    for (auto _ : state) {
        auto r = compare_with_backup(active, b);
        if (!r) state.SkipWithError(r.error().c_str());
        else state.counters["changed"] = static_cast<double>(r->changed_count);
    }
}
BENCHMARK(BM_Compare100kWith100k)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    using clock = std::chrono::steady_clock;
    // The printed ratio comes from one more comparison timed by hand, next to one peer run. The
    // files are fetched before t0, so a run whose filter skipped the benchmarks does not time
    // building them.
    fs::path active = base_active(), b = backup();
    auto t0 = clock::now();
    (void)compare_with_backup(active, b);
    double ours = std::chrono::duration<double, std::milli>(clock::now() - t0).count();
    double peer = run_peer("'" + active.string() + "' \"ATTACH '" + b.string() +
                           "' AS c; SELECT COUNT(*) FROM assets a JOIN c.assets b ON b.path=a.path WHERE a.rating<>b.rating;\"");
    std::printf("peer: sqlite3 CLI joining the two catalogues by path once\n"
                "compare %.1f ms, peer %.1f ms, ratio %.2f (target: compare and add each < 1000 ms)\n",
                ours, peer, ours / peer);
    // Removed last, since the benchmarks and the peer all read from this folder.
    fs::remove_all(bench_dir());
    benchmark::Shutdown();
}
