// The M4A conversion of an hour-long MP3 with a cover against the same FFprobe and FFmpeg
// command lines run in a row by the shell, and the answer time of a cached AIFF playback copy.
// LUMARKO_BENCH_MINUTES shortens the MP3 (default 60).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "base/job_context.h"
#include "catalogue/asset_records.h"
#include "catalogue/catalogue.h"
#include "conversion/conversion.h"

namespace fs = std::filesystem;
using namespace lumarko;

namespace {

// Filled in by prepare() and read by the benchmarks, which take no arguments of their own.
fs::path folder;
CatalogPaths paths;
std::int64_t mp3_id = 0, aiff_id = 0;

// The jobs need a context to report to; this one drops their events, so no receiver adds to the
// time.
class QuietContext : public JobContext {
public:
    void emit(std::string_view, std::string_view) override {}
    void emit_to(std::string_view, std::string_view, std::string_view) override {}
};
// Written by the benchmarks and printed by main. The first two hold the last iteration, not a mean
// or a minimum.
double peer_seconds = 0, ours_seconds = 0, cached_median_ms = 0;

// Runs the line through the shell and ends the program on any exit code but 0, so no later step
// works on a half-made file.
void must(const std::string& cmd) {
    if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", cmd.c_str());
        std::exit(1);
    }
}

// Size and times are fixed figures, not read from the file. The id is looked up again by path, so
// each path may be added just once.
std::int64_t add_asset(SqlConnection& db, const fs::path& file) {
    (void)db.execute("INSERT INTO assets (asset_uuid, path, filename, extension, file_size, modified_at, imported_at) "
                     "VALUES (?1, ?2, ?3, ?4, 1, 0, 0)",
                     sql_params(new_uuid_v4(), file.string(), file.filename().string(), file.extension().string()));
    return *db.query_int("SELECT id FROM assets WHERE path=?1", sql_params(file.string()));
}

void prepare() {
    // mkdtemp writes the chosen name over the X characters, so it needs a string it may change.
    // canonical() resolves links, and the catalogue then holds the real paths.
    std::string tmpl = (fs::temp_directory_path() / "lumarko-bench-XXXXXX").string();
    folder = fs::canonical(::mkdtemp(tmpl.data()));
    const char* minutes_env = std::getenv("LUMARKO_BENCH_MINUTES");
    // atoi gives 0 for text that is no number and max() lifts that to 1: "5" makes a 300-second
    // tone, "abc" a 60-second one.
    const int minutes = minutes_env ? std::max(1, std::atoi(minutes_env)) : 60;
    std::printf("making a %d-minute MP3 with a cover …\n", minutes);
    must(fmt::format("ffmpeg -v error -nostdin -y -f lavfi -i color=c=red:s=1000x1000:d=1 -frames:v 1 '{}/cover.jpg'",
                     folder.string()));
    // Needs the cover.jpg of the step before. The picture is copied in as a stream marked
    // attached_pic, which is what makes it a cover and not a film track.
    must(fmt::format("ffmpeg -v error -nostdin -y -f lavfi -i sine=d={0}:r=44100 -i '{1}/cover.jpg' -map 0:a -map 1:v "
                     "-c:a libmp3lame -b:a 192k -c:v copy -id3v2_version 3 -disposition:v attached_pic '{1}/song.mp3'",
                     minutes * 60, folder.string()));
    must(fmt::format("ffmpeg -v error -nostdin -y -f lavfi -i sine=d=5 -f aiff '{}/tone.aiff'", folder.string()));

    paths = {folder / "catalog.sqlite3", folder / "catalog-caches", folder / "backups"};
    // The tables have to exist before add_asset can insert the two rows.
    if (auto made = open_and_migrate_catalog(paths.catalog_file); !made) {
        std::fprintf(stderr, "%s\n", made.error().c_str());
        std::exit(1);
    }
    auto db = open_catalog_connection(paths.catalog_file);
    mp3_id = add_asset(*db, folder / "song.mp3");
    aiff_id = add_asset(*db, folder / "tone.aiff");
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The three runs of a conversion as the shell gives them: codec probe, cover, conversion.
void BM_peer_command_lines(benchmark::State& state) {
    const std::string f = folder.string();
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        must(fmt::format("ffprobe -v error -select_streams a:0 -show_entries stream=codec_name -of "
                         "default=noprint_wrappers=1:nokey=1 '{}/song.mp3' > /dev/null",
                         f));
        // A height of -2 keeps the proportions and rounds to an even number, so the 1000x1000
        // cover becomes 1600x1600.
        must(fmt::format("ffmpeg -hide_banner -loglevel error -nostdin -i '{0}/song.mp3' -map 0:v:0 -frames:v 1 -vf "
                         "scale=1600:-2 -q:v 3 -y '{0}/peer-cover.jpg'",
                         f));
        // Takes the sound from the MP3 and the picture from the cover step, so the order of the
        // commands matters. With +faststart FFmpeg moves the index to the front in a second pass
        // over the file, which is part of the measured work.
        must(fmt::format("ffmpeg -v error -nostdin -y -i '{0}/song.mp3' -i '{0}/peer-cover.jpg' -map 0:a:0 -map_metadata 0 "
                         "-c:a aac -map 1:v:0 -c:v copy -disposition:v:0 attached_pic -b:a 256k -movflags +faststart "
                         "'{0}/peer.m4a'",
                         f));
        peer_seconds = seconds_since(start);
        // Comes after the clock is read, so peer_seconds leaves it out, though the library's own
        // time includes it.
        fs::remove(folder / "peer.m4a");
    }
}

