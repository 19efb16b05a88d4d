// Keyword edits on 10,000 assets of the synthetic 100,000-asset catalogue, through the dispatcher,
// beside the sqlite3 program running the 10,000 UPDATE statements with the final values in one
// transaction (its best run less the best run of the same script without them, in the same run).
// Every run, ours and the peer's, starts from the catalogue's own keywords with an empty WAL:
// SQLite writes no page for an UPDATE that stores the same bytes, so both sides must really
// change the rows.
#include <chrono>
#include <fstream>
#include <future>
#include <iostream>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "../tests/support/harness.h"
#include "app/app_state.h"
#include "file_ops/snapshot_records.h"
#include "metadata/catalogue_reads.h"
#include "synthetic_catalogue.h"

using namespace lumarko;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

constexpr int kRuns = 7;

struct Fixture {
    fs::path dir = fs::temp_directory_path() / "lumarko-metadata-bench";
    fs::path file = dir / "catalog.sqlite3";
    std::shared_ptr<AppState> state = std::make_shared<AppState>();
    testing::Harness h;
    std::vector<std::int64_t> ids;
    std::vector<AssetKeywordSnapshot> original;

    Fixture() {
        fs::create_directories(dir);
        // Written anew every run: the edits below change the keywords.
        if (auto r = bench::make_synthetic_catalogue(file); !r) {
            std::cerr << r.error() << "\n";
            std::exit(1);
        }
        state->catalog_path = file;
        h.app().register_state(state);
        for (std::int64_t id = 1; id <= 100'000; id += 10) ids.push_back(id);
        auto db = open_catalog_connection(file);
        original = asset_keyword_snapshots(*db, ids).value();
    }

    void reset() {
        auto db = open_catalog_connection(file);
        if (!restore_asset_keyword_snapshots(*db, original) || !db->exec("PRAGMA wal_checkpoint(TRUNCATE)")) {
            std::cerr << "reset failed\n";
            std::exit(1);
        }
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

double seconds_of_call(const std::string& command, const json& args) {
    auto done = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    auto answer = done->get_future();
    auto t0 = std::chrono::steady_clock::now();
    deliver_command(fixture().h.app(), CommandCall(command, args, "main",
                                                   std::make_shared<ReplyChannel>([done](bool ok, std::string text) {
                                                       done->set_value({ok, std::move(text)});
                                                   })));
    auto [ok, text] = answer.get();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!ok) {
        std::cerr << command << ": " << text << "\n";
        std::exit(1);
    }
    return s;
}

std::string quoted(const std::optional<std::string>& v) {
    if (!v) return "NULL";
    std::string out = "'";
    for (char c : *v) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

double wall_seconds(const std::string& cmd) {
    auto t0 = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) std::cerr << "sqlite3 failed: " << cmd << "\n";
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The stored values of the ids written back by the sqlite3 program, with the connection's
// synchronous setting of the program's own connections.
double cli_seconds() {
    auto& f = fixture();
    auto db = open_catalog_connection(f.file);
    fs::path with = f.dir / "peer.sql", without = f.dir / "peer0.sql";
    {
        std::ofstream full(with), empty(without);
        for (auto* out : {&full, &empty}) *out << "PRAGMA synchronous=NORMAL;\nSELECT COUNT(*) FROM sqlite_schema;\n";
        full << "BEGIN;\n";
        for (std::int64_t id : f.ids) {
            auto v = db->query_opt_text("SELECT keywords FROM assets WHERE id=?1", sql_params(id));
            full << "UPDATE assets SET keywords=" << quoted(v.value_or(std::nullopt)) << " WHERE id=" << id << ";\n";
        }
        full << "COMMIT;\n";
    }
    auto cmd = [&](const fs::path& script) {
        return fmt::format("sqlite3 -batch '{}' < '{}' > /dev/null 2>&1", f.file.string(), script.string());
    };
    double best_with = 1e9, best_without = 1e9;
    for (int i = 0; i < kRuns; ++i) {
        f.reset();
        best_with = std::min(best_with, wall_seconds(cmd(with)));
        best_without = std::min(best_without, wall_seconds(cmd(without)));
    }
    return std::max(0.0, best_with - best_without);
}

// Best of the calls, then the peer on the values they left.
void run(benchmark::State& state, const std::string& command, const json& args) {
    double best = 1e9;
    for (auto _ : state) {
        for (int i = 0; i < kRuns; ++i) {
            fixture().reset();
            best = std::min(best, seconds_of_call(command, args));
        }
    }
    double peer = cli_seconds();
    state.counters["ours_ms"] = best * 1000;
    state.counters["sqlite3_cli_ms"] = peer * 1000;
    state.counters["ratio"] = peer > 0 ? best / peer : 0;
}

// Every listed asset changes.
void BM_AppendKeywords(benchmark::State& s) {
    run(s, "set_asset_keywords", {{"assetIds", fixture().ids}, {"keywords", "Meer; urlaub, Wandern"}, {"append", true}});
}

// The assets carrying one of the two keywords change; the others are read and stored as they were.
void BM_RenameKeywords(benchmark::State& s) {
    run(s, "modify_asset_keywords",
        {{"assetIds", fixture().ids}, {"previous", "urlaub, Strand"}, {"replacement", "Ferien, Küste"}});
}

}  // namespace

BENCHMARK(BM_AppendKeywords)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RenameKeywords)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    fixture();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
