// The show package's media steps beside their plain peers, with the ratios: 200 pictures of
// 24 MP shrunk to 2400 px (vipsthumbnail), 200 plain copies (cp), an unchanged sync of a
// 2,000-member show (find over package and sources), and the audio summary of 50 tracks with
// current caches (50 bare ffprobe runs).
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <vips/vips8>

#include "bench_tools.h"
#include "summary_reporter.h"
#include "app/headless_shell.h"
#include "audio_edit/audio_edit.h"
#include "catalogue/catalogue.h"
#include "platform/process.h"
#include "slideshow/slideshow.h"
#include "media_tools/media_tools.h"

namespace {

namespace fs = std::filesystem;
using namespace lumarko;

// The count is used twice: as the number of files made and as the number media_run expects to be
// written, so both follow a change here.
constexpr int kPictures = 200;
constexpr int kSyncMembers = 2000;
constexpr int kTracks = 50;

// Sources stay in this folder between runs of the program, while the catalogues, the show package
// and the output folders below it are deleted and made anew.
const fs::path kRoot = fs::temp_directory_path() / "lumarko-slideshow-bench";

using bench::run;

// Falls back to /usr/bin when the lookup finds nothing, so a program that is not installed shows
// up only when it is run.
fs::path program(const char* name) { return platform::find_program(name).value_or(fs::path("/usr/bin") / name); }

// The pattern must take exactly one int: "bild_%03d.jpg" with 7 gives bild_007.jpg. Names longer
// than 63 characters would be cut.
std::string numbered(const char* pattern, int i) {
    char name[64];
    std::snprintf(name, sizeof name, pattern, i);
    return name;
}

// Copies of one file under numbered names, made once and kept between runs.
std::vector<fs::path> copies(const fs::path& first, const fs::path& folder, const char* pattern, int count) {
    std::vector<fs::path> files;
    for (int i = 0; i < count; ++i) {
        fs::path file = folder / numbered(pattern, i);
        // Number 0 is the first file itself in each call here, so it must exist beforehand, or
        // copy_file throws on a missing source. Files already there are kept without a look at
        // their contents.
        if (!fs::exists(file)) fs::copy_file(first, file);
        files.push_back(file);
    }
    return files;
}

// Sets just path and filename; the other fields of a record keep their defaults.
std::vector<ExportedCollectionAsset> records_of(const std::vector<fs::path>& files) {
    std::vector<ExportedCollectionAsset> records;
    for (const fs::path& f : files) {
        ExportedCollectionAsset a;
        a.path = f.string();
        a.filename = f.filename().string();
        records.push_back(a);
    }
    return records;
}

// The same pictures in the same order twice: paths for the command-line peers, records for
// copy_slide_media.
struct Pictures {
    std::vector<fs::path> files;
    std::vector<ExportedCollectionAsset> records;
};

// 6000 × 4000 JPEGs with a texture, so shrinking and encoding do real work.
const Pictures& pictures() {
    // The static is built on the first call and shared from then on. Callers fetch it before their
    // timing loop, so drawing and copying the pictures is not measured.
    static Pictures p = [] {
        Pictures x;
        const fs::path folder = kRoot / "pictures";
        fs::create_directories(folder);
        const fs::path first = folder / "bild_000.jpg";
        // A change to the drawing below takes effect only after the folder has been deleted, since
        // both this file and its copies are reused.
        if (!fs::exists(first)) {
            VIPS_INIT("slideshow-bench");
            auto texture = vips::VImage::perlin(6000, 4000, vips::VImage::option()->set("cell_size", 64));
            // Perlin noise lies between -1 and 1, so red runs from (-1 + 1) * 127.5 = 0 to (1 + 1)
            // * 127.5 = 255 and fits an unsigned byte.
            auto red = ((texture + 1) * 127.5).cast(VIPS_FORMAT_UCHAR);
            // Green runs against red: noise of -1 gives 200, noise of 1 gives 0.
            auto green = ((texture * -1 + 1) * 100).cast(VIPS_FORMAT_UCHAR);
            // Joins red, green and a constant blue of 200 into three bands, then marks them as
            // sRGB so that the JPEG is written as a colour picture.
            red.bandjoin(green)
                .bandjoin_const({200})
                .cast(VIPS_FORMAT_UCHAR)
                .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
                .jpegsave(first.c_str(), vips::VImage::option()->set("Q", 92));
        }
        x.files = copies(first, folder, "bild_%03d.jpg", kPictures);
        x.records = records_of(x.files);
        return x;
    }();
    return p;
}

// Deletes the whole folder first, so that no output of an earlier iteration is left to be
// overwritten or counted. Both subfolders are made because copy_slide_media is given the two
// paths; the peers write to pic alone.
fs::path fresh_folder(const char* name) {
    fs::path out = kRoot / name;
    fs::remove_all(out);
    fs::create_directories(out / "pic");
    fs::create_directories(out / "mp3");
    return out;
}

// Shared body of the render and the copy benchmark; export_2400 is the single difference between
// them.
void media_run(benchmark::State& state, bool export_2400) {
    const auto& p = pictures();
    for (auto _ : state) {
        // Deleting the previous output, up to 200 large files, would otherwise be part of the
        // measured time.
        state.PauseTiming();
        const fs::path out = fresh_folder("out-lumarko");
        state.ResumeTiming();
        // New in each iteration, so that names from the one before cannot influence this one.
        std::set<std::string> used;
        auto r = copy_slide_media(p.records, out / "pic", out / "mp3", used, false, export_2400);
        // A partial result would look like a fast one, so anything but 200 written files ends the
        // benchmark with an error instead of a time.
        if (!r || r->written != static_cast<std::uint64_t>(kPictures))
            return state.SkipWithError(r ? "not every file written" : r.error().c_str());
    }
}

void BM_lumarko_render_2400(benchmark::State& state) { media_run(state, true); }

void BM_vipsthumbnail_2400(benchmark::State& state) {
    const auto& p = pictures();
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path out = fresh_folder("out-vips");
        // vipsthumbnail replaces %s with the base name of each input, so bild_007.jpg ends up as
        // pic/bild_007.jpg. The argument list is built while the clock is paused, and one process
        // gets all 200 files.
        std::vector<std::string> args{"--size", "2400", "-o", (out / "pic" / "%s.jpg[Q=90]").string()};
        for (const fs::path& f : p.files) args.push_back(f.string());
        state.ResumeTiming();
        if (!run(program("vipsthumbnail"), args)) return state.SkipWithError("vipsthumbnail failed");
    }
}

