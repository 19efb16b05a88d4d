// Discarding effect intermediates: files, rows and cached thumbnails go; the source, the final
// result and every refusal case leave everything as it was.
#include "support/edit_fixtures.h"

namespace lumarko {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::EditWorld;

// Sets up an effect chain of source, two intermediates and final result, and runs the discard
// command on chosen ids. The members s, i1, i2 and e are filled in declaration order, each by
// file(), which writes the file before adding its row. discard() passes the same source and final
// id each time, so a test varies only the list. The tests then compare the files, the thumbnails
// and the row count with the state before.
struct ChainWorld : EditWorld {
    std::int64_t file(const std::string& name, const std::string& uuid_tail) {
        testing::write_bytes(photos / name, name);
        return add(photos / name, "00000000-0000-4000-8000-" + uuid_tail);
    }
    std::int64_t s = file("s.jpg", "000000000001");
    std::int64_t i1 = file("i1.jpg", "000000000002");
    std::int64_t i2 = file("i2.jpg", "000000000003");
    std::int64_t e = file("e.jpg", "000000000004");
    auto discard(json ids) {
        return h.call("discard_effect_intermediates", {{"assetIds", ids}, {"sourceAssetId", s}, {"finalAssetId", e}});
    }
    std::int64_t rows() { return count("SELECT COUNT(*) FROM assets"); }
};

TEST(DiscardIntermediates, DeletesFilesRowsAndThumbnailsOnce) {
    ChainWorld w;
    fs::create_directories(w.thumbnails());
    // Thumbnails are named after the asset's uuid: the one ending in 2 belongs to i1, the one
    // ending in 4 to the final result.
    testing::write_bytes(w.thumbnails() / "00000000-0000-4000-8000-000000000002.jpg", "t");
    testing::write_bytes(w.thumbnails() / "00000000-0000-4000-8000-000000000004.jpg", "t");
    // i1 appears twice and 999 has no row. The answer counts only the two assets removed, so
    // neither the repetition nor the unknown id adds to it or causes a failure.
    auto a = w.discard({w.i1, w.i2, w.i1, 999});
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(a.reply, 2);
    EXPECT_FALSE(fs::exists(w.photos / "i1.jpg"));
    EXPECT_FALSE(fs::exists(w.photos / "i2.jpg"));
    EXPECT_FALSE(fs::exists(w.thumbnails() / "00000000-0000-4000-8000-000000000002.jpg"));
    EXPECT_TRUE(fs::exists(w.thumbnails() / "00000000-0000-4000-8000-000000000004.jpg"));
    EXPECT_TRUE(fs::exists(w.photos / "s.jpg"));
    EXPECT_TRUE(fs::exists(w.photos / "e.jpg"));
    // Four rows less the two intermediates leave the source and the final result.
    EXPECT_EQ(w.rows(), 2);
    EXPECT_EQ(w.discard(json::array()).reply, 0);

    // A file already gone from disk still loses its row and is counted.
    const auto gone = w.add(w.photos / "weg.jpg", "");
    EXPECT_EQ(w.discard({gone}).reply, 1);
    EXPECT_EQ(w.rows(), 2);
}

TEST(DiscardIntermediates, RefusalsTouchNothing) {
    ChainWorld w;
    fs::create_directories(w.photos / "ordner");
    const auto folder = w.add(w.photos / "ordner", "");
    fs::create_symlink(w.photos / "s.jpg", w.photos / "link.jpg");
    const auto link = w.add(w.photos / "link.jpg", "");
    const auto trashed = w.file("t.jpg", "000000000005");
    // A filled trash_original_path alone marks the asset as lying in the bin; its file stays in
    // the photos folder.
    ASSERT_TRUE(w.db().execute("UPDATE assets SET trash_original_path='/x/t.jpg' WHERE id=?1", sql_params(trashed)));
    // Another spelling of the path of e.jpg under an id of its own. Comparing ids or raw path
    // texts would miss it and delete the final result.
    const auto same_as_final = w.add(w.photos.string() + "//./e.jpg", "");

    const std::string keep = "Original und fertige Ausgabe dürfen nicht als Zwischenergebnisse gelöscht werden.";
    const std::string points = "Ein Zwischenergebnis verweist auf das Original oder die fertige Ausgabe.";
    const std::string regular = "Zwischenergebnisse müssen reguläre Dateien sein.";
    const std::string bin = "Bereits im Papierkorb liegende Dateien werden nicht automatisch endgültig gelöscht.";
    // Each list also holds i1, which could be discarded by itself. It survives only if the whole
    // list is checked before the first file is deleted.
    const std::vector<std::pair<json, std::string>> cases = {
        {{w.i1, w.e}, keep},
        {{w.s, w.i1}, keep},
        {{w.i1, same_as_final}, points},
        {{w.i1, link}, regular},
        {{w.i1, folder}, regular},
        {{w.i1, w.i2, trashed}, bin},
    };
    const std::int64_t before = w.rows();
    for (const auto& [ids, text] : cases) {
        auto a = w.discard(ids);
        EXPECT_FALSE(a.ok) << ids;
        EXPECT_EQ(a.reply, text) << ids;
    }
    EXPECT_EQ(w.rows(), before);
    for (const char* name : {"s.jpg", "i1.jpg", "i2.jpg", "e.jpg", "t.jpg"}) EXPECT_TRUE(fs::exists(w.photos / name)) << name;
    // The link itself must remain, as must s.jpg, which it points to and which is checked above.
    EXPECT_TRUE(fs::is_symlink(w.photos / "link.jpg"));

    // With an unknown source id there is nothing to compare the intermediates with, so i1 must
    // stay although it would qualify.
    auto missing = w.h.call("discard_effect_intermediates",
                            {{"assetIds", {w.i1}}, {"sourceAssetId", 999}, {"finalAssetId", w.e}});
    EXPECT_EQ(missing.reply, "Query returned no rows");
    EXPECT_TRUE(fs::exists(w.photos / "i1.jpg"));
}

}  // namespace
}  // namespace lumarko
