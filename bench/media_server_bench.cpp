// The media server against its peers: a 1 GiB file read with curl compared with Debian's nginx
// serving the same file on 127.0.0.1 with sendfile (started here from its own config; install
// it with `apt-get install nginx-light`) and with cat from the page cache, in interleaved
// rounds; and the median time of 100 random 64 KiB range requests.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <signal.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fmt/format.h>

#include "media_server/media_server.h"

namespace fs = std::filesystem;
using namespace lumarko;

namespace {

// These globals carry everything between the steps: prepare fills the paths, the url and the size,
// start_nginx fills its url and pid, each benchmark leaves its medians here, and main prints them
// at the end.
fs::path folder;
fs::path file;
// nginx_url stays empty when nginx is absent or fails to start. The rounds then skip nginx,
// nginx_seconds stays 0 and main prints 0 % for that comparison.
std::string url, nginx_url;
std::uint64_t file_size = 0;
double cat_seconds = 0, curl_seconds = 0, nginx_seconds = 0, range_median_ms = 0;
pid_t nginx_pid = 0;
constexpr int kRounds = 5;

// Port 0 in the zeroed address lets the kernel pick a free port, and getsockname reads back which
// one. The socket is closed again so that nginx can bind the port itself.
int free_port() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

// nginx as a file server tuned the usual way: sendfile, tcp_nopush, no access log.
void start_nginx() {
    if (std::system("command -v nginx > /dev/null") != 0) {
        std::fprintf(stderr, "nginx not found: apt-get install nginx-light\n");
        return;
    }
    const int port = free_port();
    const fs::path conf = folder / "nginx.conf";
    // The unnamed stream is destroyed at the end of this statement, which flushes the config
    // before nginx reads it. Doubled braces come out of fmt as single ones; {0} is the folder and
    // {1} the port.
    std::ofstream(conf) << fmt::format(
        "daemon on; master_process on; worker_processes 1; user root; pid {0}/nginx.pid; error_log {0}/nginx.log;\n"
        "events {{ worker_connections 64; }}\n"
        "http {{ access_log off; sendfile on; tcp_nopush on; client_body_temp_path {0}/t; proxy_temp_path {0}/t;\n"
        "  fastcgi_temp_path {0}/t; uwsgi_temp_path {0}/t; scgi_temp_path {0}/t; types {{ video/mp4 mp4; }}\n"
        "  server {{ listen 127.0.0.1:{1}; root {0}; }} }}\n",
        folder.string(), port);
    // With "daemon on" nginx goes to the background, so std::system returns while the server keeps
    // running. Its pid has to come from the pid file.
    if (std::system(fmt::format("nginx -p '{0}' -c '{1}' -e '{0}/nginx.log'", folder.string(), conf.string()).c_str()) != 0) {
        std::fprintf(stderr, "nginx did not start\n");
        return;
    }
    std::ifstream pid_file(folder / "nginx.pid");
    pid_file >> nginx_pid;
    nginx_url = fmt::format("http://127.0.0.1:{}/{}", port, file.filename().string());
}

void prepare() {
    // mkdtemp replaces the XXXXXX in place, so it needs this writable string and not a literal.
    std::string tmpl = (fs::temp_directory_path() / "lumarko-bench-XXXXXX").string();
    // The scope below compares parent paths with folder as plain text, so symlinks in the temp
    // directory's path are resolved here first.
    folder = fs::canonical(::mkdtemp(tmpl.data()));
    file = folder / "big.mp4";
    const char* gib = std::getenv("LUMARKO_BENCH_MIB");
    // The variable counts MiB, and the shift by 20 turns that into bytes: 1024 << 20 =
    // 1,073,741,824. The size is thus a whole number of 1 MiB chunks, and the write loop ends
    // exactly on it.
    file_size = static_cast<std::uint64_t>(gib ? std::atoi(gib) : 1024) << 20;
    std::ofstream out(file, std::ios::binary);
    std::vector<char> chunk(1 << 20);
    // A fixed seed gives the same file contents on each run. One random chunk is repeated, which
    // saves generating a whole GiB.
    std::mt19937 rng(1);
    for (auto& c : chunk) c = static_cast<char>(rng());
    for (std::uint64_t done = 0; done < file_size; done += chunk.size()) out.write(chunk.data(), chunk.size());
    // Closing flushes the stream's buffer, so the file is complete before the server or cat opens
    // it.
    out.close();
    MediaServerOptions options;
    // Only files directly inside folder may be served; for other paths the empty optional refuses.
    // folder is a global, so the lambda needs no capture.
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
    // Slashes are escaped too, so the whole path becomes one URL segment: /tmp/big.mp4 turns into
    // %2Ftmp%2Fbig.mp4. The loop variable is unsigned because isalnum must not be given a negative
    // value.
    for (unsigned char c : file.string())
        encoded += std::isalnum(c) || c == '.' || c == '-' ? std::string(1, static_cast<char>(c)) : fmt::format("%{:02X}", c);
    url = *base + encoded;
    std::system(fmt::format("cat '{}' > /dev/null", file.string()).c_str());  // into the page cache
}

// The time includes starting the shell and the program, which cat and both curl runs pay alike. A
// failed command is reported on stderr, but its time is still returned.
double timed_shell(const std::string& cmd) {
    auto start = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", cmd.c_str());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Takes a copy, so sorting leaves the caller's order alone. Five rounds give index 2, the middle
// value. The vector must not be empty, which is why the caller checks the nginx times first.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The peers and ours take turns, so a load that comes and goes weighs on each alike.
void BM_whole_file_rounds(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<double> cat, ours, nginx;
        for (int round = 0; round < kRounds; ++round) {
            cat.push_back(timed_shell(fmt::format("cat '{}' > /dev/null", file.string())));
            if (!nginx_url.empty()) nginx.push_back(timed_shell(fmt::format("curl -s -o /dev/null '{}'", nginx_url)));
            ours.push_back(timed_shell(fmt::format("curl -s -o /dev/null '{}'", url)));
        }
        cat_seconds = median(cat);
        curl_seconds = median(ours);
        if (!nginx.empty()) nginx_seconds = median(nginx);
    }
}

// curl takes any count other than the one it offered as a write error and aborts the transfer, so
// the full size is returned although nothing is kept.
size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

void BM_random_64k_ranges(benchmark::State& state) {
    std::mt19937_64 rng(7);
    for (auto _ : state) {
        std::vector<double> ms;
        for (int i = 0; i < 100; ++i) {
            // The largest first is file_size - 65537, so the last byte asked for is at most
            // file_size - 2 and the range stays inside the file. This needs a file larger than 64
            // KiB.
            std::uint64_t first = rng() % (file_size - 65536);
            // A fresh handle has no connection to reuse, so each request also pays for connecting.
            CURL* h = curl_easy_init();
            curl_easy_setopt(h, CURLOPT_URL, url.c_str());
            // Both ends of an HTTP range are inclusive, so adding 65535 asks for 65536 bytes.
            std::string range = fmt::format("{}-{}", first, first + 65535);
            curl_easy_setopt(h, CURLOPT_RANGE, range.c_str());
            curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
            // The clock starts after the handle is set up, so only the transfer with its connect
            // is measured.
            auto start = std::chrono::steady_clock::now();
            curl_easy_perform(h);
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            curl_easy_cleanup(h);
        }
        // Puts the 51st smallest of the 100 times at index 50 without sorting the rest.
        std::nth_element(ms.begin(), ms.begin() + 50, ms.end());
        range_median_ms = ms[50];
    }
    state.counters["median_ms"] = range_median_ms;
}

}  // namespace

