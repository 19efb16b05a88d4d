// The similar-asset search: stored hashes scored against one asset with a three-way test.
// The hashes of the open catalogue are held packed in memory, so a search touches SQLite once
// per change of the catalogue instead of once per candidate.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <limits>
#include <memory>
#include <mutex>

#include "base/text.h"
#include "catalogue/catalogue.h"
#include "catalogue/asset_records.h"
#include "thumbnails/catalogue_reads.h"
#include "thumbnails/internal.h"
#include "thumbnails/thumbnails.h"

namespace lumarko {

namespace {

constexpr std::uint32_t kDefaultMaxDistance = 28;
constexpr std::uint64_t kDefaultLimit = 500;
constexpr std::uint64_t kLimitCap = 2000;
constexpr std::uint32_t kU32Max = std::numeric_limits<std::uint32_t>::max();

// Limits grow with the threshold; a large threshold saturates instead of wrapping.
std::uint32_t sat(std::uint64_t v) { return v > kU32Max ? kU32Max : static_cast<std::uint32_t>(v); }

std::optional<std::uint32_t> bit_distance(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return std::nullopt;
    std::uint64_t d = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const int x = hex_value(a[i]), y = hex_value(b[i]);
        if (x < 0 || y < 0) return std::nullopt;
        d += static_cast<unsigned>(__builtin_popcount(static_cast<unsigned>(x ^ y)));
    }
    return sat(d);
}

std::optional<std::uint32_t> byte_distance(std::string_view a, std::string_view b) {
    if (a.size() != b.size() || a.size() % 2 != 0) return std::nullopt;
    std::uint64_t d = 0;
    for (std::size_t i = 0; i < a.size(); i += 2) {
        const int a1 = hex_value(a[i]), a2 = hex_value(a[i + 1]), b1 = hex_value(b[i]), b2 = hex_value(b[i + 1]);
        if (a1 < 0 || a2 < 0 || b1 < 0 || b2 < 0) return std::nullopt;
        d += static_cast<std::uint64_t>(std::abs((a1 * 16 + a2) - (b1 * 16 + b2)));
    }
    return sat(d);
}

// The three-way test on the distances; an absent distance is replaced by its limit's substitute.
std::optional<std::uint32_t> judge(std::uint32_t v, std::optional<std::uint32_t> p, std::optional<std::uint32_t> c,
                                   std::uint32_t m) {
    if (!p && !c) return v <= m ? std::optional(v) : std::nullopt;
    const std::uint64_t big_m = m;
    const std::uint32_t p2 = p ? *p : sat(4 * big_m);
    const std::uint32_t c2 = c ? *c : sat(24 * big_m);
    const std::uint32_t colour_limit = sat(14 * big_m);
    const std::uint32_t perceptual_limit = sat(2 * big_m + 8);
    const std::uint32_t near_visual = sat(big_m + 6);
    const bool similar = (v <= m && c2 <= colour_limit) || (p2 <= perceptual_limit && c2 <= colour_limit) ||
                         (v <= near_visual && p2 <= perceptual_limit);
    if (!similar) return std::nullopt;
    return sat(static_cast<std::uint64_t>(sat(3ull * v)) + p2 + c2 / 16);
}

// Scores on the stored texts as they are, so a scan of many rows copies nothing.
std::optional<std::uint32_t> score_texts(const VisualSignature& a, std::string_view visual,
                                         const std::optional<std::string>& perceptual,
                                         const std::optional<std::string>& colour, std::uint32_t m) {
    auto v = bit_distance(a.visual_hash, visual);
    if (!v) return std::nullopt;
    std::optional<std::uint32_t> p, c;
    if (a.perceptual_hash && perceptual) p = bit_distance(*a.perceptual_hash, *perceptual);
    if (a.color_signature && colour) c = byte_distance(*a.color_signature, *colour);
    return judge(*v, p, c, m);
}

// --- Packed hashes: the stored texts in the lengths the hashing writes, as bits and bytes ---

constexpr std::size_t kVisualDigits = 32, kPerceptualDigits = 64, kColourDigits = 128;

template <std::size_t N>
bool pack_bits(std::string_view hex, std::array<std::uint64_t, N>& out) {
    if (hex.size() != N * 16) return false;
    for (std::size_t w = 0; w < N; ++w) {
        std::uint64_t word = 0;
        for (std::size_t i = 0; i < 16; ++i) {
            const int x = hex_value(hex[w * 16 + i]);
            if (x < 0) return false;
            word = (word << 4) | static_cast<std::uint64_t>(x);
        }
        out[w] = word;
    }
    return true;
}

bool pack_bytes(std::string_view hex, std::array<std::uint8_t, kColourDigits / 2>& out) {
    if (hex.size() != kColourDigits) return false;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int hi = hex_value(hex[2 * i]), lo = hex_value(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return true;
}

template <std::size_t N>
std::uint32_t popcount_distance(const std::array<std::uint64_t, N>& a, const std::array<std::uint64_t, N>& b) {
    std::uint32_t d = 0;
    for (std::size_t i = 0; i < N; ++i) d += static_cast<std::uint32_t>(std::popcount(a[i] ^ b[i]));
    return d;
}

std::uint32_t colour_distance(const std::array<std::uint8_t, 64>& a, const std::array<std::uint8_t, 64>& b) {
    std::uint32_t d = 0;
    for (std::size_t i = 0; i < a.size(); ++i) d += static_cast<std::uint32_t>(std::abs(int(a[i]) - int(b[i])));
    return d;
}

struct PackedSignature {
    std::array<std::uint64_t, 2> visual{};
    std::array<std::uint64_t, 4> perceptual{};
    std::array<std::uint8_t, 64> colour{};
    bool has_perceptual = false, has_colour = false;
};

// False when a text has another length or a stray digit: such a signature is scored on its texts.
bool pack_signature(std::string_view visual, const std::optional<std::string>& perceptual,
                    const std::optional<std::string>& colour, PackedSignature& out) {
    if (!pack_bits(visual, out.visual)) return false;
    out.has_perceptual = perceptual.has_value();
    if (perceptual && !pack_bits(*perceptual, out.perceptual)) return false;
    out.has_colour = colour.has_value();
    if (colour && !pack_bytes(*colour, out.colour)) return false;
    return true;
}

struct StoredRow {
    std::int64_t asset_id = 0;
    std::string visual;
    std::optional<std::string> perceptual, colour;
};

struct PackedTable {
    std::vector<std::int64_t> ids;
    std::vector<PackedSignature> packed;
    std::vector<StoredRow> odd;  // rows whose texts do not pack
};

// Any commit rewrites the catalogue file or its write-ahead log; our own saves also bump the generation.
// An empty log holds nothing: it is made anew by every first connection and dropped by the last,
// so only its size counts, or a search after another command's connection would reload every hash.
struct CatalogueStamp {
    std::string path;
    std::uint64_t generation = 0;
    std::array<std::int64_t, 10> files{};
    bool operator==(const CatalogueStamp&) const = default;
};

std::atomic<std::uint64_t> g_analysis_generation{0};

void stamp_file(const std::string& file, std::int64_t* out) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return;
    out[0] = static_cast<std::int64_t>(st.st_dev);
    out[1] = static_cast<std::int64_t>(st.st_ino);
    out[2] = static_cast<std::int64_t>(st.st_size);
    out[3] = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    out[4] = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
}

CatalogueStamp stamp_catalogue(const std::filesystem::path& catalog) {
    CatalogueStamp s;
    s.path = catalog.string();
    s.generation = g_analysis_generation.load();
    stamp_file(s.path, s.files.data());
    stamp_file(s.path + "-wal", s.files.data() + 5);
    if (s.files[7] == 0) std::fill(s.files.begin() + 5, s.files.end(), 0);
    return s;
}

// One pass over the table in its stored order ("+" keeps the planner off the hash index): through
// the index every row is a seek of its own, which on a file out of the page cache made the first
// search after a large import take a minute.
constexpr std::string_view kHashRowsSql =
    "SELECT asset_id, visual_hash, perceptual_hash, color_signature FROM asset_analysis WHERE +visual_hash_version=?1 "
    "AND visual_hash IS NOT NULL";

SqlResult<std::shared_ptr<const PackedTable>> load_packed_table(SqlConnection& db) {
    auto table = std::make_shared<PackedTable>();
    auto rows = db.query_rows_lenient(
        kHashRowsSql, sql_params(kVisualHashVersion), [&](const Row& r) -> SqlResult<std::optional<int>> {
            auto id = LK_TRY(r.integer(0));
            auto v = LK_TRY(r.text(1));
            auto p = LK_TRY(r.opt_text(2));
            auto c = LK_TRY(r.opt_text(3));
            PackedSignature s;
            if (pack_signature(v, p, c, s)) {
                table->ids.push_back(id);
                table->packed.push_back(s);
            } else {
                table->odd.push_back(StoredRow{id, std::move(v), std::move(p), std::move(c)});
            }
            return std::nullopt;
        });
    if (!rows) return std::unexpected(std::move(rows).error());
    return table;
}

// The media caches' packed table: one catalogue's at a time, a search on another replaces it.
struct PackedTableCache {
    std::mutex mutex;  // guards both
    CatalogueStamp stamp;
    std::shared_ptr<const PackedTable> table;
};

SqlResult<std::shared_ptr<const PackedTable>> current_table(MediaCaches& caches, const std::filesystem::path& catalog,
                                                            SqlConnection& db) {
    auto cache = caches.get<PackedTableCache>();
    // Stamped before reading, so a commit racing the read only costs one more load.
    CatalogueStamp stamp = stamp_catalogue(catalog);
    {
        std::lock_guard lock(cache->mutex);
        if (cache->table && cache->stamp == stamp) return cache->table;
    }
    auto table = load_packed_table(db);
    if (!table) return table;
    std::lock_guard lock(cache->mutex);
    cache->stamp = std::move(stamp);
    cache->table = *table;
    return table;
}

void sort_hits(std::vector<SimilarityHit>& hits) {
    std::sort(hits.begin(), hits.end(), [](const SimilarityHit& x, const SimilarityHit& y) {
        return x.distance != y.distance ? x.distance < y.distance : x.asset_id < y.asset_id;
    });
}

}  // namespace

