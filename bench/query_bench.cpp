// Asset list speed on the synthetic 100,000-asset catalogue, through the dispatcher with the JSON
// answer, beside the sqlite3 program running the same statement (its ".timer" in the same run).
// Searches and place pages are answered through the word index; their peer is the plain
// statement, as it stood before the index: LIKE over every field, with LIKE's own case rule
// (the program's fold_case cannot be loaded into the sqlite3 program; the searched words are
// lower-case ASCII, so the hits are the same).
// The name orders use the program's own collation, which the sqlite3 program cannot load: their
// peer is the same statement stepped in-process on a bare connection.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <iostream>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "../tests/support/harness.h"
#include "app/app_state.h"
#include "word_index/word_index.h"
#include "query/query.h"
#include "synthetic_catalogue.h"

using namespace lumarko;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The synthetic catalogue names a few towns and no addresses: give every asset a place from a
// fixed set of towns as a geocoded name, an address path or a street address, once per
// catalogue file (the addresses show it was done).
void add_places(const fs::path& file) {
    auto db = open_catalog_connection(file);
    if (db->query_int("SELECT COUNT(*) FROM assets WHERE location_address IS NOT NULL").value_or(0) > 0) return;
    auto r = db->exec(
        "UPDATE assets SET "
        "location_name=CASE WHEN id % 3 = 0 THEN 'Ort' || (id % 400) || ', Region' || (id % 40) || ', Land' || (id % 8) END, "
        "location_address=CASE WHEN id % 3 = 1 THEN 'Europa › Land' || (id % 8) || ' › Region' || (id % 40) "
        "WHEN id % 3 = 2 THEN 'Weg ' || (id % 90) || ', 12345 Ort' || (id % 400) || ', Land' || (id % 8) END");
    if (!r) std::cerr << r.error().message << "\n";
}

struct Fixture {
    fs::path dir = fs::temp_directory_path() / "lumarko-query-bench";
    fs::path file = dir / "catalog.sqlite3";
    std::shared_ptr<AppState> state = std::make_shared<AppState>();
    testing::Harness h;

