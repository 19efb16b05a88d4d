// Progress events through the window shell: 1,000 "import-progress" events per second from a job
// thread, measured by the lateness of a 5 ms main-loop timer (peer: the same timer with no
// events) and by how long the page needs after the last emit to have seen every event.
// Run by hand under a display: xvfb-run -a build/bench/progress_events_bench
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/app_context.h"
#include "app/menu.h"
#include "base/progress.h"
#include "import/import.h"
#include "shell/embedded_assets.h"
#include "shell/gtk_shell.h"

namespace fs = std::filesystem;
using namespace lumarko;
using Clock = std::chrono::steady_clock;

namespace {

// The job thread's step is 1'000'000 / this in whole microseconds, here 1,000 µs; a rate that
// doesn't divide evenly is rounded to a slightly faster one (3,000 would give 333 µs).
constexpr int kEventsPerSecond = 1000;

// These three are filled in by main before the benchmarks run. The pointers own nothing: they
// refer to main's static objects.
fs::path trace_file;
GtkShell* shell = nullptr;
App* app = nullptr;

// Runs the main loop for `ms` while a 5 ms timer records how late each tick came.
double max_timer_lateness_ms(int ms) {
    struct Probe {
        Clock::time_point last = Clock::now();
        double worst = 0;
    } probe;
    guint timer = g_timeout_add(
        5,
        [](gpointer p) -> gboolean {
            auto* pr = static_cast<Probe*>(p);
            auto now = Clock::now();
            // Lateness is the gap since the previous tick less the nominal 5 ms, so a tick 12 ms
            // after the last one counts as 7 ms. Early ticks give a negative value and never
            // replace the starting 0.
            pr->worst = std::max(pr->worst, std::chrono::duration<double, std::milli>(now - pr->last).count() - 5.0);
            pr->last = now;
            return G_SOURCE_CONTINUE;
        },
        &probe);
    g_timeout_add(static_cast<guint>(ms), [](gpointer) -> gboolean { gtk_main_quit(); return G_SOURCE_REMOVE; }, nullptr);
    gtk_main();
    // The timer holds a pointer to `probe` on this stack frame, so it has to go before the return,
    // or the next main loop would write through a dangling pointer.
    g_source_remove(timer);
    return probe.worst;
}

// What the page has seen so far, read back through the shell's probe channel and its trace.
nlohmann::json page_counts() {
    shell->eval_script("main",
                       "window.webkit.messageHandlers.lumarkoProbe.postMessage(JSON.stringify("
                       "{bench_seen: window.__lkSeen || 0, bench_last: window.__lkLast}));");
    // The answer arrives through the main loop, so the loop must turn before the trace is read. An
    // answer that comes later is picked up by a following call, since the whole file is read again
    // and the last match wins.
    max_timer_lateness_ms(20);
    std::ifstream in(trace_file);
    nlohmann::json last;
    for (std::string line; std::getline(in, line);) {
        // With exceptions off, a half-written line parses to a discarded value, which is_object()
        // rejects.
        auto j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_object() && j.contains("probe") && j["probe"].contains("bench_seen")) last = j["probe"];
    }
    return last;
}

void load_page_once() {
    static bool loaded = false;
    if (loaded) return;
    loaded = true;
    max_timer_lateness_ms(3000);  // the page loads and initialises
    shell->eval_script("main",
                       "window.__lkSeen = 0; window.__lkLast = -1;"
                       "window.__LUMARKO_IPC__.attach(function (n, p) {"
                       "  if (n === 'import-progress') { window.__lkSeen++; window.__lkLast = p.processed; } });");
    max_timer_lateness_ms(200);
}

