// The Affinity job store beside its peers: `file_sha256_hex` of a 1 GiB file next to sha256sum
// of the same file (target: at least 0.9 of its throughput), and the session status over 20
// jobs next to the bare status exchange plus hashing the files the sweep hashes (target: at
// most 1.2 times). Prints the times and the ratio of each pair.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>

#include <fmt/format.h>

#include "affinity/affinity.h"
#include "affinity/fake_mcp.h"
#include "affinity/mcp.h"
#include "base/json/json.h"
#include "catalogue/catalogue.h"

using namespace lumarko;
namespace fs = std::filesystem;

namespace {

double seconds_of(auto&& work) {
    auto t0 = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void must(bool ok, const std::string& what) {
    if (!ok) {
        std::cerr << "failed: " << what << "\n";
        std::exit(1);
    }
}

void write_bytes(const fs::path& p, std::size_t size, char fill) {
    std::ofstream out(p, std::ios::binary);
    std::string block(1 << 20, fill);
    for (std::size_t done = 0; done < size; done += block.size()) out.write(block.data(), std::min(block.size(), size - done));
}

}  // namespace

int main() {
    const fs::path dir = fs::temp_directory_path() / "lumarko-affinity-bench";
    fs::remove_all(dir);
    fs::create_directories(dir);
    setenv("HOME", dir.c_str(), 1);
    setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);

    const fs::path big = dir / "gross.bin";
    write_bytes(big, std::size_t{1} << 30, 'a');
    (void)file_sha256_hex(big);  // both read from the page cache
    std::string ours_hex;
    const double ours = seconds_of([&] { ours_hex = file_sha256_hex(big).value(); });
    const double peer = seconds_of([&] { must(std::system(("sha256sum " + big.string() + " >/dev/null").c_str()) == 0, "sha256sum"); });
    std::cout << fmt::format("file_sha256_hex 1 GiB: {:.3f} s, sha256sum {:.3f} s, throughput ratio {:.2f} (target >= 0.9)\n",
                             ours, peer, peer / ours);
    fs::remove(big);

    // 20 closed jobs with 20 MB work files changed since their last save: the sweep hashes
    // each work file and retains the job.
    const fs::path catalog = dir / "catalog.sqlite3";
    must(open_and_migrate_catalog(catalog).has_value(), "catalogue");
    AffinityContext ctx{catalog, dir / "caches", dir / "Desktop" / "Lumarko-Affinity"};
    std::string cache_id;
    {
        auto db = open_catalog_connection(catalog);
        must(db.has_value(), "catalogue");
        cache_id = catalog_cache_id(*db).value();
    }
    testing::FakeMcp fake;
    std::vector<fs::path> works;
    for (int i = 0; i < 20; ++i) {
        AffinityJob job;
        job.id = fmt::format("job{:02}", i);
        job.catalog = cache_id;
        job.source = dir / fmt::format("src{:02}.jpg", i);
        job.directory = ctx.workspace / job.id;
        job.input = job.directory / "in.jpg";
        job.work = job.directory / "work.af";
        fs::create_directories(job.directory);
        write_bytes(job.source, 1 << 20, 's');
        fs::copy_file(job.source, job.input);
        write_bytes(job.work, 20 << 20, 'w');
        works.push_back(job.work);
        job.saved_work_hash = std::string(64, '0');
        must(save_affinity_job(ctx, job).has_value(), "save");
    }
    setenv(affinity::kMcpUrlEnv, fake.base_url().c_str(), 1);
    affinity::ConnectOptions options;
    options.base_url = fake.base_url();
    std::string reply;
    const double status = seconds_of([&] { reply = to_compact_json(affinity_session_status(ctx).value()).value(); });
    std::cout << reply << "\n";
    const double bare = seconds_of([&] {
        must(affinity::fetch_affinity_document_status(options).has_value(), "exchange");
        for (const auto& w : works) must(file_sha256_hex(w).has_value(), "hash");
    });
    std::cout << fmt::format("session status, 20 jobs: {:.3f} s, bare exchange + hashing {:.3f} s, ratio {:.2f} (target <= 1.2)\n",
                             status, bare, status / bare);
    fs::remove_all(dir);
}
