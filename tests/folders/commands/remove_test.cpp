// Removing source folders from the catalogue, the exclusions this leaves, listing them and
// taking folders back in.
#include "folders_fixture.h"

#include "base/progress.h"

using namespace lumarko;
using folderfx::Folders;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Polls every 10 ms, 6000 times, so it gives up after about a minute. Progress that has not
// appeared yet counts as not finished, and the app must be idle as well. Giving up records a
// failure but lets the calling test go on.
void wait_import(Folders& f) {
    for (int i = 0; i < 6000; ++i) {
        auto p = snapshot_progress(f.state->import_status);
        if (p && !p->running && f.h.app().idle()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "import did not end";
}

}  // namespace

TEST_F(Folders, SubfolderRemovalIsRememberedSkippedByRefreshAndRestorable) {
    const std::string F = T + "/F";
    const std::string model = (dir.path() / "m.jpg").string();
    testfx::write_jpeg(model, 8, 8);
    // Reisen2 shares its first letters with Reisen and must survive the removal of Reisen, while
    // Tag1 lies below it and must go along.
    for (const char* p : {"/a.jpg", "/Reisen/b.jpg", "/Reisen/Tag1/c.jpg", "/Reisen2/d.jpg"}) {
        fs::create_directories(fs::path(F + p).parent_path());
        fs::copy_file(model, F + p);
    }
    ASSERT_TRUE(call("start_import", {{"path", F}}).ok);
    wait_import(*this);
    // The four files are byte-for-byte copies of one picture, yet each path gets an asset of its
    // own.
    ASSERT_EQ(count("SELECT COUNT(*) FROM assets"), 4);

    auto removed = call("remove_root_folder", {{"path", F + "/Reisen"}});
    ASSERT_TRUE(removed.ok) << removed.text;
    // The answer is the number of assets taken out, here b.jpg and Tag1/c.jpg.
    EXPECT_EQ(removed.text, "2");
    EXPECT_EQ(texts("SELECT path FROM assets ORDER BY path"),
              (std::vector<std::string>{F + "/Reisen2/d.jpg", F + "/a.jpg"}));

    // The count of 2 was stored at removal. The folder is not missing, because removal touches the
    // catalogue and leaves the disk as it is.
    auto listed = call("list_excluded_folders", {{"parentPath", F}});
    ASSERT_TRUE(listed.ok) << listed.text;
    EXPECT_EQ(listed.text,
              R"([{"path":")" + F + R"(/Reisen","relative_path":"Reisen","asset_count":2,"is_missing":false}])");

    // The files of Reisen are still on disk, so only the remembered exclusion keeps this refresh
    // from cataloguing them again.
    ASSERT_TRUE(call("start_import", {{"path", F}, {"refresh", true}}).ok);
    wait_import(*this);
    EXPECT_EQ(count("SELECT COUNT(*) FROM assets WHERE path LIKE '%/Reisen/%'"), 0);

    // Only exclusions that exist are counted, so the unknown path adds nothing and the answer is
    // 1, not an error.
    auto restored = call("restore_excluded_folders", {{"paths", {F + "/Reisen", T + "/unbekannt"}}});
    ASSERT_TRUE(restored.ok) << restored.text;
    EXPECT_EQ(restored.text, "1");
    EXPECT_EQ(count("SELECT COUNT(*) FROM excluded_folders"), 0);
    EXPECT_EQ(call("restore_excluded_folders", {{"paths", json::array()}}).text, "0");

    auto unknown = call("remove_root_folder", {{"path", T + "/nirgends"}});
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.reply, "Ordner nicht im Katalog gefunden");
    EXPECT_EQ(call("remove_root_folder", {{"path", ""}}).reply, "Ordner nicht im Katalog gefunden");
    // Restoring drops the exclusion but brings no assets back by itself, so the count is still the
    // two left after the removal.
    EXPECT_EQ(count("SELECT COUNT(*) FROM assets"), 2);
}

