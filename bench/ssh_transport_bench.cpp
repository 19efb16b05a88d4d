// run_ssh_script against the loopback sshd of the tests: a script printing 25 MB and one running
// `true`, against the same scripts piped into `ssh -T … /bin/sh -s` by the shell.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>

#include "remote_video_export/remote_video_export.h"
#include "support/sshd_fixture.h"

namespace {

using namespace lumarko;
using Clock = std::chrono::steady_clock;

// The byte count must agree with the size expected by the benchmark and by main. A script may not
// contain a single quote, because peer_ms wraps it in them.
constexpr const char* kBigScript = "head -c 25000000 /dev/zero\n";
constexpr const char* kTrueScript = "true\n";

testing::SshdFixture& server() {
    // The server is created on first use and held by a plain pointer, so main decides when it is
    // destroyed. The variable is set before the fixture is constructed, and a value already in the
    // environment is kept.
    static testing::SshdFixture* s = [] {
        ::setenv("LUMARKO_TEST_SUPPORT", LUMARKO_SUPPORT_DIR, 0);
        return new testing::SshdFixture();
    }();
    return *s;
}

platform::ProcessCommand command() {
    return ssh_command(testing::SshdFixture::host(), testing::SshdFixture::user(), server().port());
}

double ours_ms(const char* script, std::size_t expected) {
    auto t0 = Clock::now();
    auto out = run_ssh_script(command(), script, std::chrono::seconds(45), kWorkerRequestCap);
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    // A failed call or an answer of the wrong length aborts, so a truncated transfer never counts
    // as a fast one.
    if (!out || out->size() != expected) {
        std::fprintf(stderr, "unexpected answer: %s\n", out ? std::to_string(out->size()).c_str() : out.error().c_str());
        std::abort();
    }
    return ms;
}

// `sink` takes ssh's standard output: "> /dev/null" throws it away unseen, "| cat >/dev/null"
// receives it through a pipe as every caller that keeps the answer must.
double peer_ms(const char* script, const std::string& sink) {
    const platform::ProcessCommand cmd = command();
    // printf '%s' passes the script on unchanged, without reading it as a format. Program and
    // arguments are quoted one by one and may not contain a single quote.
    std::string line = "printf '%s' '" + std::string(script) + "' | '" + cmd.program.string() + "'";
    for (const std::string& a : cmd.args) line += " '" + a + "'";
    line += " " + sink;
    auto t0 = Clock::now();
    if (std::system(line.c_str()) != 0) std::abort();
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void BM_RunSshScript25MB(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(ours_ms(kBigScript, 25'000'000));
}
BENCHMARK(BM_RunSshScript25MB)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RunSshScriptTrue(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(ours_ms(kTrueScript, 0));
}
BENCHMARK(BM_RunSshScriptTrue)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::printf("peers: the same script piped into ssh -T ... /bin/sh -s by the shell, its output (a) to /dev/null,\n"
                "(b) through a pipe into cat\n");
    for (auto [name, script, size] : {std::tuple{"25 MB", kBigScript, std::size_t{25'000'000}},
                                      std::tuple{"true", kTrueScript, std::size_t{0}}}) {
        // Larger than any real time, so the first round sets each minimum.
        double ours = 1e300, null_peer = 1e300, pipe_peer = 1e300;
        // The three variants take turns, and the fastest of five rounds is kept for each.
        for (int i = 0; i < 5; ++i) {
            ours = std::min(ours, ours_ms(script, size));
            null_peer = std::min(null_peer, peer_ms(script, ">/dev/null"));
            pipe_peer = std::min(pipe_peer, peer_ms(script, "| cat >/dev/null"));
        }
        std::printf("%-6s run_ssh_script %.1f ms; peer (a) %.1f ms, ratio %.2f; peer (b) %.1f ms, ratio %.2f "
                    "(target: at most 1.1)\n",
                    name, ours, null_peer, ours / null_peer, pipe_peer, ours / pipe_peer);
    }
    // Runs the fixture's destructor, which a static pointer would not do at exit. The pointer
    // still holds the old address, so server() must not be used afterwards.
    delete &server();
    benchmark::Shutdown();
}
