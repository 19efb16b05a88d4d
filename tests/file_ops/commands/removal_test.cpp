// Taking assets out of the catalogue: rows, memberships and cached pictures go, files stay.
#include <fstream>

#include "file_ops/snapshot_records.h"
#include "file_ops/file_ops.h"
#include "support/collections_fixture.h"
#include "thumbnails/thumbnails.h"

namespace collfx {
namespace {

using lumarko::sql_params;

// Adds the locations a removal is given and a way to plant placeholder files; touch makes the
// parent folders first because ofstream creates none.
struct Removal : Collections {
    lumarko::CatalogPaths paths() const { return {state->catalog_path, state->catalog_caches_dir, dir / "backups"}; }
    fs::path touch(const fs::path& p) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "x";
        return p;
    }
};

// Removes two of three assets and checks that the third keeps its row and cached files. No picture
// is written for a, so the removal must not depend on one.
TEST_F(Removal, DeletesRowsAndOwnCachedPicturesOnlyAndAnswersSnapshotsInOrder) {
    const fs::path file = touch(dir / "pics" / "c.jpg");
    auto c = add_asset(file.string());
    auto a = add_asset((dir / "pics" / "a.jpg").string());
    auto other = add_asset((dir / "pics" / "o.jpg").string());
    auto n = node("Urlaub");
    // With the UUIDs ab12-cd and ab12, a match on the text before the first hyphen would take
    // ab12-100.jpg for c's preview.
    exec("UPDATE assets SET asset_uuid='ab12-cd' WHERE id=?1", sql_params(c));
    exec("UPDATE assets SET asset_uuid='ab12' WHERE id=?1", sql_params(other));  // shares the first group
    exec("UPDATE assets SET asset_uuid='' WHERE id=?1", sql_params(a));  // previews keyed by its id
    exec("INSERT INTO node_assets(node_id, asset_id, added_at, position) VALUES(?1, ?2, 5, 0)", sql_params(n, c));
    // Made from the same paths the removal gets, so the files planted below lie where it looks.
    auto dirs = lumarko::ensure_catalog_cache_dirs(paths(), db).value();
    const fs::path thumb = touch(dirs.first / "ab12-cd.jpg");
    exec("UPDATE assets SET thumb_path=?1 WHERE id=?2", sql_params(thumb.string(), c));
    const fs::path mine = touch(dirs.second / "ab12-cd-100.jpg");
    const fs::path by_id = touch(dirs.second / (std::to_string(a) + "-7.jpg"));
    const fs::path theirs = touch(dirs.second / "ab12-100.jpg");
    const fs::path other_thumb = touch(dirs.first / "ab12.jpg");

    // 999 has no row and c is asked for twice, yet two snapshots come back, c then a: unknown ids
    // are skipped and a repeat adds nothing.
    auto out = lumarko::delete_assets_from_catalog(db, paths(), {c, 999, a, c});
    ASSERT_TRUE(out) << out.error();
    ASSERT_EQ(out->size(), 2u);
    EXPECT_EQ((*out)[0].id, c);
    EXPECT_EQ((*out)[1].id, a);
    ASSERT_EQ((*out)[0].collection_links.size(), 1u);
    EXPECT_EQ((*out)[0].collection_links[0].node_id, n);
    EXPECT_EQ(ints("SELECT id FROM assets"), std::vector<std::int64_t>{other});
    EXPECT_EQ(count("SELECT COUNT(*) FROM node_assets"), 0);
    EXPECT_TRUE(fs::exists(file));
    EXPECT_FALSE(fs::exists(thumb));
    EXPECT_FALSE(fs::exists(mine));
    EXPECT_FALSE(fs::exists(by_id));
    EXPECT_TRUE(fs::exists(theirs));
    EXPECT_TRUE(fs::exists(other_thumb));

    // node_assets is empty by now, so c's membership can only come back from its snapshot.
    ASSERT_TRUE(lumarko::restore_asset_snapshots(db, {(*out)[0]}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM node_assets WHERE asset_id=?1", sql_params(c)), 1);
}

TEST_F(Removal, NothingFoundTouchesNoCacheFolderAndAForeignThumbPathStays) {
    // With no row found, the removal has to return before it creates the cache folders.
    auto none = lumarko::delete_assets_from_catalog(db, paths(), {42});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_FALSE(fs::exists(state->catalog_caches_dir));

    // The parent is called thumbnails but lies outside the cache folder, so checking the folder's
    // name alone would delete this file.
    const fs::path outside = touch(dir / "elsewhere" / "thumbnails" / "x.jpg");
    auto id = add_asset((dir / "p.jpg").string());
    exec("UPDATE assets SET thumb_path=?1 WHERE id=?2", sql_params(outside.string(), id));
    auto out = lumarko::delete_assets_from_catalog(db, paths(), {id});
    ASSERT_TRUE(out) << out.error();
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_EQ(out->at(0).asset_uuid.size(), 36u);  // a row without a UUID is read with a new one
}

}  // namespace
}  // namespace collfx
