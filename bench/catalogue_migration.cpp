// Start-up cost of the migration run on a large catalogue (100,000 assets), up to date and
// without UUIDs, against the sqlite3 program scanning the same file once.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "catalogue/catalogue.h"

namespace {

using namespace lumarko;
namespace fs = std::filesystem;

constexpr int kAssets = 100'000;

// The folder is created on the first call and kept for the whole process; mkdtemp fills in the
// XXXXXX, so runs do not meet each other's files.
fs::path bench_dir() {
    static fs::path dir = [] {
        std::string tmpl = (fs::temp_directory_path() / "lk-bench-XXXXXX").string();
        return fs::path(mkdtemp(tmpl.data()));
    }();
    return dir;
}

// A migrated catalogue with kAssets assets in a few folders, a third of them in collections.
fs::path make_catalogue(const std::string& name) {
    fs::path file = bench_dir() / name;
    // The up-to-date catalogue is asked for by every benchmark and by main; only the first call
    // pays for the 100,000 inserts.
    if (fs::exists(file)) return file;
    if (auto m = open_and_migrate_catalog(file); !m) std::abort();
    auto db = open_catalog_connection(file);
    // All rows go in under a single commit, which keeps the set-up short.
    auto tx = Transaction::begin_immediate(*db);
    (void)db->exec("INSERT INTO nodes(id, name, created_at) VALUES (1, 'Urlaub', 1)");
    auto st = db->prepare("INSERT INTO assets(asset_uuid, path, filename, extension, file_size, modified_at, imported_at, "
                          "rating) VALUES(?1, ?2, ?3, 'jpg', 1000, ?4, ?4, ?5)");
    // Assets are spread over 50 folders and ratings 0 to 5: i = 123 becomes /fotos/23/IMG_123.jpg
    // with rating 3. Each row gets a UUID at once, so this file has none left to fill.
    for (int i = 0; i < kAssets; ++i) {
        std::string fname = fmt::format("IMG_{}.jpg", i);
        (void)st->bind(sql_params(new_uuid_v4(), fmt::format("/fotos/{}/{}", i % 50, fname), fname, 1'600'000'000 + i, i % 6));
        (void)st->step();
        // Needed before the next bind, which SQLite rejects on a statement still in use.
        st->reset();
    }
    (void)db->exec("INSERT INTO node_assets(node_id, asset_id, added_at, position) SELECT 1, id, id, id FROM assets WHERE id % 3 = 0");
    (void)tx->commit();
    (void)db->exec("PRAGMA wal_checkpoint(TRUNCATE)");
    return file;
}

void BM_MigrateUpToDate(benchmark::State& state) {
    // Fetched before the loop, so building it is not timed. Each iteration opens the same file
    // again.
    fs::path file = make_catalogue("up-to-date.sqlite3");
    for (auto _ : state)
        if (auto r = open_and_migrate_catalog(file); !r) state.SkipWithError(r.error().c_str());
}
BENCHMARK(BM_MigrateUpToDate)->Unit(benchmark::kMillisecond)->Iterations(10);

// The migration fills the UUIDs it finds missing, so a file serves for one iteration only. Each
// one gets a new copy, stripped of its UUIDs while the timer is paused.
void BM_MigrateFillsUuids(benchmark::State& state) {
    fs::path base = make_catalogue("up-to-date.sqlite3");
    for (auto _ : state) {
        state.PauseTiming();
        fs::path file = bench_dir() / "no-uuids.sqlite3";
        // VACUUM INTO fails when its target already exists with content, so the previous copy has
        // to go first.
        fs::remove(file);
        {
            auto db = open_catalog_connection(base);
            (void)db->execute("VACUUM INTO ?1", sql_params(file.string()));
        }
        {
            // With the index gone the update need not maintain it. The inner scope closes this
            // connection before the timed migration opens the file.
            auto db = open_catalog_connection(file);
            (void)db->exec("DROP INDEX idx_assets_uuid; UPDATE assets SET asset_uuid=NULL");
        }
        state.ResumeTiming();
        if (auto r = open_and_migrate_catalog(file); !r) state.SkipWithError(r.error().c_str());
    }
}
BENCHMARK(BM_MigrateFillsUuids)->Unit(benchmark::kMillisecond)->Iterations(3);

// Peer: the sqlite3 program opening the file and scanning every asset once.
void BM_Peer_Sqlite3FullScan(benchmark::State& state) {
    fs::path file = make_catalogue("up-to-date.sqlite3");
    // The generated names all begin with IMG_, so the pattern matches none and the count is 0; the
    // work is in testing the names.
    std::string cmd = "sqlite3 '" + file.string() + "' \"SELECT COUNT(*) FROM assets WHERE filename GLOB '.*'\" >/dev/null";
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("sqlite3 failed");
}
BENCHMARK(BM_Peer_Sqlite3FullScan)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // The ratio to the peer, measured in this run.
    using clock = std::chrono::steady_clock;
    // One hand-timed migration and one peer run follow each other, with t1 ending the first and
    // starting the second. The peer's time includes starting a shell and the sqlite3 process.
    fs::path file = make_catalogue("up-to-date.sqlite3");
    auto t0 = clock::now();
    (void)open_and_migrate_catalog(file);
    auto t1 = clock::now();
    std::string cmd = "sqlite3 '" + file.string() + "' \"SELECT COUNT(*) FROM assets WHERE filename GLOB '.*'\" >/dev/null";
    (void)std::system(cmd.c_str());
    auto t2 = clock::now();
    double ours = std::chrono::duration<double, std::milli>(t1 - t0).count();
    double peer = std::chrono::duration<double, std::milli>(t2 - t1).count();
    std::printf("peer: sqlite3 CLI full scan of %d assets\nmigration %.1f ms, peer %.1f ms, ratio %.2f (target: migration < 300 ms)\n",
                kAssets, ours, peer, ours / peer);
    // Comes after the last timing, because the peer still reads the catalogue in this folder.
    fs::remove_all(bench_dir());
    benchmark::Shutdown();
}