// One iteration is enough, since the body runs its own rounds and takes the median itself.
BENCHMARK(BM_whole_file_rounds)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_random_64k_ranges)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // prepare has to come first: start_nginx writes its config into folder and builds its url from
    // the file's name.
    prepare();
    start_nginx();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::printf("medians of %d rounds for %llu MiB: cat %.3f s, nginx with curl %.3f s, media server with curl %.3f s\n",
                kRounds, static_cast<unsigned long long>(file_size >> 20), cat_seconds, nginx_seconds, curl_seconds);
    // These are speeds, so the peer's time goes on top: 0.20 s for cat and 0.25 s for the media
    // server give 80 %. Above 100 % the media server was the faster one.
    std::printf("media server: %.0f %% of cat, %.0f %% of nginx (target >= 80 %% of nginx)\n",
                100.0 * cat_seconds / curl_seconds, nginx_seconds > 0 ? 100.0 * nginx_seconds / curl_seconds : 0.0);
    std::printf("median of 100 random 64 KiB range requests: %.3f ms (target <= 2 ms)\n", range_median_ms);
    // SIGQUIT asks nginx to shut down gracefully. With no pid read, nginx_pid is 0 and must not
    // reach kill, where 0 means the caller's whole process group.
    if (nginx_pid > 0) ::kill(nginx_pid, SIGQUIT);
    fs::remove_all(folder);
    return 0;
}
