// Moving asset files through the dispatcher beside `mv` doing the same: 1,000 small files on
// one file system, and one 1 GiB file to /dev/shm (copy, times and syncs included). Prints the
// times and the ratio of each pair.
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

// Takes any callable and returns its wall time, so both sides of a pair are measured the same way.
double seconds_of(auto&& work) {
    auto t0 = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Sets up two places, one in the temporary folder and one in /dev/shm, with separate trees for the
// catalogue (R, S) and for mv, so that neither side touches the other's files.
struct Bench {
    fs::path dir = fs::temp_directory_path() / "lumarko-file-moves-bench";
    fs::path shm = "/dev/shm/lumarko-file-moves-bench";
    std::shared_ptr<AppState> state = std::make_shared<AppState>();
    testing::Harness h;
    CatalogConnection db;

    Bench() {
        // Clears what a stopped run may have left, since files of the same name in the target
        // folders would change the moves.
        fs::remove_all(dir);
        fs::remove_all(shm);
        fs::create_directories(dir / "R" / "A");
        fs::create_directories(dir / "R" / "B");
        fs::create_directories(dir / "mv" / "A");
        fs::create_directories(dir / "mv" / "B");
        fs::create_directories(shm / "S");
        state->data_dir = dir / "data";
        state->catalog_path = state->data_dir / "catalog.sqlite3";
        fs::create_directories(state->data_dir);
        // The catalogue is created before the state is registered and the direct connection
        // opened, as both refer to this file.
        if (!open_and_migrate_catalog(state->catalog_path)) std::exit(1);
        h.app().register_state(state);
        db = std::move(*open_catalog_connection(state->catalog_path));
        // Registers the source tree and the folder in /dev/shm as roots, so both targets of the
        // moves lie under a known root.
        for (auto root : {dir / "R", shm / "S"})
            (void)db.execute("INSERT INTO roots(path, display_name) VALUES(?1, 'r')", sql_params(root.string()));
    }
    ~Bench() {
        std::error_code ec;
        fs::remove_all(dir, ec);
        fs::remove_all(shm, ec);
    }
    // Adds the row over the direct connection, outside the timings, and returns its id. The file
    // size is a fixed 1, also for the 1 GiB file.
    std::int64_t asset(const fs::path& p) {
        (void)db.execute("INSERT INTO assets(path, filename, extension, file_size, modified_at, imported_at) "
                         "VALUES(?1, ?2, 'jpg', 1, 0, 0)",
                         sql_params(p.string(), p.filename().string()));
        return db.last_insert_rowid();
    }
    // Sends all ids in one command and ends the program on an error, so a refused move is not
    // timed as a fast one.
    void move(const json& ids, const fs::path& folder) {
        auto a = h.call("move_assets_to_folder", {{"assetIds", ids}, {"targetFolder", folder.string()}});
        if (!a.ok) {
            std::cerr << a.text << "\n";
            std::exit(1);
        }
    }
};

// The limit is only printed beside the ratio; going over it does not change the exit code.
void report(const char* what, double ours, double mv, double limit) {
    std::cout << fmt::format("{}: {:.3f} s, mv {:.3f} s, ratio {:.2f} (target <= {:.1f})\n", what, ours, mv, ours / mv, limit);
}

}  // namespace

int main() {
    Bench b;
    json ids = json::array();
    // One mv gets all 1,000 paths, just as our side gets all ids in one call. The shell receives
    // the line as a single argument, which Linux limits to 128 KiB; with /tmp as the temporary
    // folder it is about 45,000 characters.
    std::string mv_command = "mv";
    for (int i = 0; i < 1000; ++i) {
        auto name = fmt::format("f{:04}.jpg", i);
        std::ofstream(b.dir / "R" / "A" / name) << "x";
        std::ofstream(b.dir / "mv" / "A" / name) << "x";
        ids.push_back(b.asset(b.dir / "R" / "A" / name));
        mv_command += " " + (b.dir / "mv" / "A" / name).string();
    }
    mv_command += " " + (b.dir / "mv" / "B").string();
    double ours = seconds_of([&] { b.move(ids, b.dir / "R" / "B"); });
    double mv = seconds_of([&] { (void)std::system(mv_command.c_str()); });
    report("1,000 files on one file system", ours, mv, 3.0);

    // Writes 1,024 blocks of 1 MiB, which is 1 GiB. The blocks hold real bytes, so the file is not
    // sparse and has to be copied in full.
    auto make_big = [](const fs::path& p) {
        std::ofstream out(p, std::ios::binary);
        std::string block(1 << 20, 'a');
        for (int i = 0; i < 1024; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
    };
    make_big(b.dir / "R" / "A" / "big.mov");
    make_big(b.dir / "mv" / "A" / "big.mov");
    auto big = b.asset(b.dir / "R" / "A" / "big.mov");
    // /dev/shm is a file system in memory, so a rename cannot cross over to it and the data must
    // be copied and the source deleted.
    double ours_big = seconds_of([&] { b.move(json::array({big}), b.shm / "S"); });
    // Made before the peer's clock starts, so that creating the folder is not part of mv's time.
    fs::create_directories(b.shm / "mv");
    double mv_big = seconds_of([&] {
        (void)std::system(fmt::format("mv {} {} && sync", (b.dir / "mv" / "A" / "big.mov").string(), (b.shm / "mv").string()).c_str());
    });
    report("1 GiB to /dev/shm", ours_big, mv_big, 1.3);
}