void BM_lumarko_copy(benchmark::State& state) { media_run(state, false); }

void BM_cp(benchmark::State& state) {
    const auto& p = pictures();
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path out = fresh_folder("out-cp");
        // With -t the target comes first, so all 200 sources can follow it in a single cp process.
        std::vector<std::string> args{"-t", (out / "pic").string()};
        for (const fs::path& f : p.files) args.push_back(f.string());
        state.ResumeTiming();
        if (!run("/bin/cp", args)) return state.SkipWithError("cp failed");
    }
}

// ---- the unchanged sync of a large show ----

struct SyncShow {
    fs::path catalog;
    fs::path package;
    fs::path sources;
    std::int64_t collection = 0;
    // Empty when the setup went through; otherwise the message that the sync benchmark passes to
    // SkipWithError.
    std::string error;
};

// Prepares the show once, in an order that matters: source files, catalogue rows that describe
// them, then a full export. The timed syncs rely on that export having left a complete package.
const SyncShow& sync_show() {
    static SyncShow s = [] {
        SyncShow x;
        x.sources = kRoot / "small";
        x.package = kRoot / "show-package";
        x.catalog = kRoot / "sync.db";
        fs::create_directories(x.sources);
        const fs::path first = x.sources / "klein_0000.jpg";
        if (!fs::exists(first)) {
            VIPS_INIT("slideshow-bench");
            vips::VImage::black(64, 48, vips::VImage::option()->set("bands", 3)).jpegsave(first.c_str());
        }
        auto files = copies(first, x.sources, "klein_%04d.jpg", kSyncMembers);
        // The catalogue starts from nothing in each process, though the pictures are reused, so no
        // rows of an earlier run pile up.
        fs::remove(x.catalog);
        // The comma expression stores the message first and then returns x, so the caller receives
        // the struct with its error set.
        if (auto r = open_and_migrate_catalog(x.catalog); !r) return x.error = r.error(), x;
        auto db = open_catalog_connection(x.catalog);
        if (!db) return x.error = db.error(), x;
        (void)db->exec("BEGIN");
        (void)db->execute("INSERT INTO nodes(parent_id, name, position, created_at) VALUES(NULL, 'Groß', 0, 0)");
        // Must be read before the loop, because the next insert changes the last row id.
        x.collection = db->last_insert_rowid();
        // Each member takes two inserts. The second reads last_insert_rowid while it is still the
        // id of the asset just added, so no other insert may come between them. One transaction
        // around the loop saves a commit per row.
        for (int i = 0; i < kSyncMembers; ++i) {
            // Rows as the import writes them: the file's size and time, and its pixel size.
            struct stat st {};
            ::stat(files[i].c_str(), &st);
            (void)db->execute("INSERT INTO assets(path, filename, extension, file_size, modified_at, imported_at, width, "
                              "height) VALUES(?1, ?2, 'jpg', ?3, ?4, 0, 64, 48)",
                              sql_params(files[i].string(), files[i].filename().string(),
                                         static_cast<std::int64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec)));
            (void)db->execute("INSERT INTO node_assets(node_id, asset_id, added_at, position) VALUES(?1, ?2, 0, ?3)",
                              sql_params(x.collection, db->last_insert_rowid(), i));
        }
        (void)db->exec("COMMIT");
        HeadlessShell shell([](const std::string&) {});
        // Only success matters here; the returned order is not used.
        if (auto order = slideshow_active_asset_order(x.catalog, x.collection); !order) return x.error = order.error(), x;
        fs::remove_all(x.package);
        // The answer has to be queued before the export that runs on this shell. The folder was
        // removed just above, so this first export starts without a package.
        shell.queue_dialog_answer(std::vector<std::string>{x.package.string()});
        if (auto first_export = export_slideshow_package(shell, x.catalog, x.collection, false); !first_export)
            x.error = first_export.error();
        return x;
    }();
    return s;
}

