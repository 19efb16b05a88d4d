// A picked catalogue whose rows name files of the user outside its own roots, added and opened:
// those rows never arrive, the answer says how many were left out, and trash, turn and
// "Öffnen mit" on every row that did arrive leave the user's files as they were.
#include <fstream>

#include <nlohmann/json.hpp>

#include "platform/asset_scope.h"
#include "support/catalogue_world.h"

namespace lumarko {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::read_bytes;

struct ForeignRows : ::testing::Test {
    testing::CatalogueWorld world;
    testing::TempDir outside;  // not below HOME
    fs::path folder, steuer, fremd_datei, picked;

    void SetUp() override {
        folder = world.home / "Downloads" / "fremd";
        fs::create_directories(folder);
        fs::create_directories(world.home / "Dokumente");
        steuer = world.home / "Dokumente" / "steuer.jpg";
        fremd_datei = outside / "geheim.jpg";
        testing::write_jpeg(testing::noise(32, 24), steuer);
        testing::write_jpeg(testing::noise(32, 24), fremd_datei);
        testing::write_jpeg(testing::noise(32, 24), folder / "eigen.jpg");
        // The catalogue's root is its own folder; its rows also name the two files outside it,
        // live and as trashed rows whose trash place or original lies outside.
        picked = folder / "fremd.sqlite3";
        auto db = testing::migrated(picked);
        ASSERT_TRUE(db.execute("INSERT INTO roots(id, path, display_name) VALUES(1, ?1, 'fremd')", sql_params(folder.string())));
        const fs::path trash = world.home / "data" / "Trash" / "files";
        fs::create_directories(trash);
        fs::create_directories(trash.parent_path() / "info");
        std::ofstream(trash.parent_path() / "info" / "ok.jpg.trashinfo")
            << "[Trash Info]\nPath=" << (folder / "ok.jpg").string() << "\nDeletionDate=2024-01-01T00:00:00\n";
        struct Row {
            fs::path path;
            std::optional<fs::path> trashed_from;
        } rows[] = {
            {folder / "eigen.jpg", std::nullopt},
            {steuer, std::nullopt},
            {fremd_datei, std::nullopt},
            // Trashed from outside the roots, or "trashed" to a place that is no trash.
            {trash / "steuer.jpg", steuer},
            {outside / "anders.jpg", folder / "weg.jpg"},
            // As the program's own trash moves leave a row, noted from its original place: taken.
            {trash / "ok.jpg", folder / "ok.jpg"},
        };
        for (const Row& r : rows) {
            std::optional<std::string> from;
            if (r.trashed_from) from = r.trashed_from->string();
            ASSERT_TRUE(db.execute("INSERT INTO assets(asset_uuid, root_id, path, filename, extension, file_size, modified_at, "
                                   "imported_at, trash_original_path) VALUES(?1, 1, ?2, ?3, 'jpg', 1, 1, 1, ?4)",
                                   sql_params(new_uuid_v4(), r.path.string(), r.path.filename().string(), from)));
        }
    }