void BM_convert_asset_to_m4a(benchmark::State& state) {
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        QuietContext context;
        // Registering the conversion happens while the arguments are built, so it lies inside the
        // measured time.
        auto done = run_m4a_conversion_job(context, paths, mp3_id, register_conversion(context, std::nullopt));
        ours_seconds = seconds_since(start);
        if (!done) {
            state.SkipWithError(done.error().c_str());
            return;
        }
        // Takes the new file and its catalogue row away outside the library's timing, so the next
        // iteration starts from the same folder and catalogue as the first.
        state.PauseTiming();
        fs::remove(done->path);
        auto db = open_catalog_connection(paths.catalog_file);
        (void)db->execute("DELETE FROM assets WHERE id=?1", sql_params(done->asset_id));
        state.ResumeTiming();
    }
}

void BM_cached_playable_audio_path(benchmark::State& state) {
    // This first call is not timed and makes sure the playback copy exists; the loop then asks for
    // the same asset again. The result can fail in two ways, as an error or as an empty path, and
    // both end the benchmark.
    auto first = run_playable_audio_job(paths.catalog_file, paths.cache_root, aiff_id);
    if (!first || !*first) {
        state.SkipWithError(first ? "no copy" : first.error().c_str());
        return;
    }
    std::vector<double> ms;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(run_playable_audio_job(paths.catalog_file, paths.cache_root, aiff_id));
        ms.push_back(seconds_since(start) * 1000);
    }
    // Puts the middle value in its place without sorting the rest. With 200 samples that is index
    // 100, the upper of the two middle ones; the list must not be empty.
    std::nth_element(ms.begin(), ms.begin() + ms.size() / 2, ms.end());
    cached_median_ms = ms[ms.size() / 2];
    state.counters["median_ms"] = cached_median_ms;
}

}  // namespace

// Much of the work is done by child processes, whose CPU time is not counted for this process, so
// the benchmarks go by real time.
BENCHMARK(BM_peer_command_lines)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_convert_asset_to_m4a)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_cached_playable_audio_path)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    // Comes before the benchmarks because they read the paths and ids it sets.
    prepare();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::printf("peer: ffprobe + ffmpeg cover + ffmpeg conversion in a row %.2f s, convert_asset_to_m4a %.2f s: "
                "ratio %.3f (target <= 1.1)\n",
                peer_seconds, ours_seconds, ours_seconds / peer_seconds);
    std::printf("cached playable_audio_path: median %.3f ms (target <= 5 ms)\n", cached_median_ms);
    fs::remove_all(folder);
    return 0;
}
