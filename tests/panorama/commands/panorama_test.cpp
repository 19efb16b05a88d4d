// Panoramas: the name beside the anchor source, the stored source list, and finding the
// sources again by identity or path.
#include <gtest/gtest.h>

#include "panorama/panorama.h"
#include "support/catalogue_world.h"

namespace lumarko {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::CatalogueWorld;

TEST(PanoramaOutputPath, AnchorIsTheNaturallyLastNameWithTheFirstExtension) {
    testing::TempDir dir;
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    auto src = [&](const fs::path& p) { return PanoramaSourceImage{1, p}; };
    EXPECT_EQ(panorama_output_path({src(dir / "IMG_2.jpg"), src(dir / "IMG_10.jpg"), src(dir / "IMG_1.png")}).value(),
              dir / "IMG_10.pan.jpg");
    EXPECT_EQ(panorama_output_path({src(dir / "IMG_1.png"), src(dir / "IMG_2.jpg"), src(dir / "IMG_10.jpg")}).value(),
              dir / "IMG_10.pan.png");
    // The reserved name is not offered twice.
    EXPECT_EQ(panorama_output_path({src(dir / "IMG_2.jpg"), src(dir / "IMG_10.jpg")}).value(), dir / "IMG_10.pan-1.jpg");
    // Equal names: the path that sorts last decides the folder; no extension gives "jpg".
    EXPECT_EQ(panorama_output_path({src(dir / "b" / "x"), src(dir / "a" / "x")}).value(), dir / "b" / "x.pan.jpg");
    EXPECT_EQ(panorama_output_path({}).error(), "Panorama benötigt Quellbilder");
}

struct PanoramaWorld : CatalogueWorld {
    std::int64_t pano = add(home / "p" / "pan.jpg", "00000000-0000-4000-8000-000000000001");
    std::int64_t with_id = add(home / "p" / "IMG_1.jpg", "00000000-0000-4000-8000-000000000002");
    std::int64_t without_id = add(home / "p" / "IMG_2.jpg", "");
    std::vector<std::int64_t> resolve(std::int64_t id) {
        auto db = this->db();
        auto ids = resolve_panorama_source_ids(db, id);
        EXPECT_TRUE(ids) << ids.error();
        return ids.value_or(std::vector<std::int64_t>{});
    }
    void set_sources(const std::string& text) {
        ASSERT_TRUE(db().execute("UPDATE assets SET panorama_sources=?1 WHERE id=?2", sql_params(text, pano)));
    }
};

TEST(PanoramaSources, StoredCompactlyAndResolvedOnceEach) {
    PanoramaWorld w;
    auto db = w.db();
    const std::vector<PanoramaSourceImage> sources = {
        {w.with_id, w.home / "p" / "IMG_1.jpg"}, {w.without_id, w.home / "p" / "IMG_2.jpg"}, {w.with_id, w.home / "p" / "IMG_1.jpg"}};
    ASSERT_TRUE(store_panorama_sources(db, w.pano, sources));
    const std::string p1 = (w.home / "p" / "IMG_1.jpg").string(), p2 = (w.home / "p" / "IMG_2.jpg").string();
    const std::string one = R"({"asset_id":)" + std::to_string(w.with_id) +
                            R"(,"asset_uuid":"00000000-0000-4000-8000-000000000002","filename":"IMG_1.jpg","path":")" + p1 + "\"}";
    EXPECT_EQ(db.query_opt_text("SELECT panorama_sources FROM assets WHERE id=?1", sql_params(w.pano)).value(),
              "[" + one + R"(,{"asset_id":)" + std::to_string(w.without_id) +
                  R"(,"asset_uuid":null,"filename":"IMG_2.jpg","path":")" + p2 + "\"}," + one + "]");

    auto a = w.h.call("panorama_source_asset_ids", {{"id", w.pano}});
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(a.reply, json({w.with_id, w.without_id}));

    // A source in the program's recycle bin is left out, and found again once restored.
    ASSERT_TRUE(db.execute("UPDATE assets SET trash_original_path='x' WHERE id=?1", sql_params(w.with_id)));
    EXPECT_EQ(w.resolve(w.pano), (std::vector<std::int64_t>{w.without_id}));
    ASSERT_TRUE(db.execute("UPDATE assets SET trash_original_path=NULL WHERE id=?1", sql_params(w.with_id)));
    EXPECT_EQ(w.resolve(w.pano), (std::vector<std::int64_t>{w.with_id, w.without_id}));

    // An unknown source id stops the write before anything changes.
    const std::vector<PanoramaSourceImage> unknown = {{999, "/x/y.jpg"}};
    EXPECT_EQ(store_panorama_sources(db, w.pano, unknown).error(), "Query returned no rows");
    EXPECT_EQ(w.resolve(w.pano).size(), 2u);
}

TEST(PanoramaSources, IdentityFirstThenPathWithSlashesAndLeniency) {
    PanoramaWorld w;
    // No uuid member, an empty one, a doubled slash, an extra member; an identity nobody has is
    // skipped even though its path is catalogued.
    const std::string back = (w.home / "p").string() + "//IMG_2.jpg";
    const std::string p1 = (w.home / "p" / "IMG_1.jpg").string();
    w.set_sources(json::array({{{"asset_id", 1}, {"filename", "IMG_2.jpg"}, {"path", back}, {"extra", 1}},
                               {{"asset_id", 1}, {"asset_uuid", ""}, {"filename", "IMG_1.jpg"}, {"path", p1}},
                               {{"asset_id", 1}, {"asset_uuid", "gone"}, {"filename", "IMG_1.jpg"}, {"path", p1}}})
                      .dump());
    EXPECT_EQ(w.resolve(w.pano), (std::vector<std::int64_t>{w.without_id, w.with_id}));

    EXPECT_EQ(w.h.call("panorama_source_asset_ids", {{"id", w.with_id}}).reply, json::array());
    EXPECT_EQ(w.h.call("panorama_source_asset_ids", {{"id", 999}}).reply, "Query returned no rows");
    w.set_sources("[{\"asset_id\":1}");
    EXPECT_FALSE(w.h.call("panorama_source_asset_ids", {{"id", w.pano}}).ok);
}

}  // namespace
}  // namespace lumarko