namespace thumbnails_detail {

void note_asset_analysis_saved() { g_analysis_generation.fetch_add(1); }

SqlResult<std::vector<SimilarityHit>> similar_hits_by_scan(SqlConnection& db, std::int64_t asset_id,
                                                           const VisualSignature& reference, std::uint32_t m) {
    auto hits = collect_similarity_hits(db, asset_id, kVisualHashVersion,
                                        [&](const std::string& v, const std::optional<std::string>& p,
                                            const std::optional<std::string>& c) {
                                            return score_texts(reference, v, p, c, m);
                                        });
    if (hits) sort_hits(*hits);
    return hits;
}

SqlResult<std::vector<SimilarityHit>> similar_hits_packed(MediaCaches& caches, const std::filesystem::path& catalog,
                                                          SqlConnection& db,
                                                          std::int64_t asset_id, const VisualSignature& reference,
                                                          std::uint32_t m) {
    PackedSignature ref;
    if (!pack_signature(reference.visual_hash, reference.perceptual_hash, reference.color_signature, ref))
        return similar_hits_by_scan(db, asset_id, reference, m);
    auto table = current_table(caches, catalog, db);
    if (!table) return std::unexpected(std::move(table).error());
    const PackedTable& t = **table;
    std::vector<SimilarityHit> hits;
    for (std::size_t i = 0; i < t.ids.size(); ++i) {
        if (t.ids[i] == asset_id) continue;
        const PackedSignature& s = t.packed[i];
        const std::uint32_t v = popcount_distance(ref.visual, s.visual);
        std::optional<std::uint32_t> p, c;
        if (ref.has_perceptual && s.has_perceptual) p = popcount_distance(ref.perceptual, s.perceptual);
        if (ref.has_colour && s.has_colour) c = colour_distance(ref.colour, s.colour);
        if (auto d = judge(v, p, c, m)) hits.push_back(SimilarityHit{t.ids[i], *d});
    }
    for (const StoredRow& r : t.odd)
        if (r.asset_id != asset_id)
            if (auto d = score_texts(reference, r.visual, r.perceptual, r.colour, m))
                hits.push_back(SimilarityHit{r.asset_id, *d});
    sort_hits(hits);
    return hits;
}

}  // namespace thumbnails_detail

