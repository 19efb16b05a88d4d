// The waveform of a 10-minute MP3 through `audio_waveform` (probe, partial saves and events
// included), uncached, beside FFmpeg decoding the same audio to 8 kHz mono with the output
// thrown away; a cached answer from "waveform.bin" in a fresh process; the bytes of the
// progress events per file; and preview samples beside the bare FFmpeg command.
//
//   waveform_bench [rounds]          (default 5 rounds, interleaved, medians printed)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_tools.h"
#include "../tests/support/harness.h"
#include "app/app_state.h"
#include "catalogue/catalogue.h"
#include "platform/process.h"
#include "media_tools/media_tools.h"

namespace {

namespace fs = std::filesystem;
using namespace lumarko;
using clock_type = std::chrono::steady_clock;

// The preview positions further down reach 532.5 s, so a shorter song needs other positions.
constexpr int kSeconds = 600;

double ms_since(clock_type::time_point t0) {
    return std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
}

using bench::median;

using bench::run;

// An application with its own catalogue below `dir`. The parent and each cached child build one on
// the same folder, so the child finds the assets and waveforms the parent stored.
struct Core {
    testing::Harness h;
    std::shared_ptr<AppState> state = std::make_shared<AppState>();

    explicit Core(const fs::path& dir) {
        state->data_dir = dir / "data";
        state->catalog_path = state->data_dir / "catalog.sqlite3";
        state->catalog_caches_dir = state->data_dir / "catalog-caches";
        fs::create_directories(state->data_dir);
        // The catalogue is opened and migrated before the state is registered, so no command can
        // meet a missing database.
        if (!open_and_migrate_catalog(state->catalog_path) || !h.app().register_state(state)) {
            std::fprintf(stderr, "catalogue not opened\n");
            std::exit(1);
        }
    }
};

// Enters the file directly as a row and returns its id for use as `assetId`. The file must already
// exist, because file_size throws otherwise.
std::int64_t add_asset(const fs::path& catalog, const fs::path& file) {
    auto db = open_catalog_connection(catalog);
    if (!db) std::exit(1);
    auto r = db->execute(
        "INSERT INTO assets(path, filename, extension, file_size, modified_at, imported_at) VALUES(?1, ?2, 'mp3', ?3, 0, 0)",
        sql_params(file.string(), file.filename().string(), static_cast<std::int64_t>(fs::file_size(file))));
    if (!r) std::exit(1);
    return db->last_insert_rowid();
}

// A fresh process: no waveform in memory, the stored one read and answered.
int cached_child(const fs::path& dir, std::int64_t asset) {
    Core core(dir);
    // Timed to the reply text, as the page receives it (the harness would parse it too).
    std::promise<std::pair<bool, std::string>> done;
    auto answer = done.get_future();
    auto t0 = clock_type::now();
    // Sent past the harness's own call. The callback fulfils the promise with the reply's success
    // flag and raw text.
    deliver_command(core.h.app(), CommandCall("audio_waveform", {{"assetId", asset}}, "main",
                                              std::make_shared<ReplyChannel>([&done](bool ok, std::string text) {
                                                  done.set_value({ok, std::move(text)});
                                              })));
    // Blocks until the reply has arrived, so the time runs from sending the command to having its
    // text.
    auto [ok, text] = answer.get();
    const double ms = ms_since(t0);
    if (!ok) {
        std::fprintf(stderr, "%s\n", text.c_str());
        return 1;
    }
    // The parent reads this number with atof, so it must come first on standard output; errors go
    // to standard error.
    std::printf("%.3f\n", ms);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Has to be handled first: the child works on the parent's folder, which the lines below would
    // delete.
    if (argc == 4 && std::string(argv[1]) == "--cached") return cached_child(argv[2], std::atoll(argv[3]));
    // At least one round, also for "0" or text that is no number, because the medians and the
    // `back()` calls below need a value.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const fs::path dir = fs::temp_directory_path() / "lumarko-waveform-bench";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path ffmpeg = ffmpeg_tool_command("ffmpeg").value_or(platform::ProcessCommand{}).program;
    const fs::path song = dir / "song.mp3";
    // At 192 kbit/s the 600 seconds come to about 14.4 MB.
    if (!run(ffmpeg, {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                      fmt::format("sine=frequency=440:duration={}", kSeconds), "-c:a", "libmp3lame", "-b:a", "192k",
                      song.string()})) {
        std::fprintf(stderr, "ffmpeg could not write the test song\n");
        return 1;
    }

    Core core(dir);
    std::vector<double> ours, peer;
    std::vector<std::size_t> event_counts, event_bytes;
    std::int64_t last_asset = 0;
    for (int r = 0; r < rounds; ++r) {
        // A new copy each round: neither "waveform.bin" nor the memory cache knows it.
        const fs::path copy = dir / fmt::format("song-{}.mp3", r);
        fs::copy_file(song, copy, fs::copy_options::overwrite_existing);
        last_asset = add_asset(core.state->catalog_path, copy);
        // The harness keeps all output lines, so the count before the call marks where this
        // round's lines begin. With 40 lines so far, the search below starts at index 40.
        const std::size_t lines_before = core.h.lines().size();
        auto t0 = clock_type::now();
        auto a = core.h.call("audio_waveform", {{"assetId", last_asset}, {"requestId", fmt::format("w{}", r)}});
        ours.push_back(ms_since(t0));
        if (!a.ok) {
            std::fprintf(stderr, "audio_waveform: %s\n", a.text.c_str());
            return 1;
        }
        // Lets late events arrive before they are counted, and keeps remaining background work
        // from running into the peer's time.
        core.h.wait_idle();
        auto lines = core.h.lines();
        std::size_t n = 0, bytes = 0;
        for (std::size_t i = lines_before; i < lines.size(); ++i)
            if (lines[i].find("audio-waveform-progress") != std::string::npos) ++n, bytes += lines[i].size();
        event_counts.push_back(n);
        event_bytes.push_back(bytes);

        t0 = clock_type::now();
        // Reads the same copy right after our run, so neither side gains from a different file.
        // The samples go to a pipe as 16-bit mono.
        if (!run(ffmpeg, {"-v", "error", "-nostdin", "-i", copy.string(), "-map", "0:a:0", "-vn", "-ac", "1", "-ar",
                          "8000", "-f", "s16le", "pipe:1"}))
            return 1;
        peer.push_back(ms_since(t0));
    }

    std::vector<double> cached;
    for (int r = 0; r < rounds; ++r) {
        platform::ProcessCommand self;
        // The link names the running binary itself, whatever argv[0] or the working directory
        // says.
        self.program = fs::read_symlink("/proc/self/exe");
        // The asset of the last round, whose waveform was computed above. Each child is a new
        // process with empty memory, so it depends on what is stored.
        self.args = {"--cached", dir.string(), std::to_string(last_asset)};
        self.stdout_mode = platform::Stdio::pipe;
        std::string out;
        auto end = platform::run_command(self, {}, [&](platform::Fd fd) {
            out = platform::read_to_end_capped(std::move(fd), 4096);
        });
        // A failed child may print nothing, which atof would read as 0 ms and so pull the median
        // down; the run stops instead.
        if (end.end != platform::RunEnd::exited || end.exit_code != 0) {
            std::fprintf(stderr, "cached run failed\n");
            return 1;
        }
        cached.push_back(std::atof(out.c_str()));
    }

    std::vector<double> samples_ours, samples_peer;
    for (int r = 0; r < rounds; ++r)
        for (int i = 0; i < 10; ++i) {
            // Ten positions from 37.5 s to 532.5 s in steps of 55 s, all inside the song and the
            // same in each round. Five rounds give 50 pairs.
            const double time = 37.5 + i * 55;
            auto t0 = clock_type::now();
            auto a = core.h.call("audio_preview_samples", {{"assetId", last_asset}, {"time", time}});
            samples_ours.push_back(ms_since(t0));
            if (!a.ok) {
                std::fprintf(stderr, "audio_preview_samples: %s\n", a.text.c_str());
                return 1;
            }
            t0 = clock_type::now();
            // `song` has the same bytes as the asset's copy. A tenth of a second at 48 kHz with
            // two channels of 16 bits is 4,800 frames or 19,200 bytes, so most of the peer's time
            // is start-up and seeking.
            if (!run(ffmpeg, {"-v", "error", "-nostdin", "-ss", fmt::format("{:.6f}", time), "-i", song.string(), "-t",
                              "0.1", "-map", "0:a:0", "-vn", "-ac", "2", "-ar", "48000", "-af", "asetpts=PTS-STARTPTS",
                              "-f", "s16le", "pipe:1"}))
                return 1;
            samples_peer.push_back(ms_since(t0));
        }

    const double w = median(ours), p = median(peer);
    std::printf("Uncached waveform of a %d-minute MP3, medians of %d rounds: lumarko %.0f ms, ffmpeg %.0f ms\n",
                kSeconds / 60, rounds, w, p);
    // The verdict uses the unrounded ratio: 1.304 prints as 1.30 and is still above the target.
    std::printf("  ratio %.2f (target <= 1.30) %s\n", w / p, w / p <= 1.3 ? "ok" : "ABOVE TARGET");
    const double c = median(cached);
    std::printf("Cached answer from waveform.bin in a fresh process, reply included: %.1f ms (target <= 20) %s\n", c,
                c <= 20 ? "ok" : "ABOVE TARGET");
    // Without coalescing an event would go out at every whole percent and every 400 ms besides.
    const std::size_t uncoalesced = 100 + static_cast<std::size_t>(w / 400) + 2;
    // Counts and bytes are those of the last round. The second size is an estimate, the average
    // event size times `uncoalesced`: a median of 2,000 ms gives 100 + 5 + 2 = 107 events. With no
    // events it prints 0 instead of dividing by zero.
    std::printf("Progress events per file: %zu events, %.1f MiB (uncoalesced: about %zu events, %.1f MiB)\n",
                event_counts.back(), event_bytes.back() / 1048576.0, uncoalesced,
                event_counts.back() ? uncoalesced * (event_bytes.back() / 1048576.0) / event_counts.back() : 0.0);
    const double so = median(samples_ours), sp = median(samples_peer);
    std::printf("Preview samples, medians of %zu: lumarko %.1f ms, ffmpeg %.1f ms, ratio %.2f (target <= 1.20) %s\n",
                samples_ours.size(), so, sp, so / sp, so / sp <= 1.2 ? "ok" : "ABOVE TARGET");
    // Only a complete run gets here. After an early return the folder stays for inspection, and
    // the next run clears it at the start.
    fs::remove_all(dir);
    return 0;
}
