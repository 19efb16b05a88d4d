// Collection speed on the synthetic 100,000-asset catalogue, through the dispatcher with the JSON
// answer, beside the sqlite3 program running the same statements in one transaction (a fresh
// process each run, less the same process without the statements).
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iostream>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "../tests/support/harness.h"
#include "app/app_state.h"
#include "query/query.h"
#include "synthetic_catalogue.h"

using namespace lumarko;
using nlohmann::json;
namespace fs = std::filesystem;
using Ids = std::vector<std::int64_t>;

namespace {

// Runs inside one benchmark iteration; the smallest time of the runs is kept, so a run slowed by
// other work on the machine does not count.
constexpr int kRuns = 5;
// The literal "10000" that the two member benchmarks expect as the answer repeats this figure, so
// both have to change together.
constexpr int kMembers = 10'000;

// Holds the catalogue under the temporary folder, the app that answers the dispatched commands,
// and a second, direct connection for set-up work that must stay out of the timings. The
// initializer of file reads dir, so dir has to stay declared before it.
struct Fixture {
    fs::path dir = fs::temp_directory_path() / "lumarko-collections-bench";
    fs::path file = dir / "catalog.sqlite3";
    std::shared_ptr<AppState> state = std::make_shared<AppState>();
    testing::Harness h;
    CatalogConnection db;