// The removed root contains a second root, a trashed asset, cached pictures and collections of
// several shapes, so one call has to clean up in each of these places.
TEST_F(Folders, RootRemovalTakesAssetsFoldersCachesAndEmptiedCollections) {
    const std::string F = T + "/Fotos";
    auto root = add_root(F);
    auto inner_root = add_root(F + "/Innen");
    auto a = add_asset(F + "/a.jpg", root);
    auto b = add_asset(F + "/Innen/b.jpg", inner_root);
    // The file lies outside F, but its original path and its root belong there, so it counts
    // towards the three removed assets.
    add_asset(dir.path().string() + "/trash/c.jpg", root, true, F + "/c.jpg");
    auto other = add_asset(T + "/Andere/o.jpg");
    exec("UPDATE assets SET asset_uuid='1b4e28ba-2fa1-11d2-883f-0016541e29aa' WHERE id=?1", sql_params(a));
    // Three of these rows are F itself or lie below it. Fotos2 only shares the prefix and is the
    // one that stays.
    for (const auto& p : {F, F + "/2020_01", T + "/Fotos2", T + "/Fotos/2020-01"})
        exec("INSERT INTO catalog_folders(path, created_at) VALUES(?1, 1)", sql_params(p));
    // Collections: A > B > C, C holds only a; D holds a and the other asset; E holds only b but has a child.
    exec("INSERT INTO nodes(id, parent_id, name, created_at) VALUES(1, NULL, 'A', 0), (2, 1, 'B', 0), (3, 2, 'C', 0), "
         "(4, NULL, 'D', 0), (5, NULL, 'E', 0), (6, 5, 'E1', 0), (7, NULL, 'X', 0)");
    exec("INSERT INTO node_assets(node_id, asset_id, added_at) VALUES(3, ?1, 0), (4, ?1, 0), (4, ?2, 0), (5, ?3, 0)",
         sql_params(a, other, b));

    // A cached thumbnail and viewer preview of a.
    auto cache_id = catalog_cache_id(db);
    ASSERT_TRUE(cache_id);
    const fs::path cache = state->catalog_caches_dir / *cache_id;
    fs::create_directories(cache / "thumbnails");
    fs::create_directories(cache / "previews");
    // Both cache names begin with the asset's uuid. The row is given only the thumbnail's path
    // below, so the preview is tied to the asset by its name alone.
    const fs::path thumb = cache / "thumbnails" / "1b4e28ba-2fa1-11d2-883f-0016541e29aa.jpg";
    const fs::path preview = cache / "previews" / "1b4e28ba-2fa1-11d2-883f-0016541e29aa-0.jpg";
    std::ofstream(thumb) << "j";
    std::ofstream(preview) << "j";
    exec("UPDATE assets SET thumb_path=?1 WHERE id=?2", sql_params(thumb.string(), a));

    auto removed = call("remove_root_folder", {{"path", F + "/"}});
    ASSERT_TRUE(removed.ok) << removed.text;
    // The three are a, b in the inner root, and the trashed c.
    EXPECT_EQ(removed.text, "3");
    EXPECT_EQ(texts("SELECT path FROM assets"), std::vector<std::string>{T + "/Andere/o.jpg"});
    // The inner root keeps its row although its asset b is gone; only the root that was named
    // loses its own.
    EXPECT_EQ(texts("SELECT path FROM roots"), std::vector<std::string>{F + "/Innen"});
    EXPECT_EQ(texts("SELECT path FROM catalog_folders ORDER BY path"), std::vector<std::string>{T + "/Fotos2"});
    // C loses its only asset and goes, then B and A go because nothing is left below them. D still
    // has the other asset and E still has its child. E1 and X were empty beforehand and stay,
    // since the removal did not empty them.
    EXPECT_EQ(texts("SELECT name FROM nodes ORDER BY name"), (std::vector<std::string>{"D", "E", "E1", "X"}));
    // Removing a root that lies in no other root leaves no exclusion, unlike the subfolder in the
    // first test.
    EXPECT_EQ(count("SELECT COUNT(*) FROM excluded_folders"), 0);
    EXPECT_FALSE(fs::exists(thumb));
    EXPECT_FALSE(fs::exists(preview));
    EXPECT_TRUE(fs::exists(F + "/a.jpg")) << "files on disk stay";
}

