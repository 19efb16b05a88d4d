// Trash and removal beside their peers: `trash_assets` of 1,000 files next to `gio trash` of
// the same number, `catalog_stats` on the synthetic catalogue with 1,000 trashed rows next to
// the sqlite3 CLI running its statements without looking at the files, and
// `remove_assets_from_catalog` of 10,000 ids next to the sqlite3 CLI deleting them in one
// transaction. Prints the times and the ratio of each pair.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>

#include <fmt/format.h>

#include "../tests/support/harness.h"
#include "app/app_state.h"
#include "catalogue/catalogue.h"
#include "synthetic_catalogue.h"

using namespace lumarko;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

double seconds_of(auto&& work) {
    auto t0 = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void report(const char* what, double ours, double peer, const char* peer_name, double limit) {
    std::cout << fmt::format("{}: {:.3f} s, {} {:.3f} s, ratio {:.2f} (target <= {:.1f})\n", what, ours, peer_name, peer,
                             ours / peer, limit);
}

void must(const testing::Answer& a) {
    if (!a.ok) {
        std::cerr << a.text << "\n";
        std::exit(1);
    }
}

void run_or_exit(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        std::cerr << "failed: " << command.substr(0, 200) << "\n";
        std::exit(1);
    }
}

// The statements catalog_stats runs, with the trashed rows found in SQL instead of on disk.
constexpr const char* kStatsStatements = R"(
SELECT id, path, trash_original_path FROM assets WHERE trash_original_path IS NOT NULL;
SELECT id, path FROM assets WHERE trash_original_path IS NULL AND (path LIKE '%/Trash/files/%' OR path LIKE '%/.Trash%/files/%');
SELECT COUNT(*), COALESCE(SUM(file_size), 0), (SELECT COUNT(*) FROM nodes), 0 FROM assets WHERE trash_original_path IS NULL;
WITH counts AS (SELECT na.node_id, COUNT(*) AS asset_count FROM node_assets na JOIN assets a ON a.id=na.asset_id
  WHERE a.trash_original_path IS NULL GROUP BY na.node_id) SELECT n.id, n.parent_id, n.name, n.position,
  COALESCE(c.asset_count, 0) FROM nodes n LEFT JOIN counts c ON c.node_id=n.id ORDER BY n.position, n.name COLLATE NOCASE;
SELECT path FROM roots ORDER BY path COLLATE NOCASE;
SELECT path FROM catalog_folders;
SELECT COUNT(DISTINCT na.asset_id) FROM node_assets na JOIN assets a ON a.id=na.asset_id WHERE a.trash_original_path IS NULL;
)";

}  // namespace

