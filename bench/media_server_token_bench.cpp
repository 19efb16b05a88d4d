// The media server's token check against timing: requests whose token is wrong in its first or in
// its last character, and the comparison itself beside a plain comparison as the peer. Prints
// the ratio of the two (1.00 = no measurable difference).
#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "base/constant_time.h"
#include "media_server/media_server.h"

using namespace lumarko;

namespace {

int port = 0;
std::string token;
double request_us[2] = {0, 0};       // wrong first, wrong last
double compare_ns[2] = {0, 0};       // constant time: wrong first, wrong last
double plain_compare_ns[2] = {0, 0};  // operator==: wrong first, wrong last

std::string with_wrong(std::size_t at) {
    std::string t = token;
    t[at] = t[at] == '0' ? '1' : '0';
    return t;
}

// One request over a fresh connection; the microseconds until the server closed it.
double request_time(const std::string& path) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string request = fmt::format("GET /{}/x.mp4 HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", path, port);
    auto start = std::chrono::steady_clock::now();
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::exit(1);
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buf[1024];
    while (::recv(fd, buf, sizeof buf, 0) > 0) {
    }
    double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    ::close(fd);
    return us;
}

double median(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

// The two kinds of request come in a shuffled order, so drift of a busy machine falls on both alike.
void BM_wrong_token_requests(benchmark::State& state) {
    const std::string wrong[2] = {with_wrong(0), with_wrong(token.size() - 1)};
    std::mt19937 rng(3);
    for (auto _ : state) {
        std::vector<int> order(4000);
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i % 2);
        std::shuffle(order.begin(), order.end(), rng);
        std::vector<double> times[2];
        for (int k : order) times[k].push_back(request_time(wrong[k]));
        for (int k = 0; k < 2; ++k) request_us[k] = median(times[k]);
    }
    state.counters["first_us"] = request_us[0];
    state.counters["last_us"] = request_us[1];
}

// Rounds of 100000 comparisons, first-wrong and last-wrong taking turns; the median round of each.
template <bool constant_time>
void BM_compare(benchmark::State& state) {
    const std::string real = "/" + token + "/";
    const std::string wrong[2] = {"/" + with_wrong(0) + "/", "/" + with_wrong(token.size() - 1) + "/"};
    double* out = constant_time ? compare_ns : plain_compare_ns;
    for (auto _ : state) {
        std::vector<double> rounds[2];
        for (int round = 0; round < 400; ++round) {
            int k = round % 2;
            std::string_view a = real, b = wrong[k];
            auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < 100000; ++i) {
                benchmark::DoNotOptimize(a);
                benchmark::DoNotOptimize(b);
                bool same = constant_time ? equal_in_constant_time(a, b) : a == b;
                benchmark::DoNotOptimize(same);
            }
            rounds[k].push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
                                100000);
        }
        for (int k = 0; k < 2; ++k) out[k] = median(rounds[k]);
    }
    state.counters["first_ns"] = out[0];
    state.counters["last_ns"] = out[1];
}

}  // namespace

BENCHMARK(BM_wrong_token_requests)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_compare, true)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_compare, false)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    MediaServerOptions options;
    options.scope = [](const std::filesystem::path&) { return std::optional<std::filesystem::path>(); };
    auto base = start_media_server(std::move(options));
    if (!base) {
        std::fprintf(stderr, "%s\n", base.error().c_str());
        return 1;
    }
    // "http://127.0.0.1:<port>/<token>/"
    std::string_view b = *base;
    b.remove_prefix(std::string_view("http://127.0.0.1:").size());
    port = std::atoi(std::string(b.substr(0, b.find('/'))).c_str());
    token = std::string(b.substr(b.find('/') + 1, 36));

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::printf("403 for a token wrong in its first / last character: median %.1f / %.1f us, ratio %.3f\n",
                request_us[0], request_us[1], request_us[1] / request_us[0]);
    std::printf("constant-time comparison, wrong first / last: %.2f / %.2f ns, ratio %.3f\n", compare_ns[0],
                compare_ns[1], compare_ns[1] / compare_ns[0]);
    std::printf("peer: plain == comparison, wrong first / last: %.2f / %.2f ns, ratio %.3f\n", plain_compare_ns[0],
                plain_compare_ns[1], plain_compare_ns[1] / plain_compare_ns[0]);
    return 0;
}