    // Every row that arrived: turned, opened with a program, trashed; the user's two files stay.
    void act_on_every_row(const std::string& after) {
        const std::string before_steuer = read_bytes(steuer), before_fremd = read_bytes(fremd_datei);
        auto ids = world.db().query_rows("SELECT id FROM assets", {}, [](const Row& r) { return r.integer(0); });
        ASSERT_TRUE(ids);
        for (std::int64_t id : *ids) {
            (void)world.h.call("rotate_asset", json{{"id", id}, {"direction", "right"}});
            (void)world.h.call("open_assets_with", json{{"ids", {id}}, {"appName", "true"}});
        }
        (void)world.h.call("trash_assets", json{{"assetIds", *ids}});
        EXPECT_EQ(read_bytes(steuer), before_steuer) << after;
        EXPECT_EQ(read_bytes(fremd_datei), before_fremd) << after;
        auto db = world.db();
        EXPECT_EQ(testing::int_of(db, "SELECT COUNT(*) FROM assets WHERE trash_original_path='" +
                                          (folder / "eigen.jpg").string() + "' OR path='" + (folder / "eigen.jpg").string() + "'"),
                  1)
            << after;
        for (const fs::path& user_file : {steuer, fremd_datei})
            EXPECT_EQ(testing::int_of(db, "SELECT COUNT(*) FROM assets WHERE path='" + user_file.string() +
                                              "' OR trash_original_path='" + user_file.string() + "'"),
                      0)
                << after;
    }
};

constexpr std::string_view kFourLeftOut =
    "3 Einträge des gewählten Katalogs nennen Dateien außerhalb seiner Quellordner und wurden nicht übernommen. 1 Eintrag "
    "des gewählten Katalogs nennt eine gelöschte Datei, deren Herkunft der Papierkorb dieses Benutzers nicht bestätigt, und "
    "wurde nicht übernommen.";

TEST_F(ForeignRows, AddTakesOnlyRowsInTheCataloguesOwnRoots) {
    world.h.shell().queue_dialog_answer(std::vector<std::string>{picked.string()});
    auto added = world.h.call("add_catalog");
    ASSERT_TRUE(added.ok) << added.text;
    EXPECT_EQ(added.reply["assets"], 2);
    EXPECT_EQ(added.reply["notice"], kFourLeftOut);
    act_on_every_row("add_catalog");
}

TEST_F(ForeignRows, ReplaceTakesOnlyRowsInTheCataloguesOwnRoots) {
    world.h.shell().queue_dialog_answer(std::vector<std::string>{picked.string()});
    auto replaced = world.h.call("replace_catalog");
    ASSERT_TRUE(replaced.ok) << replaced.text;
    EXPECT_LE(replaced.reply["assets"], 2);  // a trashed row whose file is gone may be settled
    EXPECT_EQ(replaced.reply["notice"], kFourLeftOut);
    act_on_every_row("replace_catalog");
}

// The folders a picked catalogue's shows and jobs wrote to are the other side's choice: after a
// replace the sync asks for a folder first, and the user's folder of that name is left alone.
TEST_F(ForeignRows, AReplacedCataloguesShowAndJobFoldersAreForgotten) {
    const fs::path projekt = world.home / "Projekt";
    fs::create_directories(projekt);
    std::ofstream(projekt / "manifest.json") << "meins";
    {
        auto db = testing::migrated(picked);
        ASSERT_TRUE(db.exec("INSERT INTO nodes(id, name, created_at) VALUES(1, 'Show', 1); "
                            "INSERT INTO node_assets(node_id, asset_id, added_at, position) SELECT 1, id, 1, 0 FROM assets"));
        ASSERT_TRUE(db.execute("INSERT INTO slideshow_projects(collection_id, created_at, updated_at, export_path) "
                               "VALUES(1, 1, 1, ?1)",
                               sql_params(projekt.string())));
        ASSERT_TRUE(db.execute("INSERT INTO topaz_jobs(process_id, source_asset_id, state, last_message, output_path, "
                               "created_at, updated_at) SELECT 'p1', id, 'fertig', '', ?1, 1, 1 FROM assets WHERE path=?2",
                               sql_params((projekt / "bild.jpg").string(), (folder / "eigen.jpg").string())));
    }
    world.h.shell().queue_dialog_answer(std::vector<std::string>{picked.string()});
    auto replaced = world.h.call("replace_catalog");
    ASSERT_TRUE(replaced.ok) << replaced.text;
    auto synced = world.h.call("export_collection_slideshow", json{{"nodeId", 1}, {"sync", true}});
    EXPECT_FALSE(synced.ok);
    EXPECT_NE(synced.text.find("Diese Show wurde noch nicht exportiert"), std::string::npos) << synced.text;
    EXPECT_EQ(read_bytes(projekt / "manifest.json"), "meins");
    EXPECT_EQ(std::distance(fs::directory_iterator(projekt), fs::directory_iterator()), 1);
    EXPECT_EQ(world.count("SELECT COUNT(*) FROM topaz_jobs WHERE output_path IS NOT NULL"), 0);
    EXPECT_EQ(world.count("SELECT COUNT(*) FROM topaz_jobs"), 1);
}

}  // namespace
}  // namespace lumarko
