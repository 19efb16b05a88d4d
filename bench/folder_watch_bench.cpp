// A watched folder beside its floor: 20 JPEGs of 4000 × 3000, each written in one write and
// closed, timed from the close to their "folder-watch-updated"; printed beside the 1.6 s settle
// time and a direct apply of the same files in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <vips/vips8>

#include "app/app.h"
#include "app/app_data.h"
#include "app/app_state.h"
#include "app/headless_shell.h"
#include "app/jobs.h"
#include "editor_data/editor_data.h"
#include "folder_watch/folder_watch.h"
#include "thumbnails/thumbnails.h"

namespace {

namespace fs = std::filesystem;
using namespace lumarko;
using Clock = std::chrono::steady_clock;

// With the single iteration set at the end, both medians rest on 20 samples: 20 files written for
// the watch, then 20 more for the direct apply.
constexpr int kFiles = 20;

// The ids of each "folder-watch-updated" with the time it was sent.
struct Updates {
    // Guards seen, which the shell's callback fills while the benchmark waits on cv for the next
    // entry.
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<Clock::time_point, std::vector<std::int64_t>>> seen;

    // Text that isn't JSON becomes a discarded value instead of an exception, and is_object()
    // turns it away before value() is called, because value() throws on anything but an object.
    void line(const std::string& text) {
        auto j = nlohmann::json::parse(text, nullptr, false);
        if (!j.is_object() || j.value("event", "") != "folder-watch-updated") return;
        std::lock_guard g(m);
        // The time is taken on arrival, so the delay until the waiting thread wakes up is not
        // counted.
        seen.emplace_back(Clock::now(), j["payload"]["ids"].get<std::vector<std::int64_t>>());
        cv.notify_all();
    }
    std::size_t count() {
        std::lock_guard g(m);
        return seen.size();
    }
    // Takes the number of updates seen before a write and returns the arrival time of the one
    // after them: with 3 seen before, it waits for a size of 4 and returns seen[3]. An update that
    // arrives before the wait begins is found at once. After 30 seconds without one the result is
    // empty.
    std::optional<Clock::time_point> wait_next(std::size_t count) {
        std::unique_lock g(m);
        if (!cv.wait_for(g, std::chrono::seconds(30), [&] { return seen.size() > count; })) return std::nullopt;
        return seen[count].first;
    }
};

std::string photo_bytes() {
    // Fixed seeds make the same picture in each run, and a different seed per band keeps the three
    // channels from being identical, which would give a grey image.
    auto band = [](double mean, int seed) {
        return vips::VImage::gaussnoise(4000, 3000, vips::VImage::option()->set("mean", mean)->set("sigma", 50.0)->set("seed", seed))
            .gaussblur(2.0)
            .cast(VIPS_FORMAT_UCHAR);
    };
    vips::VImage image = band(120, 1).bandjoin(band(128, 2)).bandjoin(band(100, 3)).copy(
        vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    void* buf = nullptr;
    std::size_t size = 0;
    image.write_to_buffer(".jpg[Q=88]", &buf, &size);
    std::string bytes(static_cast<const char*>(buf), size);
    // libvips allocates the buffer with GLib and hands over ownership, so it is released with
    // g_free once the bytes are copied.
    g_free(buf);
    return bytes;
}

void write_once(const fs::path& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    // Without stdio buffering the bytes are handed on in one piece instead of in buffer-sized
    // chunks. setvbuf has to come before the first write to the stream.
    std::setvbuf(f, nullptr, _IONBF, 0);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// Takes its own copy, so sorting leaves the caller's order alone. With an even count it picks the
// upper middle value: index 10 of 20. An empty list gives 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void BM_WatchedFolderCloseToUpdate(benchmark::State& state) {
    ensure_image_library();
    const fs::path home = fs::temp_directory_path() / "lumarko-folder-watch-bench";
    std::error_code ec;
    // Clears what an earlier run left if it stopped on an error before the removal at the end. A
    // folder that doesn't exist is no problem, as the error goes into ec.
    fs::remove_all(home, ec);
    const fs::path root = home / "R";
    fs::create_directories(root / "direct");
    // These must be set before the app state is initialized, so that data and cache folders looked
    // up through them fall inside the scratch folder.
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);

    // Declared before the shell because the callback holds a reference to it; destruction in
    // reverse order keeps it alive until app and shell are gone.
    Updates updates;
    HeadlessShell shell([&](const std::string& l) { updates.line(l); });
    App app(shell);
    if (auto ok = initialize_app_state(app); !ok) return state.SkipWithError(ok.error().c_str());
    AppState& st = *app.state();
    const CatalogPaths catalog = catalog_paths_of(st);
    {
        auto db = open_catalog_connection(catalog.catalog_file);
        if (!db || !db->execute("INSERT INTO roots(path, display_name) VALUES(?1, 'R')", sql_params(root.string())))
            return state.SkipWithError("no root");
    }
    const std::string bytes = photo_bytes();

    std::vector<double> watched, direct;
    for (auto _ : state) {
        auto started = start_manual_folder_watch(root.string(), true, true, catalog, st.import_status, app);
        if (!started) return state.SkipWithError(started.error().c_str());
        for (int i = 0; i < kFiles; ++i) {
            // Read before the write: if it were read afterwards, a fast update could already be
            // counted and the wait would be for one that never comes.
            const std::size_t before = updates.count();
            write_once(root / ("photo-" + std::to_string(i) + ".jpg"), bytes);
            const auto closed = Clock::now();
            auto at = updates.wait_next(before);
            if (!at) return state.SkipWithError("no folder-watch-updated");
            watched.push_back(std::chrono::duration<double>(*at - closed).count());
        }
        (void)stop_all_folder_watches(app);

        // The direct folder lies inside the watched root, so the watches are stopped before files
        // are written there; otherwise a watch could apply them as well.
        std::atomic<bool> stop{false};
        std::string cache_id;
        {
            auto db = open_catalog_connection(catalog.catalog_file);
            cache_id = *catalog_cache_id(*db);
        }
        for (int i = 0; i < kFiles; ++i) {
            const fs::path file = root / "direct" / ("photo-" + std::to_string(i) + ".jpg");
            write_once(file, bytes);
            // Starts after the close, as in the watched series, so writing the file is left out
            // while reading its signature is counted.
            const auto t0 = Clock::now();
            auto r = apply_watched_file_in_transaction(catalog, cache_id, file.string(), *read_file_signature(file.string()), stop);
            if (r.kind != WatchedFileApplied::Kind::applied) return state.SkipWithError(r.error.c_str());
            direct.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
        }
    }
    const double floor = std::chrono::duration<double>(kSettleTime).count();
    const double m = median(watched), d = median(direct);
    state.counters["close_to_update_median_s"] = m;
    state.counters["settle_floor_s"] = floor;
    state.counters["direct_apply_median_s"] = d;
    // What the watch adds beyond waiting and applying. For example, a median of 1.90 s with a
    // settle time of 1.60 s and a direct apply of 0.10 s leaves 0.20 s.
    state.counters["rest_s"] = m - floor - d;
    std::printf("folder watch: close to update median %.3f s (target <= 2.0 s); settle floor %.3f s; "
                "direct apply median %.3f s; rest above floor + direct %.3f s (target <= 0.3 s)\n",
                m, floor, d, m - floor - d);
    fs::remove_all(home, ec);
}

}  // namespace

// One iteration, because a second would write the same file names again and time changes to known
// files instead of new arrivals.
BENCHMARK(BM_WatchedFolderCloseToUpdate)->Unit(benchmark::kSecond)->Iterations(1);

BENCHMARK_MAIN();
