// The missing-files search over 100,000 catalogued one-byte files in 1,000 folders (1 % deleted)
// beside `find ROOT -type f`, and the relocated-files search for 1,000 missing files in that
// tree beside `find ROOT -type f -printf '%s\n'`; caches warm, the best of three runs of each.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>

#include <fmt/format.h>

#include "../tests/support/harness.h"
#include "app/app_state.h"
#include "catalogue/catalogue.h"

using namespace lumarko;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Takes wall time from a monotonic clock, so the time std::system spends waiting for a child
// process counts too, which CPU time of this process would miss.
double seconds_of(auto&& work) {
    auto t0 = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The best of three alternating runs of each side, so that a busy machine hurts neither more.
std::pair<double, double> best_of_three(auto&& ours, auto&& peer) {
    // Both start far above any run's length, so the first round replaces them.
    double a = 1e9, b = 1e9;
    for (int round = 0; round < 3; ++round) {
        a = std::min(a, seconds_of(ours));
        b = std::min(b, seconds_of(peer));
    }
    // The two minima are taken apart and may come from different rounds.
    return {a, b};
}

// On failure std::exit skips the clean-up at the end of main, so the temporary tree stays on disk;
// the remove_all at the start of the next run clears it.
void check(bool ok, std::string_view what) {
    if (ok) return;
    std::cerr << what << "\n";
    std::exit(1);
}

void report(const char* what, double ours, double peer, const char* peer_name) {
    std::cout << fmt::format("{}: {:.3f} s, {} {:.3f} s, ratio {:.2f} (target <= 2.0)\n", what, ours, peer_name, peer,
                             ours / peer);
}

}  // namespace

int main() {
    const fs::path dir = fs::temp_directory_path() / "lumarko-relink-bench";
    const std::string R = (dir / "R").string(), old_folder = (dir / "Alt").string();
    // A tree left by an earlier run has to go first: the catalogue lies in it too, and the inserts
    // below count on empty tables.
    fs::remove_all(dir);
    auto state = std::make_shared<AppState>();
    state->data_dir = dir / "data";
    state->catalog_path = state->data_dir / "catalog.sqlite3";
    fs::create_directories(state->data_dir);
    check(open_and_migrate_catalog(state->catalog_path).has_value(), "catalogue");
    testing::Harness h;
    h.app().register_state(state);
    auto db = std::move(*open_catalog_connection(state->catalog_path));

    for (int folder = 0; folder < 1000; ++folder) {
        fs::create_directories(fmt::format("{}/d{:03}", R, folder));
        for (int file = 0; file < 100; ++file) std::ofstream(fmt::format("{}/d{:03}/f{:03}.jpg", R, folder, file)) << "x";
    }
    // The asset inserts below write these rows as the literals 1 and 2, so R has to come first and
    // the table has to be new.
    check(db.execute("INSERT INTO roots(path, display_name) VALUES(?1, 'R'), (?2, 'Alt')", sql_params(R, old_folder))
              .has_value(),
          "roots");
    check(db.exec("BEGIN").has_value(), "begin");
    // The printf patterns must yield the same paths as the fmt patterns above: i = 12345 gives
    // d123/f045.jpg. The size of 1 matches the single "x" in each file.
    check(db.execute("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<99999) "
                     "INSERT INTO assets(root_id, path, filename, extension, file_size, modified_at, imported_at) "
                     "SELECT 1, printf('%s/d%03d/f%03d.jpg', ?1, i/100, i%100), printf('f%03d.jpg', i%100), 'jpg', 1, 0, 0 "
                     "FROM n",
                     sql_params(R))
              .has_value(),
          "assets");
    // The relocated files: catalogued in the old folder, found one per folder of R.
    check(db.execute("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<999) "
                     "INSERT INTO assets(root_id, path, filename, extension, file_size, modified_at, imported_at) "
                     "SELECT 2, printf('%s/m%04d.jpg', ?1, i), printf('m%04d.jpg', i), 'jpg', 1, 0, 0 FROM n",
                     sql_params(old_folder))
              .has_value(),
          "old assets");
    check(db.exec("COMMIT").has_value(), "commit");
    check(db.exec("PRAGMA wal_checkpoint(TRUNCATE)").has_value(), "checkpoint");  // as a catalogue at rest
    // Folder 7 loses d007/f042.jpg and gains d007/m0007.jpg, while the catalogue rows stay as they
    // are. That leaves 1,000 catalogued files of R missing and the number of files on disk at
    // 100,000. The folder Alt is never created, so the files catalogued there exist only below R.
    for (int folder = 0; folder < 1000; ++folder) {
        fs::remove(fmt::format("{}/d{:03}/f042.jpg", R, folder));
        std::ofstream(fmt::format("{}/d{:03}/m{:04}.jpg", R, folder, folder)) << "x";
    }
    // R's assets were inserted first and hold the ids 1 to 100,000. The 1,000 of the old folder
    // come after them and are left out here, or the search would find 2,000 missing.
    json ids = json::array();
    for (std::int64_t id = 1; id <= 100000; ++id) ids.push_back(id);

    const std::string find_files = fmt::format("find '{}' -type f > /dev/null", R);
    // The doubled backslash leaves \n for find to expand. Printing %s makes find look up the size
    // of each file, which -type f alone may not need.
    const std::string find_sizes = fmt::format("find '{}' -type f -printf '%s\\n' > /dev/null", R);
    (void)std::system(find_sizes.c_str());  // warm the cache

    // Filled anew by each run of the lambda, so the check below sees the answer of the last round.
    testing::Answer missing;
    auto [ours, peer] = best_of_three(
        [&] { missing = h.call("find_missing_assets", {{"assetIds", ids}, {"reportProgress", true}}); },
        [&] { (void)std::system(find_files.c_str()); });
    // One file was deleted in each of the 1,000 folders. The reply's text is cut to 200 characters
    // to keep a failure readable.
    check(missing.ok && missing.reply.size() == 1000, "missing search: " + missing.text.substr(0, 200));
    report("missing-files search, 100,000 files", ours, peer, "find -type f");

    testing::Answer plan;
    std::tie(ours, peer) = best_of_three(
        [&] { plan = h.call("search_relocated_files", {{"folder", old_folder}, {"searchFolder", R}}); },
        [&] { (void)std::system(find_sizes.c_str()); });
    check(plan.ok && plan.reply["matches"].size() == 1000, "relocated search: " + plan.text.substr(0, 200));
    report("relocated-files search, 1,000 in 101,000 files", ours, peer, "find -printf '%s'");

    // With the error_code, a failed clean-up neither throws nor turns a finished run into a failed
    // one.
    std::error_code ec;
    fs::remove_all(dir, ec);
}
