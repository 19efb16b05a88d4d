// Availability of 200 catalogue videos against an editor-data folder of 10,000 entries (200 of
// them complete packages), against cat reading every "source.json" and the 200 packages' files.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <vips/vips8>

#include "base/sha256.h"
#include "catalogue/catalogue.h"
#include "editor_data/editor_data.h"

namespace {

using namespace lumarko;
namespace fs = std::filesystem;

constexpr int kEntries = 10000;
// Should divide kEntries evenly: 10,000 / 200 makes each 50th entry a video, from 0 to 9950. With
// 300 the step would be 33 and 304 videos would come out.
constexpr int kVideos = 200;

// The catalogue and the editor-data folder for our side, and for the peer a list of the files to
// read. ids holds the rows of the videos, in the order they were inserted.
struct World {
    fs::path dir, catalog, caches, root, file_list;
    std::vector<std::int64_t> ids;
};

// The stream is a temporary, so the file is written out and closed at the end of the statement.
void put(const fs::path& file, const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }

// Copies the bytes as they lie in memory, which is little-endian on x86-64 and common ARM systems.
// The argument's type sets the width: 0.5f adds four bytes, 10.0 adds eight.
template <class T>
void append_le(std::string& out, T v) {
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

std::string source_json(const std::string& source, std::int64_t size, std::int64_t second) {
    // In the raw string \n stays a backslash and an n, the JSON escape, and doubled braces are
    // fmt's way to write one. The nine zeros turn seconds into nanoseconds: 1700000050 becomes
    // 1700000050000000000. The folder name is the hash of this text, so one changed byte gives
    // another folder.
    return fmt::format(R"({{"fingerprint":"editor-v1\n{}\n{}\n{}000000000","format":1,"source":"{}"}})", source, size,
                       second, source);
}

const World& world() {
    // The lambda runs once, on the first call; later calls get the finished world. The first call
    // therefore has to come before any clock is started.
    static World w = [] {
        World w;
        std::string tmpl = (fs::temp_directory_path() / "lk-bench-ed-XXXXXX").string();
        w.dir = ::mkdtemp(tmpl.data());
        w.catalog = w.dir / "catalog.sqlite3";
        w.caches = w.dir / "catalog-caches";
        w.root = editor_data_dir(w.caches);
        w.file_list = w.dir / "files.txt";
        if (!open_and_migrate_catalog(w.catalog)) std::abort();
        auto db = open_catalog_connection(w.catalog);
        // One transaction around the inserts, so they are committed together and not one by one.
        auto tx = Transaction::begin_immediate(*db);
        auto st = db->prepare("INSERT INTO assets(path, filename, extension, file_size, modified_at, imported_at) "
                              "VALUES(?1, ?2, 'mp4', ?3, ?4, 0)");

        (void)VIPS_INIT("lumarko-bench");
        void* buf = nullptr;
        std::size_t len = 0;
        // One small black JPEG serves as each frame of each package. libvips hands over a GLib
        // buffer, so the bytes are copied into a string and the buffer is released with g_free.
        vips::VImage::black(160, 90).write_to_buffer(".jpg", &buf, &len);
        const std::string frame(static_cast<const char*>(buf), len);
        g_free(buf);
        // Eight characters of mark, one double and 51,200 floats make 204,816 bytes. The cut list
        // is the mark and six doubles, 56 bytes.
        std::string waveform = "LKWAVE01", cuts = "LKCUTS01";
        append_le(waveform, 10.0);
        for (int i = 0; i < 51200; ++i) append_le(waveform, 0.5f);
        for (double v : {0.0, 2.0, 4.0, 6.0, 8.0, 10.0}) append_le(cuts, v);
        // The duration of 10 agrees with the 10.0 in the waveform, the last cut point and the
        // argument of editor_frame_names; change them together.
        const std::string info =
            R"({"duration":10,"fps":25,"width":1920,"height":1080,"has_audio":true,"hdr":false,"start_time":0,"timecode":null})";

        std::ofstream list(w.file_list);
        for (int i = 0; i < kEntries; ++i) {
            const bool video = i % (kEntries / kVideos) == 0;
            const std::string source = video ? fmt::format("/bench/Videos/{}/clip-{}.mp4", i % 7, i)
                                             : fmt::format("/bench/Andere/{}/datei-{}.mp4", i % 13, i);
            // The same size and second go into the JSON and into the asset's row, so the package
            // matches its video. Adding i makes the values differ from entry to entry.
            const std::int64_t size = 1000000 + i, second = 1700000000 + i;
            const std::string json = source_json(source, size, second);
            const fs::path folder = w.root / sha256_hex(json);
            fs::create_directories(folder);
            put(folder / "source.json", json);
            list << (folder / "source.json").string() << '\n';
            // The other entries end here with just a source.json, which is already on the peer's
            // list; they are the bulk that the search has to get past.
            if (!video) continue;
            (void)st->bind(sql_params(source, fs::path(source).filename().string(), size, second));
            (void)st->step();
            // A stepped statement must be reset before it can be bound again for the next video.
            st->reset();
            w.ids.push_back(db->last_insert_rowid());
            put(folder / "video-info.json", info);
            put(folder / "waveform.bin", waveform);
            put(folder / "cutpoints.bin", cuts);
            for (const std::string& name : editor_frame_names(10)) put(folder / name, frame);
            for (const char* name : {"video-info.json", "waveform.bin", "cutpoints.bin"}) list << (folder / name).string() << '\n';
            for (const std::string& name : editor_frame_names(10)) list << (folder / name).string() << '\n';
        }
        (void)tx->commit();
        return w;
    }();
    return w;
}

// Times one query and insists on an answer for each of the 200 videos, since a quick but
// incomplete answer would make the comparison worthless.
double ours_ms() {
    const World& w = world();
    auto t0 = std::chrono::steady_clock::now();
    auto found = editor_data_availability(w.catalog, w.caches, w.ids);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (!found || found->size() != w.ids.size()) {
        std::fprintf(stderr, "unexpected answer: %s\n", found ? std::to_string(found->size()).c_str() : found.error().c_str());
        std::abort();
    }
    return ms;
}

double peer_ms() {
    auto t0 = std::chrono::steady_clock::now();
    // Starting the shell, xargs and cat counts towards the peer's time. xargs splits the list at
    // white space and starts cat again when the names do not fit on one command line.
    if (std::system(("xargs -a '" + world().file_list.string() + "' cat >/dev/null").c_str()) != 0) return -1;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void BM_Availability200Of10000(benchmark::State& state) {
    const World& w = world();
    for (auto _ : state) {
        auto found = editor_data_availability(w.catalog, w.caches, w.ids);
        if (!found) state.SkipWithError(found.error().c_str());
        else state.counters["available"] = static_cast<double>(found->size());
    }
}
BENCHMARK(BM_Availability200Of10000)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // Warm page cache for both, then the best of five each.
    (void)ours_ms();
    (void)peer_ms();
    // Start values larger than any real time, so the first run replaces them.
    double ours = 1e300, peer = 1e300;
    for (int i = 0; i < 5; ++i) {
        ours = std::min(ours, ours_ms());
        peer = std::min(peer, peer_ms());
    }
    std::printf("peer: cat of every source.json and the 200 packages' files (xargs)\n"
                "availability %.1f ms, peer %.1f ms, ratio %.2f (target: at most 2)\n",
                ours, peer, ours / peer);
    fs::remove_all(world().dir);
    benchmark::Shutdown();
}