    Fixture() {
        fs::create_directories(dir);
        if (!fs::exists(file)) {
            auto t0 = std::chrono::steady_clock::now();
            if (auto r = bench::make_synthetic_catalogue(file); !r) {
                std::cerr << r.error() << "\n";
                std::exit(1);
            }
            std::cerr << "synthetic catalogue written in "
                      << std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() << " s\n";
        }
        add_places(file);
        // A file of an older version gets its word index here, as at every open.
        if (auto m = open_and_migrate_catalog(file); !m) {
            std::cerr << m.error() << "\n";
            std::exit(1);
        }
        state->catalog_path = file;
        h.app().register_state(state);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// One call through the dispatcher, answered as the JSON text the page would receive.
struct Reply {
    bool ok = false;
    std::string text;
};
Reply dispatch(const std::string& command, const json& args) {
    auto done = std::make_shared<std::promise<Reply>>();
    auto future = done->get_future();
    deliver_command(fixture().h.app(), CommandCall(command, args, "main", std::make_shared<ReplyChannel>(
                                                                          [done](bool ok, std::string text) {
                                                                              done->set_value({ok, std::move(text)});
                                                                          })));
    return future.get();
}

std::string literal(const SqlValue& v) {
    if (auto* i = std::get_if<std::int64_t>(&v)) return fmt::format("{}", *i);
    if (auto* d = std::get_if<double>(&v)) return fmt::format("{}", *d);
    if (auto* s = std::get_if<std::string>(&v)) {
        std::string out = "'";
        for (char c : *s) out += c == '\'' ? std::string("''") : std::string(1, c);
        return out + "'";
    }
    return "NULL";
}

double wall_seconds(const std::string& cmd) {
    auto t0 = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) std::cerr << "sqlite3 failed: " << cmd << "\n";
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Seconds of one run of the statement in a fresh sqlite3 process, which like each command
// opens the file and starts with an empty page cache: the best of 15 runs less the best of 15
// runs of the same script without the statement (start-up, opening, reading the schema).
double cli_seconds(const AssetQuery& q) {
    fs::path with = fixture().dir / "peer.sql", without = fixture().dir / "peer0.sql";
    for (bool run : {true, false}) {
        std::ofstream out(run ? with : without);
        for (std::size_t i = 0; i < q.params.size(); ++i) out << ".parameter set ?" << i + 1 << " " << literal(q.params[i]) << "\n";
        out << ".output /dev/null\nSELECT COUNT(*) FROM sqlite_schema;\n";
        if (run) out << q.sql << ";\n";
    }
    auto cmd = [&](const fs::path& script) {
        return fmt::format("sqlite3 -batch '{}' < '{}' > /dev/null 2>&1", fixture().file.string(), script.string());
    };
    double best_with = 1e9, best_without = 1e9;
    for (int i = 0; i < 15; ++i) {
        best_with = std::min(best_with, wall_seconds(cmd(with)));
        best_without = std::min(best_without, wall_seconds(cmd(without)));
    }
    return std::max(0.0, best_with - best_without);
}

// The same statement on a fresh bare connection, as each command opens one: open, prepare,
// bind, step and look at every column, with no record and no JSON.
double in_process_seconds(const AssetQuery& q) {
    double best = 1e9;
    for (int i = 0; i < 15; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        auto db = open_catalog_connection(fixture().file);
        auto st = db->prepare(q.sql);
        (void)st->bind(q.params);
        while (*st->step())
            for (int c = 0; c < st->column_count(); ++c) benchmark::DoNotOptimize(st->is_null(c));
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

enum class Peer { cli, in_process };

void run(benchmark::State& state, const std::string& command, const json& args, const AssetQuery& same_sql, Peer peer) {
    for (auto _ : state) {
        auto a = dispatch(command, args);
        if (!a.ok) state.SkipWithError(a.text.c_str());
        benchmark::DoNotOptimize(a.text.size());
    }
    double peer_s = peer == Peer::cli ? cli_seconds(same_sql) : in_process_seconds(same_sql);
    double ours_s = 0;
    {
        // Best single call, to set beside the peer's best run.
        double best = 1e9;
        for (int i = 0; i < 15; ++i) {
            auto t0 = std::chrono::steady_clock::now();
            dispatch(command, args);
            best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        }
        ours_s = best;
    }
    state.counters["ours_ms"] = ours_s * 1000;
    state.counters[peer == Peer::cli ? "sqlite3_cli_ms" : "bare_sqlite_ms"] = peer_s * 1000;
    state.counters["ratio"] = peer_s > 0 ? ours_s / peer_s : 0;
}

AssetQuery built(std::string_view select, std::string_view search, const AssetScope& scope,
                 std::optional<AssetSortOrder> sort, AssetQueryPaging paging = {}) {
    auto q = build_asset_query(select, search, scope, sort, paging, SearchMatching::plain);
    if (!q) std::exit(1);
    // The statement before the search folded every letter's case.
    for (std::size_t at; (at = q->sql.find("fold_case(")) != std::string::npos;) q->sql.erase(at, 9);
    return *q;
}

json page_args(const std::string& sort) { return {{"offset", 0}, {"limit", 200}, {"query", ""}, {"sortOrder", sort}}; }

void BM_PageDefaultOrder(benchmark::State& s) {
    run(s, "list_assets", page_args("modified_desc"),
        built(AssetListItem::kColumns, "", {}, AssetSortOrder::modified_desc, {200, 0}), Peer::cli);
}
void BM_PageNameOrder(benchmark::State& s) {
    run(s, "list_assets", page_args("name_asc"), built(AssetListItem::kColumns, "", {}, AssetSortOrder::name_asc, {200, 0}),
        Peer::in_process);
}
void BM_PageNameOrderDeep(benchmark::State& s) {
    json args = page_args("name_asc");
    args["offset"] = 50'000;
    run(s, "list_assets", args, built(AssetListItem::kColumns, "", {}, AssetSortOrder::name_asc, {200, 50'000}),
        Peer::in_process);
}
void BM_CountAll(benchmark::State& s) {
    run(s, "count_assets", {{"query", ""}}, built("COUNT(*)", "", {}, std::nullopt), Peer::cli);
}
void BM_CountFolder(benchmark::State& s) {
    AssetScope scope;
    scope.folder_path = std::string(bench::kSyntheticRoot) + "/Quelle2";
    run(s, "count_assets", {{"query", ""}, {"folderPath", *scope.folder_path}}, built("COUNT(*)", "", scope, std::nullopt),
        Peer::cli);
}
void BM_CountCollectionTree(benchmark::State& s) {
    AssetScope scope;
    scope.collection_id = 3;
    run(s, "count_assets", {{"query", ""}, {"collectionId", 3}}, built("COUNT(*)", "", scope, std::nullopt), Peer::cli);
}
void BM_AllIdsDefaultOrder(benchmark::State& s) {
    run(s, "list_asset_ids", {{"query", ""}, {"sortOrder", "modified_desc"}},
        built("a.id", "", {}, AssetSortOrder::modified_desc), Peer::cli);
}
void BM_Stats(benchmark::State& s) {
    run(s, "asset_stats", {{"query", ""}},
        built("COUNT(*), COALESCE(SUM(a.file_size), 0), (SELECT COUNT(*) FROM nodes), COALESCE(SUM(CASE WHEN "
              "am.duration LIKE '%:%' THEN CAST(SUBSTR(am.duration, 1, INSTR(am.duration, ':') - 1) AS INTEGER) * 60 + "
              "CAST(SUBSTR(am.duration, INSTR(am.duration, ':') + 1) AS INTEGER) ELSE 0 END), 0)",
              "", {}, std::nullopt),
        Peer::cli);
}
void BM_SearchFileNameWord(benchmark::State& s) {
    run(s, "count_assets", {{"query", "IMG_123"}}, built("COUNT(*)", "IMG_123", {}, std::nullopt), Peer::cli);
}
void BM_SearchMetadataWord(benchmark::State& s) {
    run(s, "count_assets", {{"query", "* urlaub"}}, built("COUNT(*)", "* urlaub", {}, std::nullopt), Peer::cli);
}
void BM_SearchMetadataNumber(benchmark::State& s) {
    run(s, "count_assets", {{"query", "* 2021"}}, built("COUNT(*)", "* 2021", {}, std::nullopt), Peer::cli);
}
void BM_SearchMetadataPage(benchmark::State& s) {
    json args = page_args("modified_desc");
    args["query"] = "* canon";
    run(s, "list_assets", args, built(AssetListItem::kColumns, "* canon", {}, AssetSortOrder::modified_desc, {200, 0}),
        Peer::cli);
}

void BM_TimeTree(benchmark::State& s) {
    run(s, "list_time_buckets", json::object(),
        {"SELECT day, COUNT(*) FROM (SELECT date(COALESCE(captured_at, local_modified_at), 'unixepoch') AS "
         "day FROM assets WHERE trash_original_path IS NULL) WHERE day IS NOT NULL GROUP BY 1",
         {}},
        Peer::cli);
}
// The peer reads the same three tables; the folder walk itself has no SQL counterpart. It sums
// the paths' lengths so that it reads every live path, as the walk does: a count alone is
// answered from the narrow index of live rows.
void BM_Navigation(benchmark::State& s) {
    run(s, "catalog_navigation", json::object(),
        {"SELECT (SELECT COUNT(*) FROM nodes), (SELECT SUM(length(path)) FROM assets WHERE "
         "trash_original_path IS NULL), (SELECT COUNT(*) FROM catalog_folders), (SELECT COUNT(DISTINCT na.asset_id) "
         "FROM node_assets na JOIN assets a ON a.id=na.asset_id WHERE a.trash_original_path IS NULL)",
         {}},
        Peer::cli);
}

void BM_LocationTree(benchmark::State& s) {
    run(s, "list_location_buckets", json::object(),
        {"SELECT trim(COALESCE(location_address, '')), trim(COALESCE(location_name, '')), COUNT(*)\n"
         "FROM assets WHERE trash_original_path IS NULL\n"
         "GROUP BY trim(COALESCE(location_address, '')) COLLATE NOCASE,\n"
         "trim(COALESCE(location_name, '')) COLLATE NOCASE",
         {}},
        Peer::cli);
}
void BM_PageLocationKey(benchmark::State& s) {
    AssetScope scope;
    scope.location_key = "place:land3 › region11";
    json args = page_args("modified_desc");
    args["locationKey"] = *scope.location_key;
    run(s, "list_assets", args, built(AssetListItem::kColumns, "", scope, AssetSortOrder::modified_desc, {200, 0}), Peer::cli);
}

}  // namespace

BENCHMARK(BM_LocationTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageLocationKey)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TimeTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Navigation)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageDefaultOrder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageNameOrder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageNameOrderDeep)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountFolder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountCollectionTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AllIdsDefaultOrder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Stats)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchFileNameWord)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchMetadataWord)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchMetadataNumber)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchMetadataPage)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    fixture();
    // How the default and name pages are read: their index, no sorting step.
    auto db = open_catalog_connection(fixture().file);
    {
        AssetScope tree;
        tree.collection_id = 3;
        auto q = built("COUNT(*)", "", tree, std::nullopt);
        auto plan = db->query_rows("EXPLAIN QUERY PLAN " + q.sql, q.params, [](const Row& r) { return r.text(3); });
        std::cout << "EXPLAIN QUERY PLAN (count of a collection tree):\n";
        for (const auto& line : plan.value_or(std::vector<std::string>{})) std::cout << "  " << line << "\n";
    }
    {
        AssetScope place;
        place.location_key = "place:land3 › region11";
        auto q = build_asset_query(AssetListItem::kColumns, "", place, AssetSortOrder::modified_desc, {200, 0});
        auto plan = db->query_rows("EXPLAIN QUERY PLAN " + q->sql, q->params, [](const Row& r) { return r.text(3); });
        std::cout << "EXPLAIN QUERY PLAN (page of a place key):\n";
        for (const auto& line : plan.value_or(std::vector<std::string>{})) std::cout << "  " << line << "\n";
    }
    for (auto sort : {AssetSortOrder::modified_desc, AssetSortOrder::name_asc}) {
        auto q = built(AssetListItem::kColumns, "", {}, sort, {200, 0});
        std::cout << "EXPLAIN QUERY PLAN (" << (sort == AssetSortOrder::name_asc ? "name_asc" : "modified_desc") << "):\n";
        auto plan = db->query_rows("EXPLAIN QUERY PLAN " + q.sql, q.params, [](const Row& r) { return r.text(3); });
        for (const auto& line : plan.value_or(std::vector<std::string>{})) std::cout << "  " << line << "\n";
    }
    {
        // What every command pays before its statement: a connection of its own.
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < 100; ++i) {
            auto c = open_catalog_connection(fixture().file);
            (void)c->query_int("SELECT COUNT(*) FROM sqlite_schema");
        }
        std::cout << "open a connection and read the schema: "
                  << std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / 100
                  << " ms\n";
    }
    {
        // The indexed answers beside the peers' statements: same rows in the same order.
        auto words = refresh_asset_words(*db, 5000);
        if (!words || !*words) std::cerr << "word index not brought up to date\n";
        AssetScope place;
        place.location_key = "place:land3 › region11";
        struct Check {
            const char* name;
            std::string search;
            AssetScope scope;
        } checks[] = {{"* urlaub", "* urlaub", {}}, {"* 2021", "* 2021", {}}, {"* canon", "* canon", {}},
                      {"IMG_123", "IMG_123", {}}, {"place:land3 › region11", "", place}};
        auto ids = [&](const AssetQuery& q) {
            return db->query_rows(q.sql, q.params, [](const Row& r) { return r.integer(0); }).value_or(std::vector<std::int64_t>{});
        };
        for (const auto& c : checks) {
            auto ours = build_asset_query("a.id", c.search, c.scope, AssetSortOrder::modified_desc);
            auto peer = built("a.id", c.search, c.scope, AssetSortOrder::modified_desc);
            auto a = ids(*ours), b = ids(peer);
            std::cout << "same answer as the peer's statement (" << c.name << ", " << b.size()
                      << " rows): " << (a == b ? "yes" : "NO") << "\n";
        }
        // The page the bench asks for, read through the place rows.
        auto ours = build_asset_query("a.id", "", place, AssetSortOrder::modified_desc, {200, 0});
        auto a = ids(*ours), b = ids(built("a.id", "", place, AssetSortOrder::modified_desc, {200, 0}));
        std::vector<std::int64_t> command_ids;
        if (auto page = query_asset_page(fixture().file, 0, 200, "", place, "modified_desc"))
            for (const auto& item : *page) command_ids.push_back(item.id);
        std::cout << "same page as the peer's statement (place:land3 › region11, " << b.size()
                  << " rows): " << (a == b && command_ids == b ? "yes" : "NO") << "\n";
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
