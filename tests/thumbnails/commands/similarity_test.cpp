// The image analysis pass and the similar-asset search.
#include <gtest/gtest.h>

#include <limits>

#include "support/catalogue_world.h"
#include "catalogue/asset_records.h"

namespace lumarko {
namespace {

namespace fs = std::filesystem;
using testing::CatalogueWorld;

// Builds a text with exactly the given number of bits set, counted from the front. For 29 it
// writes seven f and then 1; for 28 the remainder is 0 and no further digit is touched. The number
// must not exceed four times the digits.
std::string hex_with_bits(std::size_t digits, std::size_t ones) {
    std::string s(digits, '0');
    for (std::size_t i = 0; i < ones / 4; ++i) s[i] = 'f';
    if (ones % 4) s[ones / 4] = "0137"[ones % 4];
    return s;
}

// The reference is all zeros, so the bits set in the other signature are its distance. With a
// perceptual hash present the score is three times the visual distance V, plus the perceptual
// distance P, plus a sixteenth of the colour distance. With neither perceptual hash nor colour it
// is V alone.
TEST(SimilarityScore, ThreeWayTestAndScore) {
    const std::string v0 = std::string(32, '0');
    const std::string p0 = std::string(64, '0');
    const std::string c0 = std::string(128, '0');
    auto sig = [](std::string v, std::optional<std::string> p, std::optional<std::string> c) {
        return VisualSignature{std::move(v), std::move(p), std::move(c)};
    };
    const VisualSignature a = sig(v0, p0, c0);
    struct Case {
        VisualSignature b;
        std::uint32_t m;
        // Empty means the pair is not accepted as similar, which differs from a score of 0.
        std::optional<std::uint32_t> score;
    };
    std::string c_far = c0;
    // Every two digits are one byte, so this sets two bytes to 255, and the byte differences add
    // up to 510. The integer division 510 / 16 gives the 31 in the sums below.
    c_far.replace(0, 4, "ffff");  // colour distance 510
    // The pairs sit on both sides of a limit. At threshold 28, V = 34 with P = 64 still passes
    // despite the far colour, and 35 with 65 does not. Without colour the substitute is 24 × 28 =
    // 672, which adds 672 / 16 = 42. A visual hash of 33 digits, or one with a g, gets no score.
    const std::vector<Case> cases = {
        {a, 28, 0u},
        {sig(hex_with_bits(32, 28), p0, c0), 28, 84u},
        {sig(hex_with_bits(32, 29), p0, c_far), 28, 87u + 31},          // colour too far, saved by V ≤ 34 and P ≤ 64
        {sig(hex_with_bits(32, 35), hex_with_bits(64, 65), c_far), 28, std::nullopt},
        {sig(hex_with_bits(32, 34), hex_with_bits(64, 64), c_far), 28, 102u + 64 + 31},
        {sig(hex_with_bits(32, 30), p0, std::nullopt), 28, 90u + 42},  // colour substitute 672
        {sig(hex_with_bits(32, 35), p0, std::nullopt), 28, std::nullopt},  // C′ 672 > 392 leaves only V ≤ 34
        {sig(hex_with_bits(32, 20), std::nullopt, std::nullopt), 28, 20u},
        {sig(hex_with_bits(32, 29), std::nullopt, std::nullopt), 28, std::nullopt},
        {sig(v0 + "0", p0, c0), 28, std::nullopt},
        {sig(std::string(31, '0') + "g", p0, c0), 28, std::nullopt},
        {sig(hex_with_bits(32, 6), hex_with_bits(64, 8), c_far), 0, 18u + 8 + 31},
        {sig(hex_with_bits(32, 7), hex_with_bits(64, 8), c_far), 0, std::nullopt},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(score_similarity(a, cases[i].b, cases[i].m), cases[i].score) << "case " << i;
    // A huge threshold accepts everything and saturates instead of wrapping.
    const VisualSignature far = sig(std::string(32, 'f'), std::string(64, 'f'), std::string(128, 'f'));
    auto huge = score_similarity(a, far, std::numeric_limits<std::uint32_t>::max());
    ASSERT_TRUE(huge);
    // All 128 visual and 256 perceptual bits differ, and 64 colour bytes differ by 255 each, which
    // is 16320. The sum is 384 + 256 + 1020 = 1660.
    EXPECT_EQ(*huge, 3u * 128 + 256 + 16320 / 16);
    auto no_colour = score_similarity(a, sig(std::string(32, 'f'), p0, std::nullopt), std::numeric_limits<std::uint32_t>::max());
    // The colour substitute 24 × M saturates at the 32-bit maximum before it is divided.
    EXPECT_EQ(no_colour, 3u * 128 + std::numeric_limits<std::uint32_t>::max() / 16);
}

// Returns the texts of all progress events since the world was made, not just those of the latest
// pass, so later checks look at the last entry.
std::vector<std::string> analysis_messages(CatalogueWorld& w) {
    std::vector<std::string> out;
    for (const auto& line : w.h.lines()) {
        // The false turns parse exceptions off: a line that is not JSON comes back as discarded.
        // That must be tested first, because value() throws on anything but an object.
        auto j = nlohmann::json::parse(line, nullptr, false);
        if (!j.is_discarded() && j.value("event", "") == "analysis-progress")
            out.push_back(j["payload"]["message"].get<std::string>());
    }
    return out;
}

TEST(AnalysisPass, HashesEveryThumbnailWithoutCurrentAnalysis) {
    CatalogueWorld w;
    fs::create_directories(w.thumbnails());
    auto grey = w.thumbnails() / "grey.jpg";
    testing::write_jpeg(testing::solid(64, 48, {128, 128, 128}), grey);
    auto black = w.thumbnails() / "black.jpg";
    testing::write_jpeg(testing::solid(64, 48, {0, 0, 0}), black);
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 120; ++i) {
        auto thumb = w.thumbnails() / ("t" + std::to_string(i) + ".jpg");
        // One thumbnail is black so that its colour signature differs from the grey ones and shows
        // that each row got the hash of its own file.
        fs::copy_file(i == 1 ? black : grey, thumb);
        ids.push_back(w.add(w.home / ("f" + std::to_string(i) + ".jpg"), "", thumb.string()));
    }
    // These two rows have no usable thumbnail path and must not be counted, so the total stays at
    // 120.
    w.add(w.home / "none.jpg", "");
    w.add(w.home / "empty.jpg", "", "");
    // The row still names this file, so the asset is selected and then fails: the one error beside
    // 119 hashes.
    fs::remove(w.thumbnails() / "t2.jpg");

    auto r = w.h.call("start_analysis_backfill");
    ASSERT_TRUE(r.ok) << r.text;
    ASSERT_TRUE(w.h.wait_idle());
    // Progress is reported at 0, 50 and 100 of 120; the end is marked by the summary alone.
    const std::vector<std::string> expected = {
        "Suche fehlende Bildanalyse …",       "Berechne Bildähnlichkeiten – 0 von 120",
        "Berechne Bildähnlichkeiten – 50 von 120", "Berechne Bildähnlichkeiten – 100 von 120",
        "Bildanalyse fertig: 119 Hashes, 1 Fehler",
    };
    EXPECT_EQ(analysis_messages(w), expected);
    auto c = w.db();
    // In a flat picture no neighbour is brighter than the other, so every visual bit is 0. Each
    // cell equals the mean, which counts as set, so the perceptual hash is all f.
    EXPECT_EQ(*c.query_opt_text("SELECT visual_hash FROM asset_analysis WHERE asset_id=?1", sql_params(ids[0])),
              std::string(32, '0'));
    EXPECT_EQ(*c.query_opt_text("SELECT perceptual_hash FROM asset_analysis WHERE asset_id=?1", sql_params(ids[0])),
              std::string(64, 'f'));
    EXPECT_EQ(*c.query_opt_text("SELECT color_signature FROM asset_analysis WHERE asset_id=?1", sql_params(ids[1])),
              "ff" + std::string(126, '0'));
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM asset_analysis WHERE asset_id=" + std::to_string(ids[2]) +
                      " AND visual_hash IS NULL AND visual_hash_error IS NOT NULL"), 1);

