// Range requests beside slow readers: 40 clients read a large answer of the media server 1 KiB
// every 100 ms while a normal 64 KiB range request goes out every 100 ms for 20 s. Compared with
// the same requests on the idle server; prints how many were answered and the slowest times
// (the aim: every one answered, the slowest within 100 ms).
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "media_server/media_server.h"

namespace fs = std::filesystem;
using namespace lumarko;
using namespace std::chrono_literals;

namespace {

// main sets these before the benchmarks run; the reader threads then only read them, so they need
// no lock.
fs::path folder, file;
int port = 0;
std::string token;

// The times cover answered requests only and stay 0 when none was answered, so they have to be
// read together with the two counts.
struct Figures {
    int sent = 0, answered = 0;
    double median_ms = 0, p99_ms = 0, max_ms = 0;
};
Figures idle_figures, loaded_figures;

// Escapes slashes as well, so the absolute path travels as a single URL segment after the token.
std::string encoded(const std::string& p) {
    std::string out;
    for (unsigned char c : p) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_') out.push_back(static_cast<char>(c));
        else out += fmt::format("%{:02X}", c);
    }
    return out;
}

// Returns a connected socket that the caller must close, or -1 with the socket already closed. An
// rcvbuf of 0 keeps the system's default. The buffer size is set before connect because TCP
// settles its window scaling during the handshake.
int connect_small(int rcvbuf) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (rcvbuf > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// range is either empty or a whole header line with its own \r\n; the last \r\n here is the blank
// line that ends the head.
std::string request(std::string_view range) {
    return fmt::format("GET /{}/{} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n{}\r\n", token, encoded(file.string()), port, range);
}

// One range request; the time until the whole answer arrived, or none when it was refused.
std::optional<double> range_request() {
    // Started before the connect, so time spent waiting for the server to take the connection
    // counts too.
    auto t0 = std::chrono::steady_clock::now();
    int fd = connect_small(0);
    if (fd < 0) return std::nullopt;
    // If nothing arrives for 5 s, recv fails and the read loop ends, so a stalled server cannot
    // hang the bench.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const std::string head = request("Range: bytes=65536-131071\r\n");
    ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    std::string r;
    char buf[65536];
    // Reads until the server closes the connection, an error occurs or the timeout strikes; the
    // answer's length header is not looked at.
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) r.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    if (!r.starts_with("HTTP/1.1 206") || r.size() < 65536) return std::nullopt;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Requests follow a fixed timetable, not the end of the previous one. Only next decides when to
// stop, so 20 s at 100 ms steps give 200 requests however slow they are. After a request longer
// than 100 ms, sleep_until returns at once and the next ones follow back to back until the
// timetable is caught up.
Figures requests_for(std::chrono::seconds span) {
    Figures f;
    std::vector<double> times;
    const auto end = std::chrono::steady_clock::now() + span;
    auto next = std::chrono::steady_clock::now();
    while (next < end) {
        ++f.sent;
        if (auto ms = range_request()) times.push_back(*ms);
        next += 100ms;
        std::this_thread::sleep_until(next);
    }
    f.answered = static_cast<int>(times.size());
    if (!times.empty()) {
        std::sort(times.begin(), times.end());
        f.median_ms = times[times.size() / 2];
        // With 200 answers this is index 198, the second slowest; with a single answer it is index
        // 0.
        f.p99_ms = times[std::min(times.size() - 1, times.size() * 99 / 100)];
        f.max_ms = times.back();
    }
    return f;
}

void BM_range_requests_idle_server(benchmark::State& state) {
    for (auto _ : state) idle_figures = requests_for(20s);
}

void BM_range_requests_beside_40_slow_readers(benchmark::State& state) {
    for (auto _ : state) {
        std::atomic<bool> done{false};
        std::vector<std::thread> readers;
        for (int i = 0; i < 40; ++i)
            readers.emplace_back([&] {
                // The outer loop connects again whenever the server drops a reader, which keeps
                // the load up for the whole measurement.
                while (!done) {
                    // The small receive buffer fills quickly, so most of the answer has to wait on
                    // the server's side.
                    int fd = connect_small(4096);
                    if (fd < 0) {
                        std::this_thread::sleep_for(100ms);
                        continue;
                    }
                    // Without a Range header this asks for the whole 1 GiB. At about 10 KiB a
                    // second that would take more than a day, so no reader finishes during the
                    // run.
                    const std::string whole = request("");
                    ::send(fd, whole.data(), whole.size(), MSG_NOSIGNAL);
                    char buf[1024];
                    while (!done && ::recv(fd, buf, sizeof buf, 0) > 0) std::this_thread::sleep_for(100ms);
                    ::close(fd);
                }
            });
        // Gives the readers a second to connect and fill their buffers before measuring starts.
        std::this_thread::sleep_for(1s);
        loaded_figures = requests_for(20s);
        // Must be set before the joins, or the readers would keep looping. They hold done by
        // reference, so they have to be joined before it goes out of scope.
        done = true;
        for (auto& t : readers) t.join();
    }
}

void print(const char* what, const Figures& f) {
    std::printf("%s: %d of %d answered, median %.1f ms, 99th percentile %.1f ms, slowest %.1f ms\n", what, f.answered, f.sent,
                f.median_ms, f.p99_ms, f.max_ms);
}

}  // namespace

BENCHMARK(BM_range_requests_idle_server)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_range_requests_beside_40_slow_readers)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    // The process id in the name keeps runs at the same time out of each other's folder.
    folder = fs::temp_directory_path() / fmt::format("lumarko-slow-readers-{}", ::getpid());
    fs::create_directories(folder / "Videos");
    ::setenv("HOME", folder.c_str(), 1);
    file = folder / "Videos" / "gross.mp4";
    // The file is created empty and then stretched to 1 GiB. On file systems with sparse files
    // that writes no data, and reads return zeros.
    std::ofstream(file, std::ios::binary).close();
    fs::resize_file(file, std::uintmax_t{1} << 30);
    MediaServerOptions options;
    // Built only after HOME points at the bench's own folder, whose Videos directory holds the
    // file.
    options.scope = default_media_scope();
    auto base = start_media_server(std::move(options));
    if (!base) {
        std::fprintf(stderr, "media server: %s\n", base.error().c_str());
        return 1;
    }
    // "http://127.0.0.1:<port>/<token>/"
    const std::string& b = *base;
    const auto colon = b.rfind(':');
    const auto slash = b.find('/', colon);
    port = std::stoi(b.substr(colon + 1, slash - colon - 1));
    token = b.substr(slash + 1, b.size() - slash - 2);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // A benchmark left out by a filter on the command line leaves its figures at zero, so this
    // prints 0 of 0.
    print("idle server (the peer)", idle_figures);
    print("beside 40 slow readers", loaded_figures);
    std::printf("target: every request answered, slowest <= 100 ms beside the slow readers\n");
    fs::remove_all(folder);
    return 0;
}
