// The uninstall preview over a data folder with 100,000 thumbnails beside `find <data> -name
// '*.sqlite3'` on the same tree in the same run; prints both times and the ratio (target <= 1.5).
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>

#include <fmt/format.h>
#include <unistd.h>

#include "../tests/support/harness.h"
#include "catalogue/catalogue.h"

using namespace lumarko;
namespace fs = std::filesystem;

namespace {

// Returns the fastest of the runs, since other load on the machine can only lengthen a run. `best`
// starts at 1e9 seconds, so the first run replaces it.
double best_of(int runs, auto&& work) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

}  // namespace

int main() {
    // The process id in the folder name keeps two benches running at once out of each other's
    // tree.
    const fs::path root = fs::temp_directory_path() / fmt::format("lumarko-uninstall-bench-{}", ::getpid());
    const fs::path home = root / "home", data = home / ".local/share/de.tovi.lumarko";
    // Set before the harness exists. The XDG variables are replaced too, because values inherited
    // from the session would take precedence over HOME.
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    fs::create_directories(data / "catalog-caches");
    if (!open_and_migrate_catalog(data / "catalog.sqlite3")) return 1;
    for (int d = 0; d < 256; ++d) {
        const fs::path dir = data / "thumbnails" / fmt::format("{:02x}", d);
        fs::create_directories(dir);
        // Folder d takes the numbers d, d + 256, d + 512 and so on, so no number comes twice.
        // Folders 0 to 159 get 391 files and the other 96 get 390, together 100,000.
        for (int i = d; i < 100000; i += 256) std::ofstream(dir / fmt::format("{}.webp", i)) << 'x';
    }
    std::cout << "tree: 100,000 thumbnails in 256 folders below " << data << "\n";

    testing::Harness h;
    const nlohmann::json args = {{"catalogs", false}, {"affinity", false}, {"extraCatalogs", nlohmann::json::array()}};
    const std::string find = fmt::format("find '{}' -name '*.sqlite3' > /dev/null", data.string());
    (void)std::system(find.c_str());  // both start with a warm cache
    double ours = best_of(5, [&] {
        if (!h.call("uninstall_plan", args).ok) std::exit(1);
    });
    double peer = best_of(5, [&] { (void)std::system(find.c_str()); });
    std::cout << fmt::format("uninstall_plan: {:.3f} s, find {:.3f} s, ratio {:.2f} (target <= 1.5)\n", ours, peer,
                             ours / peer);
    // With the error code, a failed clean-up does not throw after the result has been printed.
    std::error_code ec;
    fs::remove_all(root, ec);
}
