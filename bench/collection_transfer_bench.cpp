// Export of a 20,000-member collection tree and the import of its manifest on the synthetic
// 100,000-asset catalogue, beside the sqlite3 program running the same member reads and the
// same inserts in one transaction (a fresh process each run, less the same process without them).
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
#include "synthetic_catalogue.h"

using namespace lumarko;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

constexpr int kRuns = 5;
// Four children with 5,000 members each make the 20,000 members of the tree; the export checks its
// reply against this product.
constexpr int kChildren = 4;
constexpr int kPerChild = 5'000;

void must(bool ok, std::string_view what) {
    if (!ok) {
        std::cerr << "failed: " << what << "\n";
        std::exit(1);
    }
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The app under test and a direct connection to the same catalogue file, which sets up the tree
// and later reads the members. It also keeps the ids of the exported nodes, the top one first.
struct Fixture {
    fs::path dir = fs::temp_directory_path() / "lumarko-transfer-bench";
    fs::path file = dir / "catalog.sqlite3";
    std::shared_ptr<AppState> state = std::make_shared<AppState>();
    testing::Harness h;
    CatalogConnection db;
    std::int64_t top = 0;
    std::vector<std::int64_t> nodes;

    Fixture() {
        fs::create_directories(dir);
        if (auto r = bench::make_synthetic_catalogue(file); !r) must(false, r.error());
        state->catalog_path = file;
        state->data_dir = dir;
        h.app().register_state(state);
        db = std::move(*open_catalog_connection(file));
        // The whole tree is written in one transaction, so the app's own connections see either
        // none of it or all of it.
        must(db.exec("BEGIN").has_value(), "begin");
        must(db.execute("INSERT INTO nodes(parent_id, name, position, created_at) VALUES(NULL, 'Export', 999, 0)")
                 .has_value(),
             "top");
        // Read straight after the insert, before another one replaces it; the children need it as
        // their parent_id.
        top = db.last_insert_rowid();
        nodes.push_back(top);
        for (int c = 0; c < kChildren; ++c) {
            must(db.execute("INSERT INTO nodes(parent_id, name, position, created_at) VALUES(?1, ?2, ?3, 0)",
                            sql_params(top, fmt::format("Teil {}", c), c))
                     .has_value(),
                 "child");
            std::int64_t child = db.last_insert_rowid();
            nodes.push_back(child);
            // The remainder of the id divided by 4 gives each child its own assets: child 1 takes
            // ids 1, 5, 9 and so on. The 100,000 assets leave about 25,000 candidates per child,
            // of which the limit keeps 5,000. The asset id also serves as position.
            must(db.execute("INSERT INTO node_assets(node_id, asset_id, added_at, position) "
                            "SELECT ?1, id, 0, id FROM assets WHERE id % ?2 = ?3 LIMIT ?4",
                            sql_params(child, kChildren, c, kPerChild))
                     .has_value(),
                 "members");
        }
        must(db.exec("COMMIT").has_value(), "commit");
    }
};

// Built on the first call, which main makes before any benchmark runs, so the set-up stays out of
// the timings.
Fixture& fixture() {
    static Fixture f;
    return f;
}

// Delivers a command as the window "main" and waits for its reply, so `seconds` spans the full
// round trip. A refused command ends the program with the reply text.
std::string timed_dispatch(const std::string& command, const json& args, double& seconds) {
    auto done = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    auto future = done->get_future();
    auto t0 = std::chrono::steady_clock::now();
    deliver_command(fixture().h.app(),
                    CommandCall(command, args, "main", std::make_shared<ReplyChannel>([done](bool ok, std::string text) {
                                    done->set_value({ok, std::move(text)});
                                })));
    auto [ok, text] = future.get();
    seconds = seconds_since(t0);
    must(ok, command + ": " + text);
    return text;
}

// Times the statements in a sqlite3 process and subtracts a second process that runs only the
// common first lines. With 0.120 s and 0.015 s the result is 0.105 s; noise that would make it
// negative gives 0.
double cli_seconds(const std::string& statements) {
    fs::path with = fixture().dir / "peer.sql", without = fixture().dir / "peer0.sql";
    // Each pass closes its stream at the end, so both scripts are complete before the first
    // process reads them.
    for (bool run : {true, false}) {
        std::ofstream out(run ? with : without);
        // The count over sqlite_schema makes both processes load the schema, so that cost cancels
        // out. Foreign keys are off by default in SQLite and have to be switched on for each
        // connection.
        out << ".output /dev/null\nPRAGMA foreign_keys=ON;\nSELECT COUNT(*) FROM sqlite_schema;\n";
        if (run) out << statements;
    }
    auto wall = [&](const fs::path& script) {
        auto t0 = std::chrono::steady_clock::now();
        // With -bail the program stops at the first failing statement with an error code, so a
        // half-run script cannot pass as a fast peer.
        std::string cmd = fmt::format("sqlite3 -batch -bail '{}' < '{}' > /dev/null 2>&1", fixture().file.string(),
                                      script.string());
        must(std::system(cmd.c_str()) == 0, "sqlite3 " + script.string());
        return seconds_since(t0);
    };
    double s_with = wall(with), s_without = wall(without);
    return std::max(0.0, s_with - s_without);
}

void report(benchmark::State& state, double ours, double peer) {
    state.counters["ours_ms"] = ours * 1000;
    state.counters["sqlite3_cli_ms"] = peer * 1000;
    // The peer time can be exactly 0 after the subtraction, in which case the ratio is reported as
    // 0.
    state.counters["ratio"] = peer > 0 ? ours / peer : 0;
}

// Written by the export benchmark and read by the import benchmark, so the export has to run first
// in the same process.
fs::path last_manifest;

// Doubles single quotes for an SQL literal: it's.jpg becomes it''s.jpg.
std::string sql_quoted(std::string_view text) {
    std::string out;
    for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out;
}

void BM_ExportTwentyThousandMembers(benchmark::State& state) {
    // For each of the five nodes the peer reads the name, the members in order and the child ids.
    // The text is the same for every round, so it is built once, outside the loop.
    std::string body;
    for (std::int64_t n : fixture().nodes)
        body += fmt::format(
            "SELECT name FROM nodes WHERE id={0};\n"
            "SELECT a.id, a.path, a.filename, a.width, a.height, a.file_size, a.modified_at, a.captured_at, a.rating, "
            "na.position FROM node_assets na JOIN assets a ON a.id=na.asset_id WHERE na.node_id={0} "
            "ORDER BY na.position ASC, a.id ASC;\n"
            "SELECT id FROM nodes WHERE parent_id IS {0} ORDER BY position ASC, name COLLATE NOCASE ASC, id ASC;\n",
            n);
    std::vector<double> ours, peer;
    for (auto _ : state) {
        for (int r = 0; r < kRuns; ++r) {
            fs::path out = fixture().dir / fmt::format("out{}", r);
            // An export folder from an earlier run is removed before the dialog answer names it
            // again.
            fs::remove_all(out);
            fixture().h.shell().queue_dialog_answer(std::vector<std::string>{out.string()});
            double s = 0;
            auto reply = json::parse(timed_dispatch("export_collection", {{"nodeId", fixture().top}}, s));
            // The top collection has no members of its own, so the total is that of the four
            // children.
            must(reply["assets"] == kChildren * kPerChild, "member count");
            // Overwritten in each round; the import benchmark gets the manifest of the last one.
            last_manifest = fs::path(reply["path"].get<std::string>()) / "manifest.json";
            ours.push_back(s);
            peer.push_back(cli_seconds(body));
        }
    }
    report(state, bench::median(ours), bench::median(peer));
}

void BM_ImportItsManifest(benchmark::State& state) {
    // Read before the first import, because imports add memberships to this same catalogue. The
    // order by node keeps each collection's members together, which the loop below relies on.
    auto rows = fixture().db.query_rows(
        "SELECT na.node_id, a.path FROM node_assets na JOIN assets a ON a.id=na.asset_id ORDER BY na.node_id, "
        "na.position",
        {}, [](const Row& r) -> SqlResult<std::pair<std::int64_t, std::string>> {
            return std::pair{LK_TRY(r.integer(0)), LK_TRY(r.text(1))};
        });
    must(rows.has_value(), "member paths");
    std::vector<double> ours, peer;
    for (auto _ : state) {
        for (int r = 0; r < kRuns; ++r) {
            fixture().h.shell().queue_dialog_answer(std::vector<std::string>{last_manifest.string()});
            double s = 0;
            timed_dispatch("import_collection", json::object(), s);
            ours.push_back(s);
            std::string body = "BEGIN IMMEDIATE;\n";
            // No real node has this id, so the first row opens a collection.
            std::int64_t current = -1;
            int index = 0;
            for (const auto& [node, path] : *rows) {
                // A change of node starts the next peer collection and sets its positions back to
                // 0. The name holds round and node, such as "Peer 0-7", so collections from
                // earlier rounds are not repeated.
                if (node != current) {
                    current = node;
                    index = 0;
                    body += fmt::format(
                        "INSERT INTO nodes(parent_id, name, position, created_at) VALUES(NULL, 'Peer {}-{}', "
                        "COALESCE((SELECT MAX(position)+1 FROM nodes WHERE parent_id IS NULL), 0), 0);\n",
                        r, node);
                }
                // The newest node has the highest id, so MAX(id) finds the collection inserted
                // just before these members. Assets are looked up by path, as the rows carry no
                // asset id.
                body += fmt::format(
                    "INSERT OR IGNORE INTO node_assets(node_id, asset_id, added_at, position) VALUES("
                    "(SELECT MAX(id) FROM nodes), (SELECT id FROM assets WHERE path='{}'), 0, {});\n",
                    sql_quoted(path), index++);
            }
            body += "COMMIT;\n";
            // The peer commits to the same catalogue, so both sides work on a file that grows from
            // round to round.
            peer.push_back(cli_seconds(body));
        }
    }
    report(state, bench::median(ours), bench::median(peer));
}

}  // namespace

// Benchmarks run in the order they are registered, and the import needs the manifest of the
// export.
BENCHMARK(BM_ExportTwentyThousandMembers)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ImportItsManifest)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    fixture();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    // The fixture is static and outlives main, so its connection is replaced by an empty one here
    // to close the catalogue before the folder is deleted.
    fixture().db = CatalogConnection{};
    fs::remove_all(fixture().dir, ec);
    return 0;
}