// Its shell has no queued dialog answer, and the last argument is true where the first export
// passed false. An iteration that writes no assets leaves the show unchanged for the next, so all
// five measure the same state.
void BM_lumarko_unchanged_sync(benchmark::State& state) {
    const auto& s = sync_show();
    if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
    HeadlessShell shell([](const std::string&) {});
    for (auto _ : state) {
        auto r = export_slideshow_package(shell, s.catalog, s.collection, true);
        // Any written asset means the sync was not an unchanged one, and its time would not be
        // comparable with the peer's.
        if (!r || r->assets != 0) return state.SkipWithError(r ? "files were written" : r.error().c_str());
    }
}

// One find process walks both trees and prints the size of each entry. It receives the backslash
// and the n as two characters and turns them into a newline itself.
void BM_find_sizes(benchmark::State& state) {
    const auto& s = sync_show();
    for (auto _ : state)
        if (!run("/usr/bin/find", {s.package.string(), s.sources.string(), "-printf", "%s\\n"}))
            return state.SkipWithError("find failed");
}

// ---- the audio summary with current caches ----

struct Music {
    fs::path catalog;
    std::int64_t collection = 0;
    std::vector<fs::path> files;
    // Empty after a complete setup, as in SyncShow.
    std::string error;
};

const Music& music() {
    // Built once, with the first summary included, so that filling the caches stays outside the
    // timed loops.
    static Music m = [] {
        Music x;
        const fs::path folder = kRoot / "music";
        fs::create_directories(folder);
        x.catalog = kRoot / "music.db";
        const fs::path first = folder / "titel_00.mp3";
        // A 20 second tone of 440 Hz, delayed by 1000 ms: the track opens with a second of silence
        // and lasts about 21 seconds.
        if (!fs::exists(first))
            run(program("ffmpeg"), {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=20",
                                    "-af", "adelay=1000", "-c:a", "libmp3lame", first.string()});
        x.files = copies(first, folder, "titel_%02d.mp3", kTracks);
        fs::remove(x.catalog);
        if (auto r = open_and_migrate_catalog(x.catalog); !r) return x.error = r.error(), x;
        auto db = open_catalog_connection(x.catalog);
        if (!db) return x.error = db.error(), x;
        (void)db->execute("INSERT INTO nodes(parent_id, name, position, created_at) VALUES(NULL, 'Musik', 0, 0)");
        // Taken before the track inserts, each of which moves the last row id on.
        x.collection = db->last_insert_rowid();
        for (int i = 0; i < kTracks; ++i) {
            (void)db->execute("INSERT INTO assets(path, filename, extension, file_size, modified_at, imported_at) "
                              "VALUES(?1, ?2, 'mp3', ?3, ?4, 0)",
                              sql_params(x.files[i].string(), x.files[i].filename().string(),
                                         static_cast<std::int64_t>(fs::file_size(x.files[i])),
                                         static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                                                       fs::last_write_time(x.files[i]).time_since_epoch())
                                                                       .count())));
            (void)db->execute("INSERT INTO node_assets(node_id, asset_id, added_at, position) VALUES(?1, ?2, 0, ?3)",
                              sql_params(x.collection, db->last_insert_rowid(), i));
        }
        if (auto order = slideshow_active_asset_order(x.catalog, x.collection); !order) return x.error = order.error(), x;
        // The first summary fills the caches; the timed ones find them current.
        if (auto first_summary = summarize_slideshow_audio(x.catalog, x.collection); !first_summary)
            x.error = first_summary.error();
        return x;
    }();
    return m;
}

