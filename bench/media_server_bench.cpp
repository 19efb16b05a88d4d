// The media server against its peers: a 1 GiB file read with curl compared with cat from the
// page cache, and the median time of 100 random 64 KiB range requests.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fmt/format.h>

#include "media_server/media_server.h"

namespace fs = std::filesystem;
using namespace lumarko;

namespace {

fs::path folder;
fs::path file;
std::string url;
std::uint64_t file_size = 0;
double cat_seconds = 0, curl_seconds = 0, range_median_ms = 0;

void prepare() {
    std::string tmpl = (fs::temp_directory_path() / "lumarko-bench-XXXXXX").string();
    folder = fs::canonical(::mkdtemp(tmpl.data()));
    file = folder / "big.mp4";
    const char* gib = std::getenv("LUMARKO_BENCH_MIB");
    file_size = static_cast<std::uint64_t>(gib ? std::atoi(gib) : 1024) << 20;
    std::ofstream out(file, std::ios::binary);
    std::vector<char> chunk(1 << 20);
    std::mt19937 rng(1);
    for (auto& c : chunk) c = static_cast<char>(rng());
    for (std::uint64_t done = 0; done < file_size; done += chunk.size()) out.write(chunk.data(), chunk.size());
    out.close();
    MediaServerOptions options;
    options.scope = [](const fs::path& p) -> std::optional<fs::path> {
        if (p.parent_path() == folder) return p;
        return std::nullopt;
    };
    auto base = start_media_server(std::move(options));
    if (!base) {
        std::fprintf(stderr, "%s\n", base.error().c_str());
        std::exit(1);
    }
    std::string encoded;
    for (unsigned char c : file.string())
        encoded += std::isalnum(c) || c == '.' || c == '-' ? std::string(1, static_cast<char>(c)) : fmt::format("%{:02X}", c);
    url = *base + encoded;
    std::system(fmt::format("cat '{}' > /dev/null", file.string()).c_str());  // into the page cache
}

double timed_shell(const std::string& cmd) {
    auto start = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", cmd.c_str());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_cat_peer(benchmark::State& state) {
    for (auto _ : state) cat_seconds = timed_shell(fmt::format("cat '{}' > /dev/null", file.string()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file_size));
}

void BM_curl_media_server(benchmark::State& state) {
    for (auto _ : state) curl_seconds = timed_shell(fmt::format("curl -s -o /dev/null '{}'", url));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file_size));
}

size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

void BM_random_64k_ranges(benchmark::State& state) {
    std::mt19937_64 rng(7);
    for (auto _ : state) {
        std::vector<double> ms;
        for (int i = 0; i < 100; ++i) {
            std::uint64_t first = rng() % (file_size - 65536);
            CURL* h = curl_easy_init();
            curl_easy_setopt(h, CURLOPT_URL, url.c_str());
            std::string range = fmt::format("{}-{}", first, first + 65535);
            curl_easy_setopt(h, CURLOPT_RANGE, range.c_str());
            curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
            auto start = std::chrono::steady_clock::now();
            curl_easy_perform(h);
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            curl_easy_cleanup(h);
        }
        std::nth_element(ms.begin(), ms.begin() + 50, ms.end());
        range_median_ms = ms[50];
    }
    state.counters["median_ms"] = range_median_ms;
}

}  // namespace

BENCHMARK(BM_cat_peer)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_curl_media_server)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_random_64k_ranges)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    prepare();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::printf("peer: cat %.3f s, media server with curl %.3f s for %llu MiB: %.0f %% of cat (target >= 50 %%)\n",
                cat_seconds, curl_seconds, static_cast<unsigned long long>(file_size >> 20),
                100.0 * cat_seconds / curl_seconds);
    std::printf("median of 100 random 64 KiB range requests: %.3f ms (target <= 2 ms)\n", range_median_ms);
    fs::remove_all(folder);
    return 0;
}