TEST_F(Folders, ExclusionFollowsTheFolderOnDiskAndIgnoresLikeCharacters) {
    const std::string F = T + "/F";
    auto root = add_root(F);
    // In a LIKE pattern the underscore matches any single character, so an unescaped 2020_01 would
    // also take 2020-01. The answer of 1 below proves that it does not.
    add_asset(F + "/2020_01/x.jpg", root);
    add_asset(F + "/2020-01/y.jpg", root);
    add_asset(F + "/Weg/z.jpg", root, false);
    // The old exclusion carries a count of 9, which would show up again if it were kept.
    exec("INSERT INTO excluded_folders(path, asset_count, excluded_at) VALUES(?1, 9, 1)", sql_params(F + "/Weg"));

    EXPECT_EQ(call("remove_root_folder", {{"path", F + "/2020_01"}}).text, "1");
    EXPECT_EQ(texts("SELECT path FROM assets ORDER BY path"),
              (std::vector<std::string>{F + "/2020-01/y.jpg", F + "/Weg/z.jpg"}));
    // The stored count comes from this removal, which took out x.jpg alone.
    EXPECT_EQ(count("SELECT asset_count FROM excluded_folders WHERE path=?1", sql_params(F + "/2020_01")), 1);

    // Gone from disk: its assets go and the old exclusion is dropped instead of renewed.
    EXPECT_EQ(call("remove_root_folder", {{"path", F + "/Weg"}}).text, "1");
    EXPECT_EQ(texts("SELECT path FROM excluded_folders"), std::vector<std::string>{F + "/2020_01"});

    // A root inside another root loses its row and is remembered as excluded; an empty
    // catalogue folder alone can be removed too.
    add_root(F + "/Innen");
    // Innen must exist on disk, otherwise its exclusion would be dropped as it was for Weg.
    fs::create_directories(F + "/Innen");
    exec("INSERT INTO catalog_folders(path, created_at) VALUES(?1, 1)", sql_params(F + "/Leer"));
    // Zero removed assets is still a success here, because the root row itself was found and
    // deleted.
    EXPECT_EQ(call("remove_root_folder", {{"path", F + "/Innen"}}).text, "0");
    EXPECT_EQ(count("SELECT COUNT(*) FROM roots WHERE path=?1", sql_params(F + "/Innen")), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM excluded_folders WHERE path=?1", sql_params(F + "/Innen")), 1);
    EXPECT_EQ(call("remove_root_folder", {{"path", F + "/Leer"}}).text, "0");
    EXPECT_EQ(count("SELECT COUNT(*) FROM catalog_folders"), 0);
}

TEST_F(Folders, ExcludedFoldersAreListedByteExactWithTheirState) {
    const std::string F = T + "/Fotos";
    fs::create_directories(F + "/Reisen/Tag1");
    std::ofstream(T + "/Fotos/Datei") << "x";
    // Four of these seven belong to Fotos. The others differ by a longer name, by case or by an
    // underscore, so matching has to be exact to the byte and end at a separator.
    for (const auto& p : {F, F + "/Reisen/Tag1", F + "/weg", F + "/Datei", T + "/Fotos2/x", T + "/FOTOS/Alt", T + "/Fot_s/y"})
        exec("INSERT INTO excluded_folders(path, asset_count, excluded_at) VALUES(?1, 3, 1)", sql_params(p));

    auto listed = call("list_excluded_folders", {{"parentPath", F + "/"}});
    ASSERT_TRUE(listed.ok) << listed.text;
    std::vector<std::tuple<std::string, std::string, bool>> got;
    for (const auto& e : listed.reply) got.emplace_back(e["path"], e["relative_path"], e["is_missing"]);
    // The parent folder itself is listed under a fixed label, as it has no relative path. Datei
    // exists but is a file, so it counts as missing just like weg, which is not there at all.
    EXPECT_EQ(got, (std::vector<std::tuple<std::string, std::string, bool>>{
                       {F, "Dieser Ordner", false},
                       {F + "/Datei", "Datei", true},
                       {F + "/Reisen/Tag1", "Reisen/Tag1", false},
                       {F + "/weg", "weg", true},
                   }));
    EXPECT_EQ(listed.reply[0]["asset_count"], 3);
}
