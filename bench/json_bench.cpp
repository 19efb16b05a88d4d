// Writing a long list reply: the record writer (straight into one buffer) against building
// and dumping a nlohmann ordered_json tree of the same data.
#include <chrono>
#include <cstdio>

#include <benchmark/benchmark.h>

#include "base/json/json.h"

namespace lumarko::benchjson {

// Shaped like a row of a large list reply: ids, paths, texts, numbers, optionals.
struct Row {
    // The names and order here, in LK_RECORD and in write_nlohmann belong together. A field added
    // in one place must be added in all three, or the two writers no longer do the same work.
    std::int64_t id = 0;
    std::string uuid;
    std::string path;
    std::string file_name;
    std::string folder;
    std::string media_type;
    std::int64_t file_size = 0;
    std::int64_t modified_at = 0;
    std::optional<std::int64_t> captured_at;
    std::int64_t imported_at = 0;
    std::optional<std::int64_t> width;
    std::optional<std::int64_t> height;
    std::optional<double> duration;
    std::optional<std::string> camera_make;
    std::optional<std::string> camera_model;
    std::optional<std::string> lens;
    std::optional<double> latitude;
    std::optional<double> longitude;
    std::optional<std::string> place;
    std::optional<std::string> keywords;
    std::optional<std::string> description;
    std::int64_t rating = 0;
    bool trashed = false;
    std::optional<std::string> thumb_path;
    std::vector<std::int64_t> collections;
};
LK_RECORD(Row, LK_M(id), LK_M(uuid), LK_M(path), LK_M(file_name), LK_M(folder), LK_M(media_type),
          LK_M(file_size), LK_M(modified_at), LK_M(captured_at), LK_M(imported_at), LK_M(width), LK_M(height),
          LK_M(duration), LK_M(camera_make), LK_M(camera_model), LK_M(lens), LK_M(latitude), LK_M(longitude),
          LK_M(place), LK_M(keywords), LK_M(description), LK_M(rating), LK_M(trashed), LK_M(thumb_path),
          LK_M(collections))

std::vector<Row> rows() {
    // The values depend on the index alone, so each run writes the same data and times can be
    // compared between runs.
    std::vector<Row> out(10000);
    for (std::size_t i = 0; i < out.size(); ++i) {
        Row& r = out[i];
        r.id = static_cast<std::int64_t>(i + 1);
        // Adding to a 12-digit number keeps the last group at 12 digits without padding: row 5
        // ends in 100000000005.
        r.uuid = "5f0c2a9e-1b7d-4c3e-9a8f-" + std::to_string(100000000000 + i);
        // The quotes need escaping and the umlaut takes more than one byte, so the writers can't
        // just copy plain ASCII. The remainder spreads the rows over 40 folders.
        r.folder = "/home/anna/Bilder/Reisen/2024 Sommer/Küste \"Nord\"/Tag " + std::to_string(i % 40);
        r.file_name = "IMG_" + std::to_string(20240000 + i) + ".JPG";
        // Needs folder and file_name, so it comes after both.
        r.path = r.folder + "/" + r.file_name;
        r.media_type = "image";
        r.file_size = 4'800'000 + static_cast<std::int64_t>(i) * 13;
        r.modified_at = 1'720'000'000 + static_cast<std::int64_t>(i);
        r.captured_at = r.modified_at - 3600;
        r.imported_at = 1'730'000'000;
        r.width = 6000;
        r.height = 4000;
        // Rows 0, 7, 14 and so on have a duration and the others have none, so both the filled and
        // the empty case of an optional are written.
        r.duration = i % 7 ? std::nullopt : std::optional<double>(12.345 + i);
        r.camera_make = "Kamerawerk";
        r.camera_model = "Modell X-200 Mark II";
        r.lens = "24-70mm f/2.8";
        // The small step gives rows different coordinates with many decimals, which makes number
        // formatting part of the work.
        r.latitude = 54.1234567 + i * 1e-6;
        r.longitude = 8.7654321 - i * 1e-6;
        r.place = "Strandweg 12, 25938 Wyk auf Föhr, Schleswig-Holstein, Deutschland";
        r.keywords = "Urlaub, Meer, Strand, Sonnenuntergang, Familie, Nordsee, Wattenmeer, Leuchtturm, Möwen";
        // A long run of plain characters followed by a newline and a tab, which JSON requires to
        // be escaped.
        r.description = std::string(420, 'x') + "\n\tmit Zeilenumbruch";
        r.rating = static_cast<std::int64_t>(i % 6);
        r.thumb_path = "/home/anna/.cache/de.tovi.lumarko/thumbnails/" + r.uuid + ".jpg";
        r.collections = {1, 7, static_cast<std::int64_t>(i % 90)};
    }
    return out;
}

// Has the same signature as write_nlohmann, so best_ms can take either one as a function pointer.
std::string write_ours(const std::vector<Row>& data) { return to_compact_json(data).value(); }

// Builds a full tree of values and then turns it into text, so allocating the nodes is part of the
// measured cost. ordered_json keeps the keys in the order they are inserted.
std::string write_nlohmann(const std::vector<Row>& data) {
    using oj = nlohmann::ordered_json;
    // Starts as an explicit array, so an empty list would be dumped as [] and not as null.
    oj list = oj::array();
    for (const Row& r : data) {
        oj o;
        o["id"] = r.id; o["uuid"] = r.uuid; o["path"] = r.path; o["file_name"] = r.file_name;
        o["folder"] = r.folder; o["media_type"] = r.media_type; o["file_size"] = r.file_size;
        o["modified_at"] = r.modified_at;
        // A default-constructed value is JSON null, so an absent optional keeps its key. The other
        // optionals below are handled in the same way.
        o["captured_at"] = r.captured_at ? oj(*r.captured_at) : oj();
        o["imported_at"] = r.imported_at;
        o["width"] = r.width ? oj(*r.width) : oj();
        o["height"] = r.height ? oj(*r.height) : oj();
        o["duration"] = r.duration ? oj(*r.duration) : oj();
        o["camera_make"] = r.camera_make ? oj(*r.camera_make) : oj();
        o["camera_model"] = r.camera_model ? oj(*r.camera_model) : oj();
        o["lens"] = r.lens ? oj(*r.lens) : oj();
        o["latitude"] = r.latitude ? oj(*r.latitude) : oj();
        o["longitude"] = r.longitude ? oj(*r.longitude) : oj();
        o["place"] = r.place ? oj(*r.place) : oj();
        o["keywords"] = r.keywords ? oj(*r.keywords) : oj();
        o["description"] = r.description ? oj(*r.description) : oj();
        o["rating"] = r.rating; o["trashed"] = r.trashed;
        o["thumb_path"] = r.thumb_path ? oj(*r.thumb_path) : oj();
        o["collections"] = r.collections;
        // Moved, so that the peer isn't charged for a second copy of each row.
        list.push_back(std::move(o));
    }
    return list.dump();
}

// The rows are built on the first call and then shared, so both writers get the same input.
const std::vector<Row>& data() {
    static const std::vector<Row> d = rows();
    return d;
}

void BM_RecordWriter(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(write_ours(data()));
    // Writes the list once more, after the timed loop, to learn its size; size times iterations
    // gives the throughput in bytes per second.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * write_ours(data()).size()));
}
BENCHMARK(BM_RecordWriter)->Unit(benchmark::kMillisecond);

void BM_NlohmannOrderedDump(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(write_nlohmann(data()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * write_nlohmann(data()).size()));
}
BENCHMARK(BM_NlohmannOrderedDump)->Unit(benchmark::kMillisecond);

// Returns the fastest of 15 runs, so a slow first call or a moment when the machine was busy
// doesn't shape the result. The huge starting value makes sure the first measurement replaces it.
double best_ms(std::string (*fn)(const std::vector<Row>&)) {
    double best = 1e300;
    for (int i = 0; i < 15; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(fn(data()));
        best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

}  // namespace lumarko::benchjson

int main(int argc, char** argv) {
    using namespace lumarko::benchjson;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Measured separately after the benchmark table, because the summary line needs both times at
    // hand whatever filter was given.
    const double ours = best_ms(write_ours), peer = best_ms(write_nlohmann);
    // The ratio is peer time divided by our own, so larger is better: 40 ms against 10 ms prints
    // 4.00x. The byte count is that of the record writer's output.
    std::printf("10000 rows, %zu bytes: record writer %.2f ms, peer nlohmann ordered_json build+dump %.2f ms, "
                "ratio %.2fx (target: well under 50 ms)\n",
                write_ours(data()).size(), ours, peer, peer / ours);
    return 0;
}
