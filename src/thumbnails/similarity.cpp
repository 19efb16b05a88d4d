// The similar-asset search: stored hashes scored against one asset with a three-way test.
#include <algorithm>
#include <limits>

#include "base/text.h"
#include "catalogue/catalogue.h"
#include "catalogue/asset_records.h"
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

// Scores on the stored texts as they are, so a scan of many rows copies nothing.
std::optional<std::uint32_t> score_texts(const VisualSignature& a, std::string_view visual,
                                         const std::optional<std::string>& perceptual,
                                         const std::optional<std::string>& colour, std::uint32_t m) {
    auto v = bit_distance(a.visual_hash, visual);
    if (!v) return std::nullopt;
    std::optional<std::uint32_t> p, c;
    if (a.perceptual_hash && perceptual) p = bit_distance(*a.perceptual_hash, *perceptual);
    if (a.color_signature && colour) c = byte_distance(*a.color_signature, *colour);
    if (!p && !c) return *v <= m ? v : std::nullopt;

    const std::uint64_t big_m = m;
    const std::uint32_t p2 = p ? *p : sat(4 * big_m);
    const std::uint32_t c2 = c ? *c : sat(24 * big_m);
    const std::uint32_t colour_limit = sat(14 * big_m);
    const std::uint32_t perceptual_limit = sat(2 * big_m + 8);
    const std::uint32_t near_visual = sat(big_m + 6);
    const bool similar = (*v <= m && c2 <= colour_limit) || (p2 <= perceptual_limit && c2 <= colour_limit) ||
                         (*v <= near_visual && p2 <= perceptual_limit);
    if (!similar) return std::nullopt;
    return sat(static_cast<std::uint64_t>(sat(3ull * *v)) + p2 + c2 / 16);
}

}  // namespace

std::optional<std::uint32_t> score_similarity(const VisualSignature& a, const VisualSignature& b, std::uint32_t m) {
    return score_texts(a, b.visual_hash, b.perceptual_hash, b.color_signature, m);
}

std::expected<std::vector<SimilarAsset>, std::string> search_similar_assets(const std::filesystem::path& catalog,
                                                                           std::int64_t asset_id,
                                                                           std::optional<std::uint32_t> max_distance,
                                                                           std::optional<std::uint64_t> limit) {
    auto db = open_catalog_connection(catalog);
    if (!db) return std::unexpected(db.error());
    auto reference = query_visual_signature(*db, asset_id, kVisualHashVersion);
    if (!reference) return std::unexpected(reference.error());
    const std::uint32_t m = max_distance.value_or(kDefaultMaxDistance);
    auto hits = collect_similarity_hits(*db, asset_id, kVisualHashVersion,
                                        [&](const std::string& v, const std::optional<std::string>& p,
                                            const std::optional<std::string>& c) {
                                            return score_texts(*reference, v, p, c, m);
                                        });
    if (!hits) return std::unexpected(sql_error_text(hits.error()));
    std::stable_sort(hits->begin(), hits->end(), [](const SimilarityHit& x, const SimilarityHit& y) {
        return x.distance != y.distance ? x.distance < y.distance : x.asset_id < y.asset_id;
    });
    const std::uint64_t take = std::min<std::uint64_t>(limit ? std::min(*limit, kLimitCap) : kDefaultLimit, hits->size());
    std::vector<SimilarAsset> out;
    for (std::uint64_t i = 0; i < take; ++i) {
        auto item = load_asset_item(*db, (*hits)[i].asset_id);
        if (item && *item) out.push_back(SimilarAsset{std::move(**item), (*hits)[i].distance});
    }
    return out;
}

}  // namespace lumarko
