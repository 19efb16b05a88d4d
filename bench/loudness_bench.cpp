// The loudness batch over 40 three-minute MP3s beside xargs -P4 running the same FFmpeg command
// line, with the ratio; and the same batch once every row is cached.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_tools.h"
#include "summary_reporter.h"
#include "audio_edit/audio_edit.h"
#include "base/job_context.h"
#include "base/progress.h"
#include "catalogue/catalogue.h"
#include "platform/process.h"
#include "media_tools/media_tools.h"

namespace {

namespace fs = std::filesystem;
using namespace lumarko;

constexpr int kTracks = 40;

// Drops the events a batch sends, so no window or shell is needed and passing them on isn't part
// of the measured time.
class QuietContext : public JobContext {
public:
    void emit(std::string_view, std::string_view) override {}
    void emit_to(std::string_view, std::string_view, std::string_view) override {}
};

struct Fixture {
    fs::path dir;
    fs::path catalog;
    fs::path list;  // one file per line, for xargs
    fs::path ffmpeg;
    std::vector<std::int64_t> ids;
};

using bench::run;

// Sets up the tracks, the catalog and the xargs list once, on first use. If the catalog can't be
// opened, it returns without ids, and batch then reports an error because its count falls short of
// 40.
const Fixture& fixture() {
    static Fixture f = [] {
        Fixture x;
        x.dir = fs::temp_directory_path() / "lumarko-loudness-bench";
        fs::create_directories(x.dir);
        x.catalog = x.dir / "catalog.db";
        x.list = x.dir / "tracks.txt";
        x.ffmpeg = ffmpeg_tool_command("ffmpeg").value_or(platform::ProcessCommand{}).program;
        const fs::path first = x.dir / "track_00.mp3";
        // Encoding three minutes of sound is slow, so the track is kept in the temp folder and
        // reused by later runs.
        if (!fs::exists(first))
            run(x.ffmpeg, {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=180", "-c:a",
                           "libmp3lame", "-b:a", "192k", first.string()});
        // The catalog, unlike the tracks, is made afresh in each run, so no measured loudness is
        // carried over from an earlier one.
        fs::remove(x.catalog);
        if (!open_and_migrate_catalog(x.catalog)) return x;
        auto db = open_catalog_connection(x.catalog);
        if (!db) return x;
        std::ofstream list(x.list, std::ios::trunc);
        for (int i = 0; i < kTracks; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "track_%02d.mp3", i);
            const fs::path file = x.dir / name;
            // For track 0 the file is first itself and already exists, so nothing is copied onto
            // itself.
            if (!fs::exists(file)) fs::copy_file(first, file);
            (void)db->execute("INSERT INTO assets(path, filename, extension, file_size, modified_at, imported_at) "
                              "VALUES(?1, ?2, 'mp3', ?3, 1700000000, 0)",
                              sql_params(file.string(), std::string(name), static_cast<std::int64_t>(fs::file_size(file))));
            // Read right after its own insert, before the next one can change the last row id.
            const std::int64_t id = db->last_insert_rowid();
            // The catalogued duration, as an import records it.
            (void)db->execute("INSERT INTO audio_metadata(asset_id, duration, indexed_at) VALUES(?1, '3:00', 0)",
                              sql_params(id));
            x.ids.push_back(id);
            list << file.string() << '\n';
        }
        return x;
    }();
    return f;
}

// Runs one batch over all tracks and checks that it did the work. Success of the call isn't
// enough: the progress must also count 40 files, or a batch that left some out would look fast.
bool batch(const Fixture& f, benchmark::State& state) {
    QuietContext context;
    ProgressSlot slot(JobKind::loudness);
    std::atomic<bool> cancel{false};
    auto r = run_loudness_batch(context, f.ids, f.catalog, slot, cancel);
    if (!r) {
        state.SkipWithError(r.error().c_str());
        return false;
    }
    auto p = snapshot_progress(slot);
    if (!p || p->imported != static_cast<std::uint64_t>(kTracks)) {
        state.SkipWithError(p ? p->message.c_str() : "progress lock");
        return false;
    }
    return true;
}

void BM_lumarko_loudness_batch(benchmark::State& state) {
    const auto& f = fixture();
    for (auto _ : state) {
        state.PauseTiming();
        // Removes the stored results with the clock paused, so that the timed batch has to measure
        // the files and can't answer from the cache.
        if (auto db = open_catalog_connection(f.catalog)) (void)db->execute("DELETE FROM audio_loudness");
        state.ResumeTiming();
        if (!batch(f, state)) return;
    }
}

void BM_xargs_P4_loudnorm(benchmark::State& state) {
    const auto& f = fixture();
    for (auto _ : state) {
        // Splits the list at newlines alone, so spaces in a path do no harm. -I{} starts one
        // ffmpeg per file and -P4 runs up to four at once, with one thread each. The null output
        // discards the audio, leaving decoding and measuring as the work.
        if (!run("/usr/bin/xargs", {"-a", f.list.string(), "-d", "\n", "-P4", "-I{}", f.ffmpeg.string(), "-hide_banner",
                                    "-nostdin", "-threads", "1", "-i", "{}", "-vn", "-sn", "-dn", "-af",
                                    "loudnorm=I=-14:TP=-1:LRA=11:print_format=json", "-f", "null", "-"}))
            return state.SkipWithError("xargs failed");
    }
}

void BM_lumarko_loudness_all_cached(benchmark::State& state) {
    const auto& f = fixture();
    // Needed even though the batch benchmark also fills the cache, because a filter may run this
    // one alone.
    if (!batch(f, state)) return;  // fills every row, before the timed rounds
    for (auto _ : state)
        if (!batch(f, state)) return;
}

// Real time counts, since ffmpeg runs in other processes. The long runs get one iteration and the
// short cached one gets ten. These numbers are part of the names main looks up, so keep them in
// step.
BENCHMARK(BM_lumarko_loudness_batch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_xargs_P4_loudnorm)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_lumarko_loudness_all_cached)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
    return bench::run_benchmarks(argc, argv, [](const bench::Times& t) {
        // 22 s against 20 s for xargs gives 1.10, the most the target allows. If either benchmark
        // was left out there is no ratio and the lines are skipped.
        if (auto q = bench::ratio_of(t, "BM_lumarko_loudness_batch/iterations:1/real_time",
                                     "BM_xargs_P4_loudnorm/iterations:1/real_time"))
            std::printf("\nPeer: xargs -P4 running the same ffmpeg loudnorm command line over the same 40 files.\n"
                        "Ratio lumarko / xargs for 40 three-minute MP3s: %.2f  (target <= 1.10) %s\n", *q,
                        bench::verdict(*q, 1.1));
        if (auto c = bench::time_of(t, "BM_lumarko_loudness_all_cached/iterations:10/real_time"))
            std::printf("Batch with every row cached: %.1f ms  (target <= 50 ms) %s\n", *c, bench::verdict(*c, 50));
    });
}