void BM_ImportProgressThroughWindowShell(benchmark::State& state) {
    load_page_once();
    const int seconds = static_cast<int>(state.range(0));
    const int total = kEventsPerSecond * seconds;
    double idle = 0, busy = 0, drain_ms = 0;
    std::int64_t delivered = 0;
    for (auto _ : state) {
        // The same length as the paced part of the busy run, so both worst values come from about
        // equally many ticks.
        idle = max_timer_lateness_ms(seconds * 1000);

        // The page's counter is never reset between passes, so only the difference belongs to this
        // one.
        const std::int64_t seen_before = page_counts().value("bench_seen", 0);
        ProgressSlot slot(JobKind::import);
        std::atomic<bool> done{false};
        Clock::time_point last_emit;
        std::thread job([&] {
            auto start = Clock::now();
            for (int i = 0; i < total; ++i) {
                // Each event is due at a fixed offset from the start (event 500 at 500 ms), so a
                // slow emit is caught up instead of delaying all later ones.
                std::this_thread::sleep_until(start + std::chrono::microseconds(1'000'000 / kEventsPerSecond) * i);
                (void)report_import_file_progress(*app, slot, static_cast<std::uint64_t>(i), "/Fotos/IMG_0001.JPG", true);
            }
            last_emit = Clock::now();
            done = true;
        });
        busy = max_timer_lateness_ms(seconds * 1000 + 50);
        // The join also makes `last_emit`, a plain variable written by the job thread, readable
        // here.
        job.join();

        // Wait until the page has seen the last event (at most 30 s).
        for (int round = 0; round < 1500; ++round) {
            // Each call turns the main loop for 20 ms, which lets pending events reach the page
            // and makes 1,500 rounds about 30 s.
            auto counts = page_counts();
            // The last index passed is total - 1, so this expects `processed` to be one higher. If
            // it never matches, `delivered` stays 0.
            if (counts.value("bench_last", -1) == total) {
                delivered = counts.value("bench_seen", 0) - seen_before;
                break;
            }
        }
        // Includes the rest of the busy window and the polling step: with emits on time the last
        // falls at 2,999 ms, the window ends at 3,050 ms and one poll adds 20 ms, so about 70 ms
        // is the floor.
        drain_ms = std::chrono::duration<double, std::milli>(Clock::now() - last_emit).count();
        state.SetIterationTime(drain_ms / 1000.0);
    }
    state.counters["idle_timer_late_ms"] = idle;
    state.counters["busy_timer_late_ms"] = busy;
    state.counters["ratio_busy_to_idle"] = idle > 0 ? busy / idle : 0;
    state.counters["events_seen"] = static_cast<double>(delivered);
    state.counters["events_sent"] = total;
    std::printf("peer: 5 ms main-loop timer without events, worst lateness %.2f ms; with %d events/s %.2f ms "
                "(ratio %.1f); page saw %lld of %d, the last %.0f ms after the last emit\n",
                idle, kEventsPerSecond, busy, idle > 0 ? busy / idle : 0.0, static_cast<long long>(delivered), total,
                drain_ms);
}
// The argument is the seconds of emitting, 3 giving 3,000 events. The count is fixed because
// manual time holds only the short drain, and the library would otherwise repeat the long pass to
// fill its minimum time.
BENCHMARK(BM_ImportProgressThroughWindowShell)->Arg(3)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // mkdtemp replaces the X's in place, hence the writable string.
    std::string tmpl = (fs::temp_directory_path() / "lumarko-bench-XXXXXX").string();
    fs::path home = ::mkdtemp(tmpl.data());
    trace_file = home / "trace.jsonl";
    // Set before GTK and the shell start, so that what they read from the environment already
    // points into the temporary home.
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    setenv("LUMARKO_SHELL_PROBE", "1", 1);
    setenv("LUMARKO_SHELL_TRACE", trace_file.c_str(), 1);
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "Keine grafische Anzeige: unter xvfb-run -a starten\n");
        return 1;
    }
    static const AppContext context = generate_app_context(embedded_web_assets());
    static GtkShell gtk_shell(context);
    static App the_app(gtk_shell);
    gtk_shell.attach(the_app);
    if (auto built = gtk_shell.build(app_menu()); !built) {
        std::fprintf(stderr, "%s\n", built.error().c_str());
        return 1;
    }
    shell = &gtk_shell;
    app = &the_app;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // _Exit flushes no stdio buffers and runs no static destructors, so the output is flushed and
    // the directory removed by hand first.
    std::fflush(stdout);
    std::error_code ec;
    fs::remove_all(home, ec);
    std::_Exit(0);
}