std::optional<std::uint32_t> score_similarity(const VisualSignature& a, const VisualSignature& b, std::uint32_t m) {
    return score_texts(a, b.visual_hash, b.perceptual_hash, b.color_signature, m);
}

std::expected<std::vector<SimilarAsset>, std::string> search_similar_assets(MediaCaches& caches,
                                                                           const std::filesystem::path& catalog,
                                                                           std::int64_t asset_id,
                                                                           std::optional<std::uint32_t> max_distance,
                                                                           std::optional<std::uint64_t> limit) {
    auto db = open_catalog_connection(catalog);
    if (!db) return std::unexpected(db.error());
    auto reference = query_visual_signature(*db, asset_id, kVisualHashVersion);
    if (!reference) return std::unexpected(reference.error());
    const std::uint32_t m = max_distance.value_or(kDefaultMaxDistance);
    auto hits = thumbnails_detail::similar_hits_packed(caches, catalog, *db, asset_id, *reference, m);
    if (!hits) return std::unexpected(sql_error_text(hits.error()));
    const std::uint64_t take = std::min<std::uint64_t>(limit ? std::min(*limit, kLimitCap) : kDefaultLimit, hits->size());
    std::vector<SimilarAsset> out;
    for (std::uint64_t i = 0; i < take; ++i) {
        auto item = load_asset_item(*db, (*hits)[i].asset_id);
        if (item && *item) out.push_back(SimilarAsset{std::move(**item), (*hits)[i].distance});
    }
    return out;
}

}  // namespace lumarko
