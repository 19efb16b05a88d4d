// A Sonolink playlist pull by hand: a 10,000-track document in 50 playlists from a loopback fake
// service onto a catalogue of 10,000 audio files, beside the sqlite3 program running the same
// lookups (exact path, then the lower-case one) and member replacements from one script (a fresh
// process each run, less the same process without the statements). Both run on collections that
// exist already, as every pull after the first does.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/records/collection_export_records.h"
#include "catalogue/catalogue.h"
#include "fakes/fake_service.h"
#include "sonolink/sonolink.h"

using namespace lumarko;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Must equal kPlaylists * kTracksPerList, 50 * 200, because the playlists together go through each
// track index once.
constexpr int kAssets = 10'000;
constexpr int kPlaylists = 50;
constexpr int kTracksPerList = 200;
constexpr int kRuns = 5;

// Ends the whole process with status 1, so no figures appear after a failed step.
void must(bool ok, std::string_view what) {
    if (!ok) {
        std::cerr << "failed: " << what << "\n";
        std::exit(1);
    }
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Track 101 becomes "audio/Künstler 4/Titel 00101.mp3", as 101 % 97 is 4. Catalogue and document
// both build their paths here, which is what makes them match.
std::string relative_track(int i) { return fmt::format("audio/Künstler {}/Titel {:05}.mp3", i % 97, i); }

// Quotes a value as an SQL literal by doubling inner quotes: O'Neil becomes 'O''Neil'.
std::string sql_text(std::string_view s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'";
}

struct Fixture {
    // Declared first because player and places are initialised from it, and members are
    // initialised in the order of declaration.
    fs::path dir = fs::temp_directory_path() / "lumarko-sonolink-pull-bench";
    fs::path player = dir / "player";
    SonolinkPlaces places{dir, dir / "sonolink-sync.json", dir / "catalog.sqlite3"};
    fakes::FakeService service;
    json document;
    std::string peer_script;

    // Builds everything the timed part needs, in order: catalogue, document, fake service,
    // settings, first pull, peer script. The settings hold the service's address and the player
    // folder, so they must be on disk before the pull.
    Fixture() {
        fs::remove_all(dir);
        fs::create_directories(dir);
        must(open_and_migrate_catalog(places.catalog).has_value(), "catalogue");
        auto db = open_catalog_connection(places.catalog);
        must(db.has_value(), "connection");
        // A single transaction for all 10,000 rows, in place of a commit for each.
        must(db->exec("BEGIN").has_value(), "begin");
        for (int i = 0; i < kAssets; ++i) {
            // The tracks exist only as catalogue rows; no audio file is written.
            fs::path p = player / relative_track(i);
            must(db->execute("INSERT INTO assets(path, filename, extension, file_size, modified_at, imported_at) "
                             "VALUES(?1, ?2, 'mp3', 1000, 0, 0)",
                             sql_params(p.string(), p.filename().string()))
                     .has_value(),
                 "asset");
        }
        must(db->exec("COMMIT").has_value(), "commit");

        // Every fiftieth key names no file, every hundredth differs in case from its file.
        document = {{"playlistOrder", json::array()}, {"tagOrder", json::object()}, {"trackTags", json::object()}};
        for (int p = 0; p < kPlaylists; ++p) {
            const std::string name = fmt::format("Liste {:02}", p);
            document["playlistOrder"].push_back(name);
            json& order = document["tagOrder"][name] = json::array();
            for (int t = 0; t < kTracksPerList; ++t) {
                // Numbers the tracks across all playlists, so each belongs to exactly one: list 3,
                // track 7 is 607.
                const int i = p * kTracksPerList + t;
                // 607 % 50 is 7, so that key points to a missing path. This happens for 10,000 /
                // 50 = 200 keys and leaves the 9,800 matches the benchmark checks for.
                std::string rel = i % 50 == 7 ? fmt::format("audio/fehlt/{}.mp3", i) : relative_track(i);
                // Remainder 3 of 100 never meets remainder 7 of 50, so these 100 keys still have a
                // file. Only ASCII letters change case, because SQLite's built-in lower() leaves
                // others such as ü alone.
                if (i % 100 == 3) rel = fmt::format("audio/Künstler {}/TITEL {:05}.MP3", i % 97, i);
                // The same encoded key goes into tagOrder and trackTags, which keeps the two views
                // of the document in step.
                std::string key = playlist_url_encode(rel);
                order.push_back(key);
                document["trackTags"][key].push_back(name);
            }
        }
        json reply = {{"ok", true}, {"state", {{"revision", 1}, {"data", document}}}};
        fakes::FakeReply r;
        r.body = reply.dump();
        service.route("/music/sync.php", r);
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the pull reads it.
        std::ofstream(dir / "service-settings.json")
            << json{{"sonolink_url", service.base_url()}, {"player_folder", player.string()}}.dump();
        std::ofstream(places.sync_file) << R"({"token":"bench-token"})";
        // The first pull makes the collections both sides then reuse.
        must(sonolink_pull_playlists(places).has_value(), "first pull");
        peer_script = make_peer_script();
    }

    // Writes one transaction per playlist that empties the node and inserts its tracks again. Node
    // ids are looked up by name when the script runs, so it can be repeated unchanged.
    std::string make_peer_script() {
        std::string s;
        const std::string root = "(SELECT id FROM nodes WHERE parent_id IS NULL AND name='Sonolink')";
        for (const std::string& name : sonolink_playlist_names(document)) {
            const std::string node = fmt::format("(SELECT id FROM nodes WHERE parent_id={} AND name={})", root, sql_text(name));
            s += "BEGIN IMMEDIATE;\n";
            s += fmt::format("DELETE FROM node_assets WHERE node_id={};\n", node);
            int position = 0;
            for (const std::string& key : sonolink_playlist_tracks(document, name)) {
                // Each path the key may name, exactly and then in ASCII case, in the pull's order.
                std::string lookups;
                // Adds two lookups per candidate path. COALESCE later takes the first that is not
                // NULL, so the costly lower-case search runs only when the exact one finds
                // nothing.
                for (const std::string& path : map_sonolink_track_path(key, player)) {
                    const std::string p = sql_text(path);
                    lookups += fmt::format("{}(SELECT id FROM assets WHERE path={}), (SELECT id FROM assets WHERE "
                                           "lower(path)=lower({}) ORDER BY id LIMIT 1)",
                                           lookups.empty() ? "" : ", ", p, p);
                }
                // Without a candidate path there would be an empty argument list, which is not
                // valid SQL.
                if (lookups.empty()) continue;
                // A track without a match yields NULL and is dropped by the WHERE. Its position is
                // used up all the same, since the counter moves on while the script is written, so
                // gaps can remain.
                s += fmt::format(
                    "INSERT OR IGNORE INTO node_assets(node_id, asset_id, added_at, position) SELECT {}, a, 0, {} FROM "
                    "(SELECT COALESCE({}, NULL) AS a) WHERE a IS NOT NULL;\n",
                    node, position++, lookups);
            }
            s += "COMMIT;\n";
        }
        return s;
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// Returns the time of the statements alone: 0.30 s with them and 0.05 s without give 0.25 s. Noise
// could make the difference negative, hence the floor of zero.
double cli_seconds(const std::string& statements) {
    const Fixture& f = fixture();
    fs::path with = f.dir / "peer.sql", without = f.dir / "peer0.sql";
    // Both scripts share the opening lines. Reading sqlite_schema makes the empty one open the
    // database too, so that cost cancels out. Each stream closes at the end of its turn, before
    // sqlite3 reads the file.
    for (bool run : {true, false}) {
        std::ofstream out(run ? with : without);
        out << ".output /dev/null\nPRAGMA foreign_keys=ON;\nSELECT COUNT(*) FROM sqlite_schema;\n";
        if (run) out << statements;
    }
    auto wall = [&](const fs::path& script) {
        auto t0 = std::chrono::steady_clock::now();
        // With -bail sqlite3 stops at the first error and returns a failure status, which must()
        // turns into an exit. The paths stand in single quotes and so may not contain one.
        std::string cmd = fmt::format("sqlite3 -batch -bail '{}' < '{}' > /dev/null 2>&1", f.places.catalog.string(),
                                      script.string());
        must(std::system(cmd.c_str()) == 0, "sqlite3 " + script.string());
        return seconds_since(t0);
    };
    double s_with = wall(with), s_without = wall(without);
    return std::max(0.0, s_with - s_without);
}

void BM_PullTenThousandTracks(benchmark::State& state) {
    Fixture& f = fixture();
    // Start values above any real time, so the first round replaces them.
    double ours = 1e9, peer = 1e9;
    for (auto _ : state) {
        // Both sides run in turn within each round, and the fastest of five counts for each, which
        // limits the effect of other load on the machine.
        for (int r = 0; r < kRuns; ++r) {
            auto t0 = std::chrono::steady_clock::now();
            auto result = sonolink_pull_playlists(f.places);
            double s = seconds_since(t0);
            // Checked after the clock is read: 9,800 matches and 200 misses account for all 10,000
            // tracks.
            must(result && result->playlists == kPlaylists && result->matched_tracks == 9800 &&
                     result->missing_tracks == 200,
                 "pull counts");
            ours = std::min(ours, s);
            peer = std::min(peer, cli_seconds(f.peer_script));
        }
    }
    state.counters["ours_ms"] = ours * 1000;
    state.counters["sqlite3_cli_ms"] = peer * 1000;
    // Zero stands for no ratio, as cli_seconds can return exactly 0.
    state.counters["ratio"] = peer > 0 ? ours / peer : 0;
}

}  // namespace

// The loop inside does the repeating, so one iteration is enough. The time in the table covers
// both sides and all rounds; the counters hold the comparison.
BENCHMARK(BM_PullTenThousandTracks)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
