// The first and the second similar-image search on a catalogue of 25,000 photos whose thumbnail
// pass has ended, with their ratio. The first search of a program loads every stored hash; the
// second finds them held. The first runs once with the catalogue file dropped from the system's
// page cache (as after a large import, whose copies push it out) and once with it cached.
// Beside them, in the same run and equally cold: the hash rows read in the hash index's order.
// LUMARKO_BENCH_PHOTOS sets the number of photos (default 25,000).
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>

#include <fmt/format.h>

#include "base/media_caches.h"
#include "catalogue/asset_records.h"
#include "catalogue/catalogue.h"
#include "thumbnails/thumbnails.h"
#include "synthetic_catalogue.h"

using namespace lumarko;
namespace fs = std::filesystem;

namespace {

int photo_count() {
    const char* v = std::getenv("LUMARKO_BENCH_PHOTOS");
    const int n = v ? std::atoi(v) : 25'000;
    return n > 0 ? n : 25'000;
}

std::string hex_of(const std::vector<std::uint8_t>& bytes) {
    std::string s;
    for (auto b : bytes) s += fmt::format("{:02x}", b);
    return s;
}

// Photos come in series of near copies (bursts, edits): each takes a series' hashes with a few
// bits and colour bins changed, so that a search finds a handful of hits among many candidates.
// Every 16th photo belongs to one long series (a day of bursts), whose search fills the limit.
VisualHashes photo_hashes(std::mt19937_64& rng, std::uint64_t series) {
    std::mt19937_64 base(series * 7919 + 1);
    auto bytes = [&](std::size_t n) {
        std::vector<std::uint8_t> v(n);
        for (auto& b : v) b = static_cast<std::uint8_t>(base());
        return v;
    };
    auto visual = bytes(16), perceptual = bytes(32), colour = bytes(64);
    for (int k = 0; k < 3; ++k) visual[rng() % 16] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
    for (int k = 0; k < 6; ++k) perceptual[rng() % 32] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
    for (int k = 0; k < 8; ++k) {
        auto& c = colour[rng() % 64];
        c = static_cast<std::uint8_t>(std::clamp<int>(c + static_cast<int>(rng() % 9) - 4, 0, 255));
    }
    return {hex_of(visual), hex_of(perceptual), hex_of(colour)};
}

// The catalogue as an import and its thumbnail pass leave it: the assets first, then in asset
// order each thumbnail's row update and analysis, committed one by one as the pass does.
fs::path catalogue() {
    const fs::path dir = fs::temp_directory_path() / "lumarko-similar-bench";
    const fs::path file = dir / fmt::format("photos-{}-series.sqlite3", photo_count());
    if (fs::exists(file)) return file;
    fs::create_directories(dir);
    const auto t0 = std::chrono::steady_clock::now();
    bench::SyntheticCatalogueShape shape;
    shape.assets = photo_count();
    shape.audio_share = 0;
    shape.video_share = 0;
    shape.links = photo_count() / 4;
    shape.trash_share = 0;
    if (auto r = bench::make_synthetic_catalogue(file, shape); !r) {
        std::cerr << r.error() << "\n";
        std::exit(1);
    }
    auto db = open_catalog_connection(file);
    if (!db) {
        std::cerr << db.error() << "\n";
        std::exit(1);
    }
    std::mt19937_64 rng(42);
    const std::uint64_t series = static_cast<std::uint64_t>(photo_count()) / 8;
    for (std::int64_t id = 1; id <= photo_count(); ++id) {
        auto row = db->execute("UPDATE assets SET thumb_path=?1, thumbnail_version=2 WHERE id=?2",
                               sql_params(fmt::format("{}/thumbs/{}.jpg", dir.string(), id), id));
        auto saved = save_asset_analysis(*db, id, photo_hashes(rng, id % 16 == 0 ? series : rng() % series));
        if (!row || !saved) {
            std::cerr << "Analyse nicht gespeichert\n";
            std::exit(1);
        }
    }
    (void)db->exec("PRAGMA wal_checkpoint(TRUNCATE)");
    std::cerr << "catalogue of " << photo_count() << " photos written in "
              << std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() << " s\n";
    return file;
}

// Drops the file's pages from the system's page cache, as a large import's copies would.
void drop_from_page_cache(const fs::path& file) {
    for (const std::string& name : {file.string(), file.string() + "-wal"}) {
        const int fd = ::open(name.c_str(), O_RDONLY);
        if (fd < 0) continue;
        (void)::fdatasync(fd);
        (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

struct Search {
    double ms = 0;
    std::size_t hits = 0;
};

// As the page asks: threshold 26, at most 1000 answers.
Search search(MediaCaches& caches, const fs::path& file, std::int64_t anchor) {
    const auto t0 = std::chrono::steady_clock::now();
    auto found = search_similar_assets(caches, file, anchor, 26, 1000);
    const double ms = ms_since(t0);
    if (!found) {
        std::cerr << found.error() << "\n";
        std::exit(1);
    }
    return {ms, found->size()};
}

// Every stored hash read in the order of the hash index, the way the rows came before.
double read_in_index_order(const fs::path& file) {
    const auto t0 = std::chrono::steady_clock::now();
    auto db = open_catalog_connection(file);
    auto rows = db->query_rows("SELECT asset_id, visual_hash, perceptual_hash, color_signature FROM asset_analysis "
                               "INDEXED BY idx_asset_analysis_visual_hash WHERE visual_hash_version=?1 AND "
                               "visual_hash IS NOT NULL",
                               sql_params(kVisualHashVersion), [](const Row& r) { return r.integer(0); });
    if (!rows) std::cerr << sql_error_text(rows.error()) << "\n";
    return ms_since(t0);
}

}  // namespace

int main() {
    const fs::path file = catalogue();
    const std::int64_t anchor = photo_count() / 2 + 1, burst_anchor = photo_count() / 32 * 16;
    {
        auto db = open_catalog_connection(file);
        auto plan = db->query_rows("EXPLAIN QUERY PLAN SELECT asset_id, visual_hash, perceptual_hash, color_signature FROM "
                                   "asset_analysis WHERE +visual_hash_version=?1 AND visual_hash IS NOT NULL",
                                   sql_params(kVisualHashVersion), [](const Row& r) { return r.text(3); });
        for (const auto& line : plan.value_or(std::vector<std::string>{})) std::cout << "hash rows read: " << line << "\n";
    }
    for (int round = 1; round <= 3; ++round) {
        drop_from_page_cache(file);
        const double index_order_ms = read_in_index_order(file);
        drop_from_page_cache(file);
        MediaCaches cold;
        const Search first_cold = search(cold, file, anchor), second_cold = search(cold, file, anchor);
        MediaCaches warm;
        const Search first_warm = search(warm, file, anchor), second_warm = search(warm, file, anchor);
        drop_from_page_cache(file);
        MediaCaches burst;
        const Search first_burst = search(burst, file, burst_anchor), second_burst = search(burst, file, burst_anchor);
        std::cout << fmt::format(
            "round {}: {} photos\n"
            "  {} hits, file not cached: first search {:.1f} ms, second {:.1f} ms, ratio {:.1f}\n"
            "  {} hits, file cached:     first search {:.1f} ms, second {:.1f} ms, ratio {:.1f}\n"
            "  {} hits, file not cached: first search {:.1f} ms, second {:.1f} ms, ratio {:.1f}\n"
            "  peer, file not cached: the hash rows alone read in hash index order {:.1f} ms\n",
            round, photo_count(), first_cold.hits, first_cold.ms, second_cold.ms, first_cold.ms / second_cold.ms,
            first_warm.hits, first_warm.ms, second_warm.ms, first_warm.ms / second_warm.ms, first_burst.hits,
            first_burst.ms, second_burst.ms, first_burst.ms / second_burst.ms, index_order_ms);
    }
    return 0;
}