    // Versions below the current one are selected again, above it not.
    ASSERT_TRUE(c.execute("UPDATE asset_analysis SET visual_hash_version=1 WHERE asset_id=?1", sql_params(ids[3])));
    ASSERT_TRUE(c.execute("UPDATE asset_analysis SET visual_hash_version=3 WHERE asset_id=?1", sql_params(ids[4])));
    ASSERT_TRUE(w.h.call("start_analysis_backfill").ok);
    ASSERT_TRUE(w.h.wait_idle());
    // Only the row put back to version 1 is hashed again. The failed asset has a row of the
    // current version and is not retried, which is why the summary shows no error.
    EXPECT_EQ(analysis_messages(w).back(), "Bildanalyse fertig: 1 Hash, 0 Fehler");
    // Cancelling with no pass running must succeed, and it must not stop the pass started next.
    ASSERT_TRUE(w.h.call("cancel_analysis_backfill").ok);
    ASSERT_TRUE(w.h.call("start_analysis_backfill").ok);
    ASSERT_TRUE(w.h.wait_idle());
    EXPECT_EQ(analysis_messages(w).back(), "Bildanalysen aktuell");
}

TEST(SimilarAssets, FindsTheReencodedCopyOnly) {
    CatalogueWorld w;
    fs::create_directories(w.thumbnails());
    // Enlarging 64 × 48 noise tenfold gives soft blobs of 640 × 480. Such coarse shapes survive
    // scaling and JPEG, whereas noise of single pixels would largely average out in the small
    // reductions the hashes are made from.
    auto photo = testing::noise(64, 48).resize(10, vips::VImage::option()->set("kernel", VIPS_KERNEL_CUBIC)).cast(VIPS_FORMAT_UCHAR);
    auto a = w.thumbnails() / "a.jpg";
    auto b = w.thumbnails() / "b.jpg";
    auto c = w.thumbnails() / "c.jpg";
    testing::write_jpeg(photo, a);
    testing::write_jpeg(photo.resize(0.9), b, std::nullopt, 60);
    testing::write_jpeg(testing::noise(640, 480), c);
    auto ia = w.add(w.home / "a.jpg", "", a.string());
    auto ib = w.add(w.home / "b.jpg", "", b.string());
    auto ic = w.add(w.home / "c.jpg", "", c.string());
    // No file of this name is written, so the analysis stores an error for this asset and no hash.
    auto failed = w.add(w.home / "d.jpg", "", (w.thumbnails() / "gone.jpg").string());
    ASSERT_TRUE(w.h.call("start_analysis_backfill").ok);
    ASSERT_TRUE(w.h.wait_idle());

    auto found = w.h.call("find_similar_assets", {{"assetId", ia}});
    ASSERT_TRUE(found.ok) << found.text;
    // One hit means that the reference does not find itself and that the unrelated noise picture
    // lies beyond the default threshold.
    ASSERT_EQ(found.reply.size(), 1u) << found.text;
    EXPECT_EQ(found.reply[0]["asset"]["id"], ib);
    EXPECT_TRUE(found.reply[0]["distance"].is_number_unsigned());
    (void)ic;

    // A limit of 0 is taken literally and gives an empty list; it does not mean the default.
    auto none = w.h.call("find_similar_assets", {{"assetId", ia}, {"limit", 0}});
    ASSERT_TRUE(none.ok);
    EXPECT_EQ(none.reply, nlohmann::json::array());
    auto all = w.h.call("find_similar_assets", {{"assetId", ia}, {"maxDistance", 4294967295u}, {"limit", nullptr}});
    ASSERT_TRUE(all.ok) << all.text;
    // The largest threshold lets in both other hashed pictures. The asset whose analysis failed
    // has no hash to compare, so the count is 2 and not 3.
    EXPECT_EQ(all.reply.size(), 2u);
    // An asset whose analysis failed and an id that does not exist are refused with the same
    // message.
    for (auto id : {failed, std::int64_t{424242}}) {
        auto r = w.h.call("find_similar_assets", {{"assetId", id}});
        ASSERT_FALSE(r.ok);
        EXPECT_EQ(r.reply, "Für dieses Bild ist noch keine aktuelle Bildanalyse vorhanden");
    }
}

}  // namespace
}  // namespace lumarko