int main(int argc, char** argv) {
    // "trash", "stats" or "remove" runs only that comparison (for profiling).
    const std::string only = argc > 1 ? argv[1] : "";
    auto wanted = [&](std::string_view part) { return only.empty() || only == part; };
    const fs::path dir = fs::temp_directory_path() / "lumarko-trash-bench";
    fs::remove_all(dir);
    fs::create_directories(dir / "data");
    // Both trash into the bench's own home trash.
    setenv("HOME", dir.c_str(), 1);
    setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);

    auto state = std::make_shared<AppState>();
    state->data_dir = dir / "data";
    state->catalog_path = state->data_dir / "catalog.sqlite3";
    testing::Harness h;

    // 1,000 files into the trash.
    if (!open_and_migrate_catalog(state->catalog_path)) return 1;
    h.app().register_state(state);
    if (wanted("trash")) {
        auto db = std::move(*open_catalog_connection(state->catalog_path));
        fs::create_directories(dir / "R");
        fs::create_directories(dir / "G");
        (void)db.execute("INSERT INTO roots(path, display_name) VALUES(?1, 'r')", sql_params((dir / "R").string()));
        json ids = json::array();
        std::string gio = "gio trash";
        for (int i = 0; i < 1000; ++i) {
            auto name = fmt::format("f{:04}.jpg", i);
            std::ofstream(dir / "R" / name) << "x";
            std::ofstream(dir / "G" / name) << "x";
            (void)db.execute("INSERT INTO assets(path, filename, extension, file_size, modified_at, imported_at) "
                             "VALUES(?1, ?2, 'jpg', 1, 0, 0)",
                             sql_params((dir / "R" / name).string(), name));
            ids.push_back(db.last_insert_rowid());
            gio += " '" + (dir / "G" / name).string() + "'";
        }
        double ours = seconds_of([&] { must(h.call("trash_assets", {{"assetIds", ids}})); });
        double peer = seconds_of([&] { run_or_exit(gio); });
        report("trash_assets, 1,000 files", ours, peer, "gio trash", 1.5);
    }
    if (only == "trash") return 0;

    // The synthetic catalogue, its 1,000 trashed rows pointing at real files in the trash.
    const fs::path big = state->data_dir / "catalog.sqlite3";
    if (auto made = bench::make_synthetic_catalogue(big, {.trash_share = 0.0}); !made) {
        std::cerr << made.error() << "\n";
        return 1;
    }
    {
        auto db = std::move(*open_catalog_connection(big));
        const fs::path files = dir / "xdg" / "Trash" / "files";
        fs::create_directories(files);
        auto tx = Transaction::begin_immediate(db);
        for (int i = 0; i < 1000; ++i) {
            const std::int64_t id = 50 + i * 97;
            auto name = fmt::format("trashed{:04}.jpg", i);
            std::ofstream(files / name) << "x";
            (void)db.execute("UPDATE assets SET trash_original_path=path, path=?1 WHERE id=?2",
                             sql_params((files / name).string(), id));
        }
        (void)tx->commit();
    }
    if (wanted("stats")) {
        std::ofstream(dir / "stats.sql") << kStatsStatements;
        constexpr int kRounds = 10;
        double ours = seconds_of([&] {
                          for (int i = 0; i < kRounds; ++i) must(h.call("catalog_stats"));
                      }) / kRounds;
        double peer = seconds_of([&] {
                          for (int i = 0; i < kRounds; ++i)
                              run_or_exit(fmt::format("sqlite3 '{}' < '{}' > /dev/null", big.string(), (dir / "stats.sql").string()));
                      }) / kRounds;
        report("catalog_stats, 100,000 assets, 1,000 trashed", ours, peer, "sqlite3", 1.3);
    }

    // Removing 10,000 ids; the peer works on a copy of the same file.
    if (wanted("remove")) {
        const fs::path copy = dir / "peer.sqlite3";
        fs::copy_file(big, copy);
        // The CLI lacks the program's file-name collation, so the index built on it goes first.
        run_or_exit(fmt::format("sqlite3 '{}' 'DROP INDEX IF EXISTS idx_assets_natural_filename'", copy.string()));
        json ids = json::array();
        std::string list;
        for (int i = 0; i < 10'000; ++i) {
            const std::int64_t id = 3 + i * 9;
            ids.push_back(id);
            list += (list.empty() ? "" : ",") + std::to_string(id);
        }
        std::ofstream(dir / "delete.sql") << "PRAGMA foreign_keys=ON;\nBEGIN IMMEDIATE;\nDELETE FROM assets WHERE id IN ("
                                          << list << ");\nCOMMIT;\n";
        double ours = seconds_of([&] { must(h.call("remove_assets_from_catalog", {{"assetIds", ids}})); });
        double peer = seconds_of([&] { run_or_exit(fmt::format("sqlite3 '{}' < '{}'", copy.string(), (dir / "delete.sql").string())); });
        report("remove_assets_from_catalog, 10,000 ids", ours, peer, "sqlite3", 2.0);
    }
    h.wait_idle();
    if (argc < 3 || std::string_view(argv[2]) != "keep") fs::remove_all(dir);
}