    Fixture() {
        fs::create_directories(dir);
        // Always anew: the runs add collections and orders.
        if (auto r = bench::make_synthetic_catalogue(file); !r) {
            std::cerr << r.error() << "\n";
            std::exit(1);
        }
        state->catalog_path = file;
        h.app().register_state(state);
        db = std::move(*open_catalog_connection(file));
    }
};

// Built on the first call and shared by the benchmarks from then on. main calls it before the
// benchmarks start, so making the catalogue falls into no timing.
Fixture& fixture() {
    static Fixture f;
    return f;
}

// Ends the process at the first failure, because a command that fails early would otherwise be
// reported as a very fast one.
void must(bool ok, std::string_view what) {
    if (!ok) {
        std::cerr << "failed: " << what << "\n";
        std::exit(1);
    }
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// One call through the dispatcher, answered as the JSON text the page would receive.
double timed_dispatch(const std::string& command, const json& args, std::string_view expected = {}) {
    // The promise is shared between this function and the reply callback, so it lives as long as
    // either of them still holds it.
    auto done = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    auto future = done->get_future();
    // The clock starts before the CommandCall is built, so copying the arguments counts towards
    // the time; with 10,000 ids that copy is part of the work.
    auto t0 = std::chrono::steady_clock::now();
    deliver_command(fixture().h.app(),
                    CommandCall(command, args, "main", std::make_shared<ReplyChannel>([done](bool ok, std::string text) {
                                    done->set_value({ok, std::move(text)});
                                })));
    // Blocks until the callback has delivered the answer. The time is taken right after that,
    // before the check and its message are put together.
    auto [ok, text] = future.get();
    double s = seconds_since(t0);
    // An empty expected text skips the comparison, but the command must still have succeeded.
    must(ok && (expected.empty() || text == expected), command + ": " + text);
    benchmark::DoNotOptimize(text.size());
    return s;
}

// A fresh sqlite3 process on the catalogue with the script, less the same without the statements.
double cli_seconds(const std::string& statements) {
    fs::path with = fixture().dir / "peer.sql", without = fixture().dir / "peer0.sql";
    for (bool run : {true, false}) {
        std::ofstream out(run ? with : without);
        out << ".output /dev/null\nPRAGMA foreign_keys=ON;\nSELECT COUNT(*) FROM sqlite_schema;\n";
        if (run) out << statements;
    }
    auto wall = [&](const fs::path& script) {
        auto t0 = std::chrono::steady_clock::now();
        // With -bail the program stops at the first failing statement and exits with an error,
        // which must() then sees. The quotes keep paths with spaces in one piece.
        std::string cmd = fmt::format("sqlite3 -batch -bail '{}' < '{}' > /dev/null 2>&1", fixture().file.string(),
                                      script.string());
        must(std::system(cmd.c_str()) == 0, "sqlite3 " + script.string());
        return seconds_since(t0);
    };
    double s_with = wall(with), s_without = wall(without);
    // Two process runs vary, so for very short statements the difference can fall below zero: 12
    // ms with and 13 ms without gives 0, not -1 ms.
    return std::max(0.0, s_with - s_without);
}

// Inserts a top-level collection over the direct connection and returns its id. The row id belongs
// to the connection that did the insert, so both steps have to use the same one.
std::int64_t new_collection(const std::string& name) {
    auto& db = fixture().db;
    must(db.execute("INSERT INTO nodes(parent_id, name, position, created_at) VALUES(NULL, ?1, 999, 0)", sql_params(name))
             .has_value(),
         "new collection");
    return db.last_insert_rowid();
}

// Spreads the ids over the catalogue instead of taking one dense block. For 10,000 ids, stride 7
// ends at 1 + 9999 * 7 = 69,994 and stride 9 at 89,992, both within the 100,000 assets; a stride
// of 11 would run past them.
Ids live_asset_ids(int n, int stride) {
    Ids ids;
    for (int i = 0; i < n; ++i) ids.push_back(1 + static_cast<std::int64_t>(i) * stride);
    return ids;
}

// Without the frame sqlite3 would commit after each statement. The body must end with a finished
// statement, since COMMIT follows it directly.
std::string in_transaction(const std::string& body) { return "BEGIN IMMEDIATE;\n" + body + "COMMIT;\n"; }

// Takes seconds and reports milliseconds. A peer time of 0, which cli_seconds can return, gives
// ratio 0 instead of a division by zero. The library's own time column also covers set-up and the
// peer, so these counters are the figures to compare.
void report(benchmark::State& state, double ours, double peer) {
    state.counters["ours_ms"] = ours * 1000;
    state.counters["sqlite3_cli_ms"] = peer * 1000;
    state.counters["ratio"] = peer > 0 ? ours / peer : 0;
}

void BM_AddTenThousandAssets(benchmark::State& state) {
    const Ids ids = live_asset_ids(kMembers, 7);
    double ours = 1e9, peer = 1e9;
    for (auto _ : state) {
        for (int r = 0; r < kRuns; ++r) {
            // Each run fills a new collection, so no id is already a member and the answer has to
            // be the full count. The collection is inserted while the arguments are built, before
            // timed_dispatch starts its clock.
            ours = std::min(ours, timed_dispatch("add_assets_to_collection",
                                                 {{"nodeId", new_collection(fmt::format("Ziel {}", r))}, {"assetIds", ids}},
                                                 "10000"));
            std::int64_t node = new_collection(fmt::format("Peer {}", r));
            // The peer's text is built outside the clock. Its subquery finds no position in an
            // empty collection and COALESCE gives 0; the next insert then gets 1, and so on.
            std::string body;
            for (std::int64_t id : ids)
                body += fmt::format(
                    "INSERT OR IGNORE INTO node_assets(node_id, asset_id, added_at, position) VALUES({0}, {1}, "
                    "1700000000, COALESCE((SELECT MAX(position) + 1 FROM node_assets WHERE node_id={0}), 0));\n",
                    node, id);
            peer = std::min(peer, cli_seconds(in_transaction(body)));
        }
    }
    report(state, ours, peer);
}

void BM_ReorderTenThousandMembers(benchmark::State& state) {
    const Ids ids = live_asset_ids(kMembers, 9);
    std::int64_t node = new_collection("Umordnen");
    // Fills the collection once, outside the loop; the runs below change the order of the members
    // but not the set.
    timed_dispatch("add_assets_to_collection", {{"nodeId", node}, {"assetIds", ids}}, "10000");
    // Thirty members from the back dragged before the tenth; the peer writes the same new order.
    Ids dragged(ids.end() - 30, ids.end());
    // Takes the last thirty ids off the end and puts them in at index 9. So order[8] is ids[8],
    // order[9] to order[38] are ids[9970] to ids[9999], and order[39] is ids[9], the same result
    // as dropping them before ids[9].
    Ids order(ids.begin(), ids.end() - 30);
    order.insert(order.begin() + 9, dragged.begin(), dragged.end());
    double ours = 1e9, peer = 1e9;
    for (auto _ : state) {
        for (int r = 0; r < kRuns; ++r) {
            // Puts the starting order back before each timed drag; its own time is thrown away.
            // Without it, later runs would drag members that already stand in their new place.
            timed_dispatch("set_collection_asset_order", {{"nodeId", node}, {"assetIds", ids}});
            ours = std::min(ours, timed_dispatch("reorder_assets", {{"nodeId", node}, {"assetIds", dragged},
                                                                    {"targetAssetId", ids[9]}, {"placeAfter", false}}));
            std::string body = fmt::format(
                "SELECT asset_id FROM node_assets WHERE node_id={} ORDER BY position, asset_id;\n", node);
            for (std::size_t i = 0; i < order.size(); ++i)
                body += fmt::format("UPDATE node_assets SET position={} WHERE node_id={} AND asset_id={};\n", i, node,
                                    order[i]);
            peer = std::min(peer, cli_seconds(in_transaction(body)));
        }
    }
    report(state, ours, peer);
}

void BM_ReorderFolderWithSubfolders(benchmark::State& state) {
    const std::string folder = std::string(bench::kSyntheticRoot) + "/Quelle2";
    auto listing = query_folder_asset_ids(fixture().db, folder, true);
    // Also guards the fixed indices below: ids[5] and the range 40 to 59 exist only if the listing
    // is long enough.
    must(listing && listing->size() > 100, "folder listing");
    const Ids& ids = *listing;
    Ids dragged(ids.begin() + 40, ids.begin() + 60);
    Ids order;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // Leaves out ids 40 to 59 at their old place and inserts them before ids[5]. order[4] is
        // ids[4], order[5] is ids[40], order[24] is ids[59] and order[25] is ids[5]; the length
        // stays that of the listing.
        if (i == 5) order.insert(order.end(), dragged.begin(), dragged.end());
        if (i < 40 || i >= 60) order.push_back(ids[i]);
    }
    // The peer lists with the same statement, then replaces the stored order.
    SqlCondition cond = build_folder_filter(folder, true);
    // The folder path takes the parameter number after those of the filter. Assets without a
    // stored position get the largest 64-bit integer, so they sort behind the placed ones and by
    // id among themselves.
    std::string list_sql = fmt::format(
        "SELECT a.id FROM assets a WHERE {} ORDER BY COALESCE((SELECT position FROM folder_asset_order fo WHERE "
        "fo.folder_path=?{} AND fo.asset_id=a.id), 9223372036854775807), a.id;\n",
        cond.text, cond.params.size() + 1);
    std::string params;
    // Binds the filter's values in the sqlite3 program under the same numbers. std::get throws if
    // the filter ever carries a value that is not a string.
    for (std::size_t i = 0; i < cond.params.size(); ++i)
        params += fmt::format(".parameter set ?{} '{}'\n", i + 1, std::get<std::string>(cond.params[i]));
    params += fmt::format(".parameter set ?{} '{}'\n", cond.params.size() + 1, folder);
    std::string body = list_sql + fmt::format("DELETE FROM folder_asset_order WHERE folder_path='{}';\n", folder);
    for (std::size_t i = 0; i < order.size(); ++i)
        body += fmt::format("INSERT INTO folder_asset_order(folder_path, asset_id, position) VALUES('{}', {}, {});\n",
                            folder, order[i], i);
    double ours = 1e9, peer = 1e9;
    for (auto _ : state) {
        for (int r = 0; r < kRuns; ++r) {
            // Empties the stored order before each side's turn, so both start from a folder that
            // has none; otherwise the peer would find the rows just written by the dispatched
            // command.
            must(fixture().db.execute("DELETE FROM folder_asset_order").has_value(), "clear folder order");
            ours = std::min(ours, timed_dispatch("reorder_folder_assets",
                                                 {{"folderPath", folder}, {"assetIds", dragged}, {"targetAssetId", ids[5]},
                                                  {"placeAfter", false}, {"includeSubfolders", true},
                                                  {"initialOrder", nullptr}}));
            must(fixture().db.execute("DELETE FROM folder_asset_order").has_value(), "clear folder order");
            peer = std::min(peer, cli_seconds(params + in_transaction(body)));
        }
    }
    state.counters["assets"] = static_cast<double>(ids.size());
    report(state, ours, peer);
}

void BM_ListCollections(benchmark::State& state) {
    // The join leaves trashed assets out of the counts, and the LEFT JOIN with COALESCE keeps
    // collections without any counted asset, with 0.
    const std::string sql =
        "WITH counts AS (SELECT na.node_id, COUNT(*) AS asset_count FROM node_assets na JOIN assets a ON "
        "a.id=na.asset_id WHERE a.trash_original_path IS NULL GROUP BY na.node_id) SELECT n.id, n.parent_id, n.name, "
        "n.position, COALESCE(c.asset_count, 0) FROM nodes n LEFT JOIN counts c ON c.node_id=n.id ORDER BY "
        "n.position, n.name COLLATE NOCASE;\n";
    double ours = 1e9, peer = 1e9;
    for (auto _ : state) {
        for (int r = 0; r < 3 * kRuns; ++r) {
            ours = std::min(ours, timed_dispatch("list_collections", json::object()));
            peer = std::min(peer, cli_seconds(sql));
        }
    }
    report(state, ours, peer);
}

}  // namespace

// Benchmarks run in the order they are registered, so the list is measured before the next two add
// their collections. One iteration is enough, as the bodies repeat the work themselves.
BENCHMARK(BM_ListCollections)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_AddTenThousandAssets)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ReorderTenThousandMembers)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ReorderFolderWithSubfolders)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    fixture();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    // Replacing the connection with an empty one lets go of the catalogue file before its folder
    // is removed.
    fixture().db = CatalogConnection{};
    fs::remove_all(fixture().dir, ec);
    return 0;
}
