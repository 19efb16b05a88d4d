// The import of a manifest whose top collection has 100,000 children of one name, beside the
// same manifest with 100,000 distinct names, each into a fresh catalogue: the free names of the
// same-named children must not cost more than the plain inserts (the ratio printed).
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iostream>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "../tests/support/harness.h"
#include "bench_tools.h"
#include "app/app_state.h"
#include "catalogue/catalogue.h"

using namespace lumarko;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Odd on purpose of the median: with three sorted values it takes the middle one, so a single slow
// import does not move the result.
constexpr int kRuns = 3;
constexpr int kChildren = 100'000;

void must(bool ok, std::string_view what) {
    if (!ok) {
        std::cerr << "failed: " << what << "\n";
        std::exit(1);
    }
}

const fs::path& bench_dir() {
    static const fs::path dir = fs::temp_directory_path() / "lumarko-import-names-bench";
    return dir;
}

// The two manifests differ only in the children's names. No collection has assets, so the
// difference in import time comes from handling the names.
fs::path write_manifest(bool same_names) {
    json children = json::array();
    for (int i = 0; i < kChildren; ++i)
        children.push_back({{"name", same_names ? std::string("Teil") : fmt::format("Teil {}", i)},
                            {"assets", json::array()},
                            {"children", json::array()}});
    json m = {{"format", "de.tovi.lumarko.collection"},
              {"version", 1},
              {"exported_at", 0},
              {"collection", {{"name", "Import"}, {"assets", json::array()}, {"children", std::move(children)}}}};
    fs::path file = bench_dir() / (same_names ? "same.json" : "distinct.json");
    // The temporary stream is closed at the end of this statement, so the manifest is complete on
    // disk before an import reads it.
    std::ofstream(file) << m.dump();
    return file;
}

// Seconds of one import of `manifest` into a fresh catalogue.
double import_seconds(const fs::path& manifest, int run) {
    auto state = std::make_shared<AppState>();
    // The folder carries the manifest's stem and the run, such as run-same-0 and run-distinct-0,
    // so no import sees collections from another one.
    state->data_dir = bench_dir() / fmt::format("run-{}-{}", manifest.stem().string(), run);
    state->catalog_path = state->data_dir / "catalog.sqlite3";
    state->catalog_caches_dir = state->data_dir / "catalog-caches";
    fs::create_directories(state->data_dir);
    must(static_cast<bool>(open_and_migrate_catalog(state->catalog_path)), "catalogue");
    testing::Harness h;
    must(static_cast<bool>(h.app().register_state(state)), "state");
    // The command gets no arguments and takes the manifest from the file dialog, so the answer
    // must be queued before the command is delivered.
    h.shell().queue_dialog_answer(std::vector<std::string>{manifest.string()});
    // A promise cannot be copied. Sharing it lets the reply callback be copied and keeps the
    // promise alive for as long as the callback exists.
    auto done = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    auto future = done->get_future();
    auto t0 = std::chrono::steady_clock::now();
    deliver_command(h.app(), CommandCall("import_collection", json::object(), "main",
                                         std::make_shared<ReplyChannel>([done](bool ok, std::string text) {
                                             done->set_value({ok, std::move(text)});
                                         })));
    // Blocks until the reply arrives, so the time covers the import from delivery to answer.
    // Building the catalogue and the harness lies before t0.
    auto [ok, text] = future.get();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    must(ok, "import_collection: " + text);
    // 100,001 in all: the 100,000 children and the top collection "Import". A run that dropped or
    // merged same-named children would stop here instead of looking fast.
    must(json::parse(text)["collections"] == kChildren + 1, "collection count");
    std::error_code ec;
    fs::remove_all(state->data_dir, ec);
    return seconds;
}

void BM_ImportSameNamedChildren(benchmark::State& state) {
    const fs::path same = write_manifest(true), distinct = write_manifest(false);
    std::vector<double> ours, peer;
    for (auto _ : state) {
        for (int r = 0; r < kRuns; ++r) {
            // The two kinds alternate within each round, so a change in the machine's load during
            // the benchmark touches both medians.
            peer.push_back(import_seconds(distinct, r));
            ours.push_back(import_seconds(same, r));
        }
    }
    const double o = bench::median(ours), p = bench::median(peer);
    state.counters["same_names_ms"] = o * 1000;
    state.counters["distinct_names_ms"] = p * 1000;
    // A peer time of zero gives a ratio of 0 instead of a division by zero.
    state.counters["ratio"] = p > 0 ? o / p : 0;
    std::cout << fmt::format("{} same-named children: {:.0f} ms; {} distinct names: {:.0f} ms; ratio {:.2f} (target <= 3)\n",
                             kChildren, o * 1000, kChildren, p * 1000, p > 0 ? o / p : 0);
}

}  // namespace

// The repetitions are in the inner loop, so one iteration is enough. The time the framework
// reports covers all six imports; the counters hold the medians for one.
BENCHMARK(BM_ImportSameNamedChildren)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Must come before the benchmarks, since write_manifest opens its files here without creating
    // the folder.
    fs::create_directories(bench_dir());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(bench_dir(), ec);
    return 0;
}