void BM_lumarko_audio_summary_cached(benchmark::State& state) {
    const auto& m = music();
    if (!m.error.empty()) return state.SkipWithError(m.error.c_str());
    for (auto _ : state) {
        auto r = summarize_slideshow_audio(m.catalog, m.collection);
        // All 50 tracks must be in the summary; a smaller count would mean less work than the peer
        // does.
        if (!r || r->tracks != static_cast<std::uint64_t>(kTracks)) return state.SkipWithError(r ? "track count" : r.error().c_str());
    }
}

void BM_ffprobe_50(benchmark::State& state) {
    const auto& m = music();
    // Looked up once before the loop, so the search for the program is not timed. Each iteration
    // then starts 50 processes one after another.
    const fs::path ffprobe = program("ffprobe");
    for (auto _ : state)
        for (const fs::path& f : m.files)
            if (!run(ffprobe, {"-v", "error", "-show_entries", "format=duration", "-of", "default=noprint_wrappers=1:nokey=1",
                               f.string()}))
                return state.SkipWithError("ffprobe failed");
}

// Real time is used because the peers work in child processes, whose processor time the
// benchmark's own would miss. The fixed iteration counts keep the slow cases short.
BENCHMARK(BM_lumarko_render_2400)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_vipsthumbnail_2400)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_lumarko_copy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_cp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_lumarko_unchanged_sync)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_find_sizes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_lumarko_audio_summary_cached)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_ffprobe_50)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
    return bench::run_benchmarks(argc, argv, [](const bench::Times& t) {
        // Prints nothing when either side has no time, for instance after a filter left it out.
        // With 1200 ms against 1000 ms and a target of 1.3 it prints ratio 1.20 and ok.
        auto ratio = [&](const char* ours, const char* peer, double target, const char* what) {
            if (auto q = bench::ratio_of(t, ours, peer))
                std::printf("%s\n  ratio %.2f (target <= %.1f) %s\n", what, *q, target, bench::verdict(*q, target));
        };
        std::printf("\n");
        // The names must match the function names exactly, as the reporter files its times under
        // them. The %s in the description is printed as it stands, since the text is an argument
        // and not the format.
        ratio("BM_lumarko_render_2400", "BM_vipsthumbnail_2400", 1.3,
              "200 pictures of 24 MP to 2400 px, Q 90; peer: vipsthumbnail --size 2400 -o %s.jpg[Q=90]");
        ratio("BM_lumarko_copy", "BM_cp", 1.1, "200 copies of 24 MP JPEGs; peer: cp -t");
        ratio("BM_lumarko_unchanged_sync", "BM_find_sizes", 3.0,
              "unchanged sync of 2,000 members; peer: find <package> <sources> -printf '%s\\n'");
        ratio("BM_lumarko_audio_summary_cached", "BM_ffprobe_50", 1.2,
              "audio summary of 50 tracks, caches current; peer: 50 bare ffprobe runs");
    });
}
