// The similar-asset search on the packed hashes held in memory against the row-by-row scan.
#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <tuple>
#include <random>

#include "support/catalogue_world.h"
#include "catalogue/asset_records.h"
#include "base/uuid.h"
#include "thumbnails/internal.h"

namespace lumarko {
namespace {

using testing::CatalogueWorld;
using Hits = std::vector<std::pair<std::int64_t, std::uint32_t>>;

// Makes hash texts of 32, 64 and 128 hex digits, that is 128, 256 and 512 bits. The fixed seed
// gives the same rows on every run, so a mismatch can be repeated; an extra draw anywhere changes
// all rows after it.
struct RandomHashes {
    std::mt19937_64 rng{12345};
    std::vector<std::string> bases_v, bases_p, bases_c;
    RandomHashes() {
        for (int i = 0; i < 4; ++i) {
            bases_v.push_back(hex(32));
            bases_p.push_back(hex(64));
            bases_c.push_back(hex(128));
        }
    }
    std::string hex(std::size_t digits) {
        std::string s;
        for (std::size_t i = 0; i < digits; ++i) s += "0123456789abcdef"[rng() % 16];
        return s;
    }
    // A base with a few digits changed, so many rows lie near each other.
    std::string near(const std::string& base, std::size_t changes) {
        std::string s = base;
        // The count is an upper limit: a position can be drawn twice, and the new digit can equal
        // the old one. One changed digit moves the text by at most 4 bits.
        for (std::size_t i = 0; i < changes; ++i) s[rng() % s.size()] = "0123456789abcdef"[rng() % 16];
        return s;
    }
};

// Reduces hits to pairs of id and distance in their given order, so comparing two lists also
// compares the ranking. A failed search is reported here and gives an empty list, so two failures
// cannot pass as agreement.
Hits plain(const SqlResult<std::vector<SimilarityHit>>& r) {
    EXPECT_TRUE(r);
    Hits out;
    if (r)
        for (const auto& h : *r) out.emplace_back(h.asset_id, h.distance);
    return out;
}

// Runs both searches on the same connection for each reference and threshold, with the row-by-row
// scan as the measure. The packed search gets the process's caches, which live on between calls;
// that is what makes the rounds after a change meaningful.
void expect_same_hits(CatalogueWorld& w, const std::vector<std::int64_t>& references, const std::string& when) {
    auto db = w.db();
    for (std::int64_t id : references) {
        auto reference = query_visual_signature(db, id, kVisualHashVersion);
        // A failed ASSERT leaves only this helper, not the calling test, so the later rounds still
        // run.
        ASSERT_TRUE(reference) << reference.error();
        // The thresholds run from 0 up to the 32-bit maximum, where the limits derived from the
        // threshold must saturate instead of wrapping.
        for (std::uint32_t m : {0u, 12u, 28u, 60u, std::numeric_limits<std::uint32_t>::max()}) {
            Hits scan = plain(thumbnails_detail::similar_hits_by_scan(db, id, *reference, m));
            Hits packed = plain(thumbnails_detail::similar_hits_packed(w.h.app().media_caches(), w.state().catalog_path, db, id, *reference, m));
            EXPECT_EQ(packed, scan) << when << ", reference " << id << ", m " << m;
        }
    }
}

TEST(SimilarityPacked, SameHitsInSameOrderAsTheScanOnRandomHashesAndAfterChanges) {
    CatalogueWorld w;
    RandomHashes r;
    std::vector<std::int64_t> ids;
    {
        auto db = w.db();
        // One transaction holds the 4000 inserts; otherwise SQLite would commit each of them on
        // its own, which is far slower.
        auto tx = Transaction::begin_immediate(db);
        ASSERT_TRUE(tx);
        for (int i = 0; i < 2000; ++i) {
            ASSERT_TRUE(db.execute("INSERT INTO assets (asset_uuid, path, filename, extension, file_size, modified_at, "
                                   "imported_at) VALUES (?1, ?2, ?3, 'jpg', 1, 0, 0)",
                                   sql_params(new_uuid_v4(), "/p/" + std::to_string(i) + ".jpg", std::to_string(i) + ".jpg")));
            const std::int64_t id = db.last_insert_rowid();
            ids.push_back(id);
            // The three hashes of a row come from the same base number, so rows that are close in
            // one are usually close in the others too.
            const std::size_t base = r.rng() % 4;
            std::string v = r.near(r.bases_v[base], r.rng() % 12);
            std::optional<std::string> p = r.near(r.bases_p[base], r.rng() % 20);
            std::optional<std::string> c = r.near(r.bases_c[base], r.rng() % 40);
            // Each of the ten odd forms occurs 40 times in 2000 rows. They cover missing hashes,
            // capitals, a digit that is not hex, and texts that are too long, too short or of odd
            // length.
            switch (i % 50) {  // the stored forms a hashing never writes, scored on their texts
                case 1: p.reset(); break;
                case 2: c.reset(); break;
                case 3: p.reset(), c.reset(); break;
                case 4: for (char& ch : v) ch = static_cast<char>(std::toupper(ch)); break;
                case 5: v += "0"; break;
                case 6: v[3] = 'g'; break;
                case 7: p = p->substr(0, 62); break;
                case 8: c = *c + "00"; break;
                case 9: (*c)[5] = 'z'; break;
                case 10: c = c->substr(0, 127); break;
            }
            // The rows 0, 97, 194 and so on up to 1940, 21 in all, carry version 1, to check that
            // both searches treat outdated rows alike.
            const std::int64_t version = i % 97 == 0 ? 1 : kVisualHashVersion;
            ASSERT_TRUE(db.execute("INSERT INTO asset_analysis (asset_id, visual_hash, perceptual_hash, color_signature, "
                                   "visual_hash_version, visual_hash_indexed_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, 1, 1)",
                                   sql_params(id, v, p, c, version)));
        }
        ASSERT_TRUE(tx->commit());
    }
    // Plain references, ones without perceptual hash or colour, and one in capitals.
    const std::vector<std::int64_t> references = {ids[1], ids[11], ids[51], ids[52], ids[53], ids[54], ids[1234]};
    expect_same_hits(w, references, "first search");

    // Changes by another connection, and a save of this process, are seen by the next search.
    {
        auto db = w.db();
        // Moves one row's visual hash next to base 0 and leaves its other two hashes. Neither this
        // row nor the deleted one is a reference, so the searches stay the same and only their
        // hits can change.
        ASSERT_TRUE(db.execute("UPDATE asset_analysis SET visual_hash=?1 WHERE asset_id=?2",
                               sql_params(r.near(r.bases_v[0], 1), ids[20])));
        ASSERT_TRUE(db.execute("DELETE FROM asset_analysis WHERE asset_id=?1", sql_params(ids[30])));
    }
    expect_same_hits(w, references, "after other writes");
    {
        auto db = w.db();
        VisualHashes saved{r.bases_v[1], r.bases_p[1], r.bases_c[1]};
        // This change goes through the program's own save instead of plain SQL, so the held hashes
        // must follow that way of writing too.
        ASSERT_TRUE(save_asset_analysis(db, ids[40], saved));
    }
    expect_same_hits(w, references, "after a save");
}

// The reply is in rank order (score, then id) whatever order the records are read in; a hit
// whose asset row is gone is dropped without a later hit in its place, and files are looked at.
TEST(SimilarityPacked, ReplyInRankOrderWithGoneHitsDropped) {
    CatalogueWorld w;
    // The digits 0, 1, 3, 7 and f have 0 to 4 bits set. For 5 bits the loop writes f, then 1 for
    // the one left over, and the other 30 digits stay 0.
    auto hash = [](int bits) {  // a visual hash `bits` bits away from all zeros
        std::string s(32, '0');
        for (int i = 0; bits > 0; ++i, bits -= 4) s[static_cast<std::size_t>(i)] = "0137f"[std::min(bits, 4)];
        return s;
    };
    // The only file that is really created, so it is the one hit expected with is_missing false.
    std::ofstream(w.home / "on-disk.jpg") << "x";
    std::vector<std::int64_t> ids;
    for (const char* name : {"ref.jpg", "five.jpg", "one.jpg", "on-disk.jpg", "one-too.jpg", "seven.jpg"})
        ids.push_back(w.add(w.home / name, new_uuid_v4()));
    {
        auto db = w.db();
        // Distances from the reference, in the order of the names. These rows have no perceptual
        // hash or colour, so the score is the plain bit distance: 5 bits score 5.
        const int bits[] = {0, 5, 1, 3, 1, 7};
        for (std::size_t i = 0; i < ids.size(); ++i)
            ASSERT_TRUE(db.execute("INSERT INTO asset_analysis (asset_id, visual_hash, visual_hash_version, "
                                   "visual_hash_indexed_at, updated_at) VALUES (?1, ?2, ?3, 1, 1)",
                                   sql_params(ids[i], hash(bits[i]), kVisualHashVersion)));
        // Hashes whose asset row is gone (as when the asset is deleted during the search).
        ASSERT_TRUE(db.exec("PRAGMA foreign_keys=OFF"));
        ASSERT_TRUE(db.execute("INSERT INTO asset_analysis (asset_id, visual_hash, visual_hash_version, "
                               "visual_hash_indexed_at, updated_at) VALUES (999999, ?1, ?2, 1, 1)",
                               sql_params(hash(2), kVisualHashVersion)));
    }
    auto search = [&](std::optional<std::uint64_t> limit) {
        std::vector<std::tuple<std::int64_t, std::uint32_t, bool>> out;
        auto r = search_similar_assets(w.h.app().media_caches(), w.state().catalog_path, ids[0], std::nullopt, limit);
        EXPECT_TRUE(r) << (r ? "" : r.error());
        if (r)
            for (const auto& hit : *r) out.emplace_back(hit.asset.id, hit.distance, hit.asset.is_missing);
        return out;
    };
    using Hit = std::tuple<std::int64_t, std::uint32_t, bool>;
    // The two hits at distance 1 are ordered by id. The row without an asset, at distance 2, would
    // stand third and is left out, as is the reference itself.
    EXPECT_EQ(search(std::nullopt), (std::vector<Hit>{{ids[2], 1, true}, {ids[4], 1, true}, {ids[3], 3, false},
                                                      {ids[1], 5, true}, {ids[5], 7, true}}));
    // The limit counts before the dropping: the best three are the two at distance 1 and the row
    // without an asset. Once that one goes, two remain, and the hit at distance 3 does not move
    // up.
    EXPECT_EQ(search(3), (std::vector<Hit>{{ids[2], 1, true}, {ids[4], 1, true}}));
}

}  // namespace
}  // namespace lumarko
