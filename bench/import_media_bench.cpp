// Audio and video import by hand: 40 MP3s and 40 MP4s made with ffmpeg's lavfi sources. The
// import (thumbnails not included) is compared with a shell loop that runs the same FFprobe
// calls (one per audio file, three per video).
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#include <benchmark/benchmark.h>

#include "catalogue/catalogue.h"
#include "import/import.h"
#include "app/app.h"
#include "app/headless_shell.h"
#include "base/progress.h"

using namespace lumarko;
namespace fs = std::filesystem;

namespace {

// Files of each kind, so 80 in all; the peer script makes 40 × 1 + 40 × 3 = 160 FFprobe calls for
// them.
constexpr int kEach = 40;

struct MediaTree {
    fs::path root = fs::temp_directory_path() / "lumarko-import-media-bench";
    fs::path media = root / "media";
    fs::path catalog = root / "catalog.sqlite3";
    fs::path script = root / "peer.sh";

    // Makes one MP3 and one MP4, copies them under numbered names and writes the peer script
    // alongside. The two originals and the script lie in root, outside media, so the import
    // doesn't pick them up.
    MediaTree() {
        fs::remove_all(root);
        fs::create_directories(media);
        auto audio = (root / "a.mp3").string(), video = (root / "v.mp4").string();
        run("ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=duration=5 -metadata artist=Bench -c:a "
            "libmp3lame '" + audio + "'");
        run("ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=10:duration=2 -c:v "
            "libx264 -pix_fmt yuv420p '" + video + "'");
        // Closed, and so fully written, when the constructor returns, which is before the
        // benchmark runs the script.
        std::ofstream sh(script);
        for (int i = 0; i < kEach; ++i) {
            auto a = media / ("a" + std::to_string(i) + ".mp3");
            auto v = media / ("v" + std::to_string(i) + ".mp4");
            // Throws if ffmpeg left no file behind, which ends the run there instead of timing an
            // empty folder.
            fs::copy_file(audio, a);
            fs::copy_file(video, v);
            const std::string tags = "ffprobe -v error -show_entries format=duration:format_tags=artist,album,title,"
                                     "album_artist,track,disc,date,year,genre,composer,comment -of "
                                     "default=noprint_wrappers=1 ";
            // The first of the calls: tags and duration, asked for audio and video alike. The two
            // that follow are for video: container and codec, then the frame size. If the import
            // changes its FFprobe calls, change these too, or the ratio no longer compares equal
            // work.
            sh << tags << "'" << a.string() << "' > /dev/null\n";
            sh << tags << "'" << v.string() << "' > /dev/null\n";
            sh << "ffprobe -v error -select_streams v:0 -show_entries format=format_name:stream=codec_name -of json '"
               << v.string() << "' > /dev/null\n";
            sh << "ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 '" << v.string()
               << "' > /dev/null\n";
        }
        open_and_migrate_catalog(catalog);
    }
    ~MediaTree() { fs::remove_all(root); }
    // Passes the command to the shell; a failure is printed and the caller carries on.
    static void run(const std::string& cmd) {
        if (std::system(cmd.c_str()) != 0) std::cerr << "failed: " << cmd << "\n";
    }
};

double seconds_of(const std::function<void()>& fn) {
    auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_AudioVideoImport(benchmark::State& state) {
    // Built outside the timed part and removed when the benchmark returns.
    MediaTree tree;
    double ours = 0;
    for (auto _ : state) {
        HeadlessShell shell{nullptr};
        App app{shell};
        ProgressSlot progress{JobKind::import};
        std::atomic<bool> cancel{false};
        CatalogPaths paths{tree.catalog, tree.root / "catalog-caches", tree.root / "backups"};
        // Times the import call alone; setting up the shell, app and progress slot above is left
        // out.
        ours = seconds_of([&] {
            auto jobs = run_folder_import(PathKey::of(tree.media), false, app, paths, progress, cancel);
            if (!jobs) std::cerr << "import failed: " << jobs.error() << "\n";
        });
        state.SetIterationTime(ours);
    }
    // The script runs its calls one after another, so a ratio below 1 also reflects any work the
    // import does in parallel.
    double peer = seconds_of([&] { MediaTree::run("sh '" + tree.script.string() + "'"); });
    state.counters["files"] = 2 * kEach;
    state.counters["shell_loop_s"] = peer;
    state.counters["ratio_to_shell_loop"] = ours / peer;
}

}  // namespace

// A single iteration, because the catalog is kept between iterations and a second import would
// find the files already in it.
BENCHMARK(BM_AudioVideoImport)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
