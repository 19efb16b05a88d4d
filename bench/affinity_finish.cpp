// Placing a finish's outputs beside its source: a 200 MB work file and a 20 MB export with
// `plan_affinity_finish_outputs` next to cp of the same two files (target: at most 1.2 times).
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>

#include <fmt/format.h>

#include "affinity/internal.h"

using namespace lumarko;
namespace fs = std::filesystem;

namespace {

double seconds_of(auto&& work) {
    auto t0 = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The file is written in 1 MiB blocks and the last write is cut to what remains, so 20u << 20
// takes 20 full blocks and a size of zero gives an empty file.
void write_bytes(const fs::path& p, std::size_t size, char fill) {
    std::ofstream out(p, std::ios::binary);
    std::string block(1 << 20, fill);
    for (std::size_t done = 0; done < size; done += block.size()) out.write(block.data(), std::min(block.size(), size - done));
}

}  // namespace

int main() {
    const fs::path dir = fs::temp_directory_path() / "lumarko-affinity-finish-bench";
    // A run that ends through std::exit leaves its folder behind, so leftovers go first and round
    // one starts without earlier outputs.
    fs::remove_all(dir);
    fs::create_directories(dir / "quelle");
    fs::create_directories(dir / "peer");
    const fs::path source = dir / "quelle" / "foto.jpg", work = dir / "work.af", exported = dir / "Export.jpg";
    write_bytes(source, 1 << 20, 's');
    write_bytes(work, 200u << 20, 'w');
    write_bytes(exported, 20u << 20, 'e');
    double ours = 0, peer = 0;
    const int rounds = 3;
    // The plan's results are carried from round to round: the first call gets no af path and
    // snapshot 1, later calls get what the previous call returned.
    std::optional<fs::path> af;
    std::uint32_t next = 1;
    for (int i = 0; i < rounds; ++i) {
        ours += seconds_of([&] {
            auto placed = plan_affinity_finish_outputs(source, work, exported, af, next);
            if (!placed) {
                std::cerr << placed.error() << "\n";
                std::exit(1);
            }
            af = placed->af_path;
            next = placed->next_snapshot;
        });
        peer += seconds_of([&] {
            // The peer overwrites foto.af each round but writes a new export, foto_0.af.jpg to
            // foto_2.af.jpg. The sync puts flushing the file system into the peer's time, and &&
            // makes any failed step end the benchmark.
            const std::string cmd = fmt::format("cp {} {}/foto.af && cp {} {}/foto_{}.af.jpg && sync -f {}/foto.af", work.string(),
                                                (dir / "peer").string(), exported.string(), (dir / "peer").string(), i,
                                                (dir / "peer").string());
            if (std::system(cmd.c_str()) != 0) std::exit(1);
        });
    }
    // Both times are sums over all rounds, so the ratio compares totals rather than averaging
    // three ratios.
    std::cout << fmt::format("placing 200 MB + 20 MB ({} rounds): {:.3f} s, cp (+ sync) {:.3f} s, ratio {:.2f} (target <= 1.2)\n",
                             rounds, ours, peer, ours / peer);
    fs::remove_all(dir);
}
