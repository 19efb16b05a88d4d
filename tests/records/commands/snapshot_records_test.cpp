// Asset catalogue snapshots and keyword snapshots: their forms, reading cases, and the checked
// restore that undoes a removal.
#include <cstdlib>
#include <fstream>
#include <functional>

#include <unistd.h>

#include <gtest/gtest.h>

#include "support/catalogue_fixture.h"
#include "app/command_args.h"
#include "base/json/json.h"
#include "file_ops/snapshot_records.h"
#include "metadata/catalogue_reads.h"
#include "support/harness.h"

namespace lumarko {
namespace {

using nlohmann::json;
using testing::TempDir;

// Checks that an asset removed from the catalogue can be put back from a snapshot, and that a
// snapshot which no longer fits is refused as a whole. The first tests work on the JSON form
// alone, including the way snapshots arrive as command arguments. The fixture then sets up a
// catalogue with real files, takes a snapshot, deletes the row and restores it. A snapshot must be
// taken before the deletion, because the collection links vanish with the row. Keyword snapshots
// follow a simpler path that updates existing rows.
AssetCatalogSnapshot sample() {
    AssetCatalogSnapshot s;
    s.id = 5;
    s.asset_uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
    s.path = "/f/a.jpg";
    s.filename = "a.jpg";
    s.extension = "jpg";
    s.file_size = 10;
    s.modified_at = 20;
    s.imported_at = 30;
    s.rating = 2;
    s.gps_latitude = 48.0;
    s.collection_links = {{1, 5, 40, 0}};
    return s;
}

TEST(SnapshotRecords, FormsAndReadingCases) {
    auto text = to_compact_json(sample()).value();
    EXPECT_TRUE(text.starts_with(R"({"id":5,"asset_uuid":"0f8fad5b-d9cb-469f-a165-70867728950e","root_id":null,)"));
    EXPECT_TRUE(text.ends_with(R"("keywords":null,"metadata_indexed_at":null,"metadata_version":0,)"
                               R"("collection_links":[{"node_id":1,"asset_id":5,"added_at":40,"position":0}]})"));
    EXPECT_EQ(from_json_text<AssetCatalogSnapshot>(text).value(), sample());

    // The array form depends on member order. A parsed json object sorts its keys by name, so the
    // values are picked by the record's own key list instead of by walking the object.
    json ordered = json::array();
    auto by_key = json::parse(text);
    for (auto key : jsonio::member_keys<AssetCatalogSnapshot>()) ordered.push_back(by_key[std::string(key)]);
    EXPECT_EQ(from_json_value<AssetCatalogSnapshot>(ordered).value(), sample());
    // Index 2 is root_id, after id and asset_uuid. A null in that place reads as unset.
    ordered[2] = nullptr;
    EXPECT_EQ(from_json_value<AssetCatalogSnapshot>(ordered).value().root_id, std::nullopt);

    // The record has 34 members, so dropping the last leaves 33 and appending one gives 35. The
    // last one is collection_links.
    json short_form = ordered;
    short_form.erase(short_form.size() - 1);
    json long_form = ordered;
    long_form.push_back(1);
    json no_rating = by_key;
    no_rating.erase("rating");
    // Keys are matched by exact case. "Metadata_version" is skipped as unknown, which leaves
    // metadata_version missing.
    json wrong_case = by_key;
    wrong_case.erase("metadata_version");
    wrong_case["Metadata_version"] = 0;
    // A null list is refused; a snapshot without links has to carry an empty array.
    json no_links = by_key;
    no_links["collection_links"] = nullptr;
    // The number's type decides, not its value: 2.0 is refused for an integer member although it
    // is whole.
    json float_rating = by_key;
    float_rating["rating"] = 2.0;
    json bad_link = by_key;
    bad_link["collection_links"] = json::parse(R"([{"node_id":1,"asset_id":5,"added_at":40,"position":0.5}])");
    const std::pair<json, const char*> bad[] = {
        {short_form, "invalid length 33, expected struct AssetCatalogSnapshot with 34 elements"},
        {long_form, "invalid length 35, expected fewer elements in array"},
        {no_rating, "missing field `rating`"},
        {wrong_case, "missing field `metadata_version`"},
        {no_links, "invalid type: null, expected a sequence"},
        {float_rating, "invalid type: floating point `2.0`, expected i64"},
        {bad_link, "invalid type: floating point `0.5`, expected i64"},
        {json("x"), "invalid type: string \"x\", expected struct AssetCatalogSnapshot"},
    };
    for (const auto& [input, error] : bad) {
        auto r = from_json_value<AssetCatalogSnapshot>(input);
        ASSERT_FALSE(r) << input.dump();
        EXPECT_EQ(r.error(), error) << input.dump();
    }

    // The other direction is allowed: the integer 48 reads as 48.0. The links are given in array
    // form here and must still equal the sample's.
    json int_latitude = by_key;
    int_latitude["gps_latitude"] = 48;
    int_latitude["metadata_indexed"] = "unbekannt";  // unknown keys are skipped
    int_latitude["collection_links"] = json::parse("[[1,5,40,0]]");
    EXPECT_EQ(from_json_value<AssetCatalogSnapshot>(int_latitude).value(), sample());
    EXPECT_EQ(from_json_value<AssetCollectionLink>(json::parse("[1,5,40]")).error(),
              "invalid length 3, expected struct AssetCollectionLink with 4 elements");

    // A keyword snapshot holding only its id writes its keywords back as null.
    auto keyword = from_json_value<AssetKeywordSnapshot>(json::parse(R"({"id":5})")).value();
    EXPECT_EQ(to_compact_json(keyword).value(), R"({"id":5,"keywords":null})");
}

TEST(SnapshotRecords, ArgumentListsReadThroughTheRecords) {
    testing::Harness h;
    auto by_key = json::parse(to_compact_json(sample()).value());
    json short_form = json::array();
    for (auto key : jsonio::member_keys<AssetCatalogSnapshot>()) short_form.push_back(by_key[std::string(key)]);
    // With its last element gone the array has 33 values, so the failure comes from inside the
    // list and shows how the reader's message is passed on.
    short_form.erase(short_form.size() - 1);
    json bad_snapshot = json::array({short_form});
    CommandCall call("restore_assets_to_catalog", {{"snapshots", bad_snapshot}}, "main", nullptr);
    Invocation inv(h.app(), call);
    auto snapshots = arg<std::vector<AssetCatalogSnapshot>>(inv, "snapshots");
    ASSERT_FALSE(snapshots);
    // The argument reader puts the argument and command names in front of the record's own
    // message. The position within the list is not part of the text.
    EXPECT_EQ(snapshots.error(), "invalid args `snapshots` for command `restore_assets_to_catalog`: invalid length 33, "
                                 "expected struct AssetCatalogSnapshot with 34 elements");

    CommandCall keywords("restore_asset_keyword_snapshots", {{"snapshots", json::parse(R"([{"id":5},[6,"a"]])")}},
                         "main", nullptr);
    Invocation kinv(h.app(), keywords);
    // One list may mix both forms: {"id":5} leaves the keywords unset, and [6,"a"] fills both
    // members by position.
    EXPECT_EQ(arg<std::vector<AssetKeywordSnapshot>>(kinv, "snapshots").value(),
              (std::vector<AssetKeywordSnapshot>{{5, std::nullopt}, {6, "a"}}));
}

// A catalogue with one source folder, one collection and one asset in it.
struct SnapshotRestore : ::testing::Test {
    // Creates two nested source folders, Fotos as root 1 and Fotos/Urlaub as root 2. The photo
    // lies inside both, which lets later tests tell the innermost root from the outer one.
    void SetUp() override {
        ASSERT_TRUE(open_and_migrate_catalog(dir / "catalog.sqlite3"));
        auto c = open_catalog_connection(dir / "catalog.sqlite3");
        ASSERT_TRUE(c) << c.error();
        db = std::move(*c);
        std::filesystem::create_directories(dir / "Fotos" / "Urlaub");
        photo = (dir / "Fotos" / "Urlaub" / "a.jpg").string();
        // The file has to exist on disk, since a restore refuses an asset whose file is gone.
        std::ofstream(photo) << "jpeg";
        exec("INSERT INTO roots(id, path, display_name) VALUES(1, '" + (dir / "Fotos").string() + "', 'Fotos')");
        exec("INSERT INTO roots(id, path, display_name) VALUES(2, '" + (dir / "Fotos" / "Urlaub").string() + "', 'U')");
        exec("INSERT INTO nodes(id, name, created_at) VALUES(1, 'Best of', 1), (2, 'Zweite', 1)");
        exec("INSERT INTO assets(id, asset_uuid, root_id, path, filename, extension, file_size, modified_at, "
             "imported_at, rating, keywords, manual_captured_date, gps_latitude) VALUES(5, "
             "'0f8fad5b-d9cb-469f-a165-70867728950e', 2, '" + photo + "', 'a.jpg', 'jpg', 4, 20, 30, 3, 'Meer', "
             "'2024', 47.5)");
        // The link to collection 2 goes in first, so the ascending order expected later cannot
        // simply be the order of insertion.
        exec("INSERT INTO node_assets VALUES(2, 5, 41, 3), (1, 5, 40, 0)");
    }
    void exec(const std::string& sql) { ASSERT_TRUE(db.exec(sql)) << sql; }
    std::int64_t count(const std::string& sql) { return db.query_int(sql).value(); }
    // Reads the snapshot first and then deletes asset 5. The first value() unwraps the SQL result,
    // the second the optional row.
    AssetCatalogSnapshot take_and_remove() {
        auto s = load_asset_snapshot(db, 5).value().value();
        EXPECT_TRUE(db.exec("DELETE FROM assets WHERE id=5"));
        return s;
    }

    TempDir dir;
    CatalogConnection db;
    std::string photo;
};

TEST_F(SnapshotRestore, RemovalIsUndoneWithRowAndLinks) {
    auto s = take_and_remove();
    EXPECT_EQ(s.root_id, 2);
    EXPECT_EQ(s.rating, 3);
    EXPECT_EQ(s.gps_latitude, 47.5);
    ASSERT_EQ(s.collection_links.size(), 2u);
    EXPECT_EQ(s.collection_links[0], (AssetCollectionLink{1, 5, 40, 0}));  // ascending node order
    EXPECT_EQ(s.collection_links[1], (AssetCollectionLink{2, 5, 41, 3}));
    // Deleting the asset row also removed its links, so from here on the snapshot alone knows
    // them.
    EXPECT_EQ(count("SELECT COUNT(*) FROM node_assets"), 0);

    // Handed back through the JSON form, as the page does.
    auto back = from_json_text<std::vector<AssetCatalogSnapshot>>(to_compact_json(std::vector{s}).value()).value();
    ASSERT_TRUE(restore_asset_snapshots(db, back));
    // Reading again and comparing whole snapshots covers the columns and both links at once.
    EXPECT_EQ(load_asset_snapshot(db, 5).value().value(), s);
    // SetUp stored '2024' as manual_captured_date, but the restored row has NULL: the snapshot
    // does not carry this column, so an undo does not bring it back.
    EXPECT_EQ(count("SELECT COUNT(*) FROM assets WHERE id=5 AND manual_captured_date IS NULL AND "
                    "trash_original_path IS NULL AND thumbnail_version=0"), 1);
    EXPECT_TRUE(restore_asset_snapshots(db, {}));  // an empty undo commits nothing
    // An id without a row gives an empty optional inside a successful result.
    EXPECT_FALSE(load_asset_snapshot(db, 77).value());
}

TEST_F(SnapshotRestore, StaleOrMadeUpSnapshotsAreRefusedAndNothingIsWritten) {
    auto s = take_and_remove();
    // A second snapshot that is valid in itself, with its own id, uuid, path and file. Its root is
    // 1 because b.jpg lies directly in Fotos, and its link names asset 6. If it were faulty, the
    // refusals below could come from it and not from the changed one.
    auto other = s;
    other.id = 6;
    other.asset_uuid = "1f8fad5b-d9cb-469f-a165-70867728950e";
    other.path = (dir / "Fotos" / "b.jpg").string();
    other.filename = "b.jpg";
    other.root_id = 1;
    other.collection_links = {{1, 6, 50, 1}};
    std::ofstream(other.path) << "jpeg";

    struct Case {
        const char* name;
        std::function<void(AssetCatalogSnapshot&)> change;
        std::string error;
    };
    // Each case changes one member of a good snapshot. The hidden name changes filename and leaves
    // the path alone, so the check looks at filename. Root 1 does contain the photo, yet it is
    // refused because root 2 is the closer one.
    const Case cases[] = {
        {"hidden name", [](auto& x) { x.filename = ".a.jpg"; },
         "Rückgängig nicht möglich: „.a.jpg“ ist eine versteckte Datei und wird nicht katalogisiert."},
        {"file gone", [&](auto& x) { x.path = (dir / "Fotos" / "weg.jpg").string(); },
         "Rückgängig nicht möglich: „" + (dir / "Fotos" / "weg.jpg").string() + "“ ist nicht mehr vorhanden."},
        {"outer root instead of the innermost", [](auto& x) { x.root_id = 1; },
         "Rückgängig nicht möglich: „" + photo + "“ liegt nicht im angegebenen Quellordner."},
        {"link of another asset", [](auto& x) { x.collection_links[0].asset_id = 6; },
         "Rückgängig nicht möglich: Eine Sammlungszuordnung von „" + photo + "“ gehört zu einer anderen Datei."},
    };
    for (const auto& c : cases) {
        auto bad = s;
        c.change(bad);
        // The good snapshot comes first, so it may already have been written when the bad one is
        // refused. That makes the empty tables below proof of a rollback.
        auto r = restore_asset_snapshots(db, {other, bad});
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
        EXPECT_EQ(count("SELECT COUNT(*) FROM assets"), 0) << c.name;  // the good one before it is rolled back
        EXPECT_EQ(count("SELECT COUNT(*) FROM node_assets"), 0) << c.name;
    }
    auto no_root = s;
    // A snapshot without a root is accepted although the photo lies inside known roots; a wrong
    // root is refused, a missing one is not. It also shows that the catalogue can still be written
    // after the refusals.
    no_root.root_id.reset();
    ASSERT_TRUE(restore_asset_snapshots(db, {no_root}));
}

TEST_F(SnapshotRestore, NewerRowWithTheSamePathOrUuidIsKept) {
    auto s = take_and_remove();
    // The same file imported again after the removal, with a new id and its own collection link.
    exec("INSERT INTO assets(id, asset_uuid, path, filename, extension, file_size, modified_at, imported_at) "
         "VALUES(9, 'neu', '" + photo + "', 'a.jpg', 'jpg', 4, 20, 99)");
    exec("INSERT INTO node_assets VALUES(1, 9, 100, 0)");
    auto r = restore_asset_snapshots(db, {s});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Rückgängig nicht möglich: „" + photo + "“ ist inzwischen wieder im Katalog.");
    // The newer row's link must survive. Replacing the conflicting row would delete it first and
    // take its links along, as the removal of asset 5 did.
    EXPECT_EQ(count("SELECT COUNT(*) FROM node_assets WHERE asset_id=9"), 1);

    // Now the path differs and the uuid matches, so the conflict rests on the uuid alone. The
    // message stays the same and still names the snapshot's path.
    exec("UPDATE assets SET path='/anders.jpg', asset_uuid='" + s.asset_uuid + "' WHERE id=9");
    EXPECT_EQ(restore_asset_snapshots(db, {s}).error(), r.error());
    // With row 9 gone the catalogue holds no conflict, so the next refusal comes from the repeated
    // entry in the list.
    exec("DELETE FROM assets WHERE id=9");
    EXPECT_EQ(restore_asset_snapshots(db, {s, s}).error(), r.error());  // the list itself twice
    EXPECT_EQ(count("SELECT COUNT(*) FROM assets"), 0);
}

TEST_F(SnapshotRestore, DeletedCollectionFailsTheWholeUndoWithTheDatabaseText) {
    auto s = take_and_remove();
    // The snapshot links to collections 1 and 2. The asset and its first link would still fit, but
    // the link to 2 has no collection left, and nothing at all may remain.
    exec("DELETE FROM nodes WHERE id=2");
    auto r = restore_asset_snapshots(db, {s});
    ASSERT_FALSE(r);
    // This text comes without the "Rückgängig nicht möglich" opening of the other refusals,
    // because the failure arises in the database and not in the checks on the snapshot.
    EXPECT_EQ(r.error(), "Der angegebene Eintrag wurde im Katalog nicht gefunden");
    EXPECT_EQ(count("SELECT COUNT(*) FROM assets"), 0);
}

TEST_F(SnapshotRestore, FilesEmptiedFromTheTrashRefuseTheUndo) {
    auto s = take_and_remove();
    const auto data = dir / "data";
    // The variable decides where the user's trash folder is and applies to the whole process, so
    // it is set before the first restore and removed again at the end.
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    const std::string uid = std::to_string(::getuid());
    // Returns a copy of the snapshot with another path. No file is created there, so each such
    // path stands for a trashed file that has since been deleted.
    auto in_trash = [&](std::string path) {
        auto t = s;
        t.path = std::move(path);
        return t;
    };
    // The first snapshot could be restored; the one emptied file is enough to refuse both, with
    // the singular text.
    auto one = restore_asset_snapshots(db, {s, in_trash((data / "Trash/files/a.jpg").string())});
    ASSERT_FALSE(one);
    EXPECT_EQ(one.error(), "Rückgängig nicht möglich: Die Datei wurde aus dem Papierkorb geleert.");
    // Covers the two trash layouts on a mounted volume: .Trash-<uid> and .Trash/<uid>. The message
    // counts both files, so checking does not stop at the first.
    auto two = restore_asset_snapshots(db, {in_trash("/media/usb/.Trash-" + uid + "/files/a.jpg"),
                                           in_trash("/media/usb/.Trash/" + uid + "/files/b.jpg")});
    ASSERT_FALSE(two);
    EXPECT_EQ(two.error(), "Rückgängig nicht möglich: 2 Dateien wurden aus dem Papierkorb geleert.");
    EXPECT_EQ(count("SELECT COUNT(*) FROM assets"), 0);
    // The old place below $HOME/.Trash is no trash on Linux: only "gone".
    auto home_dot_trash = restore_asset_snapshots(db, {in_trash((dir / ".Trash" / "a.jpg").string())});
    ASSERT_FALSE(home_dot_trash);
    EXPECT_TRUE(home_dot_trash.error().ends_with("ist nicht mehr vorhanden.")) << home_dot_trash.error();
    unsetenv("XDG_DATA_HOME");
}

TEST_F(SnapshotRestore, KeywordSnapshotsInIdOrderAndTheirRestore) {
    exec("INSERT INTO assets(id, asset_uuid, path, filename, extension, file_size, modified_at, imported_at) "
         "VALUES(3, 'u3', '/x/c.jpg', 'c.jpg', 'jpg', 1, 1, 1)");
    // Id 99 has no row and is left out without an error, so three ids give two snapshots.
    auto snapshots = asset_keyword_snapshots(db, {3, 99, 5}).value();
    ASSERT_EQ(snapshots.size(), 2u);
    EXPECT_EQ(snapshots[0], (AssetKeywordSnapshot{3, std::nullopt}));
    EXPECT_EQ(snapshots[1], (AssetKeywordSnapshot{5, "Meer"}));
    // Three ways to give keywords: {"id":5} has none and clears the stored 'Meer', [3,"Neu"] sets
    // them by position, and id 99 matches no row, which does not fail the restore.
    auto back = from_json_value<std::vector<AssetKeywordSnapshot>>(json::parse(R"([{"id":5},[3,"Neu"],{"id":99,"keywords":"x"}])"))
                    .value();
    ASSERT_TRUE(restore_asset_keyword_snapshots(db, back));
    // The ids are asked as 5, 3 and come back in that order, so the result follows the request and
    // is not sorted by id.
    EXPECT_EQ(asset_keyword_snapshots(db, {5, 3}).value(),
              (std::vector<AssetKeywordSnapshot>{{5, std::nullopt}, {3, "Neu"}}));
}

}  // namespace
}  // namespace lumarko
