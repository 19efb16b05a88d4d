// Pointing the catalogue at a folder moved outside the program, and the folder availability test.
#include "folders_fixture.h"

using namespace lumarko;
using folderfx::Folders;
using nlohmann::json;
namespace fs = std::filesystem;

// The two roots F and f differ only in case, and F_x merely starts with the same letters. A match
// that folded case, or a plain prefix test without the separator, would drag the rows of f or F_x
// along.
TEST_F(Folders, ReassignRewritesEveryStoredPathOfTheMovedRootOnly) {
    const std::string F = T + "/F", G = T + "/G";
    auto root = add_root(F);
    auto sibling_root = add_root(T + "/f");
    auto a = add_asset(F + "/a.jpg", root);
    add_asset(F + "/Sub/b.jpg", root, false);
    // This asset's path lies in the trash, but its original path lies under F, so the move has to
    // reach trash_original_path while leaving path alone.
    auto trashed = add_asset(dir.path().string() + "/Trash/files/c.jpg", root, true, F + "/Sub/c.jpg");
    add_asset(T + "/f/s.jpg", sibling_root);
    add_asset(T + "/F_x/u.jpg", std::nullopt);
    exec("INSERT INTO catalog_folders(path, created_at) VALUES(?1, 5), (?2, 5)", sql_params(F + "/Leer", T + "/f/Leer"));
    exec("INSERT INTO excluded_folders(path, asset_count, excluded_at) VALUES(?1, 1, 1), (?2, 1, 1)",
         sql_params(F + "/Aus", T + "/f/Aus"));
    exec("INSERT INTO folder_asset_order(folder_path, asset_id, position) VALUES(?1, ?2, 0)", sql_params(F, a));
    // The folder moves on disk before the call, because a destination that is not a reachable
    // folder is refused.
    fs::rename(F, G);

    // The source carries a trailing slash and the stored rows do not, so the rewrites below also
    // show that the slash is dropped before matching.
    auto answer = call("reassign_source_folder", {{"path", F + "/"}, {"destination", G}});
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.reply, G);
    // Sorting by id gives the order of the add_asset calls above, so each expected path lines up
    // with one call. The third stays in the trash and the last two lie outside F.
    EXPECT_EQ(texts("SELECT path FROM assets ORDER BY id"),
              (std::vector<std::string>{G + "/a.jpg", G + "/Sub/b.jpg", dir.path().string() + "/Trash/files/c.jpg",
                                        T + "/f/s.jpg", T + "/F_x/u.jpg"}));
    EXPECT_EQ(text("SELECT trash_original_path FROM assets WHERE id=?1", sql_params(trashed)), G + "/Sub/c.jpg");
    // The display name follows the last path component, so it turns from F into G together with
    // the path.
    EXPECT_EQ(texts("SELECT path || ' ' || display_name FROM roots ORDER BY id"),
              (std::vector<std::string>{G + " G", T + "/f f"}));
    // a, b and the trashed asset still point at the id that add_root returned, which means the
    // root row was changed in place and not replaced.
    EXPECT_EQ(count("SELECT COUNT(*) FROM assets WHERE root_id=?1", sql_params(root)), 3);
    // The rows with 5 were inserted above, so the moved Leer keeps its creation time. The row for
    // G itself carries 0.
    EXPECT_EQ(texts("SELECT path || ' ' || created_at FROM catalog_folders ORDER BY path"),
              (std::vector<std::string>{G + " 0", G + "/Leer 5", T + "/f/Leer 5"}));
    EXPECT_EQ(texts("SELECT path FROM excluded_folders ORDER BY path"),
              (std::vector<std::string>{G + "/Aus", T + "/f/Aus"}));
    EXPECT_EQ(texts("SELECT folder_path FROM folder_asset_order"), std::vector<std::string>{G});
}

// Both calls move a subfolder of F, not the root itself, so the assets have to change their
// root_id as well as their path.
TEST_F(Folders, ReassignedSubfolderJoinsTheInnermostRootOrBecomesOne) {
    const std::string F = T + "/F";
    auto root = add_root(F);
    add_asset(F + "/Reisen/r.jpg", root, false);
    add_asset(F + "/Feier/p.jpg", root, false);
    auto archive = add_root(T + "/Archiv");
    // The files must exist at their new places, since a move is refused when no catalogued file
    // turns up under its relative path: F/Reisen/r.jpg is looked for as Neu/Reisen/r.jpg.
    for (const auto& moved : {T + "/Neu/Reisen/r.jpg", T + "/Archiv/Feier/p.jpg"}) {
        fs::create_directories(fs::path(moved).parent_path());
        std::ofstream(moved) << "x";
    }

    auto outside = call("reassign_source_folder", {{"path", F + "/Reisen"}, {"destination", T + "/Neu/Reisen"}});
    ASSERT_TRUE(outside.ok) << outside.text;
    // No root covers Neu/Reisen, so it gets a row of its own, named after its last component and
    // not yet marked as scanned. count() serves here to read a single id.
    auto new_root = count("SELECT id FROM roots WHERE path=?1 AND display_name='Reisen' AND last_scan_at IS NULL",
                          sql_params(T + "/Neu/Reisen"));
    ASSERT_GT(new_root, 0);
    EXPECT_EQ(count("SELECT root_id FROM assets WHERE path=?1", sql_params(T + "/Neu/Reisen/r.jpg")), new_root);

    auto inside = call("reassign_source_folder", {{"path", F + "/Feier"}, {"destination", T + "/Archiv/Feier"}});
    ASSERT_TRUE(inside.ok) << inside.text;
    // The three roots are F, Archiv and Neu/Reisen. F keeps its row although its last asset has
    // left, and Feier adds none because it lies inside Archiv.
    EXPECT_EQ(count("SELECT COUNT(*) FROM roots"), 3);
    EXPECT_EQ(count("SELECT root_id FROM assets WHERE path=?1", sql_params(T + "/Archiv/Feier/p.jpg")), archive);
}

// The refusals run one after another on the same catalogue, so the checks after the loop would
// show a change left behind by one of them.
TEST_F(Folders, ReassignRefusalsLeaveTheCatalogueAsItWas) {
    const std::string F = T + "/F";
    auto root = add_root(F);
    add_asset(F + "/a.jpg", root, false);
    // This asset belongs to no root; its path alone is enough to make Belegt count as taken.
    add_asset(T + "/Belegt/x.jpg", std::nullopt);
    fs::create_directories(F + "/neu");
    fs::create_directories(T + "/Leer");
    fs::create_directories(T + "/Ordner2");
    std::ofstream(T + "/datei") << "x";
    // Ordner2 holds no asset and has no row itself. The catalogue folder below it is what blocks
    // it as a destination.
    exec("INSERT INTO catalog_folders(path, created_at) VALUES(?1, 1)", sql_params(T + "/Ordner2/Unter"));

    // Each entry trips one check. F/alt has no rows and still gets the nesting message, so that
    // check comes before the lookup in the catalogue. In the last entry the destination is free,
    // but it holds no a.jpg.
    const std::vector<std::pair<json, std::string>> cases = {
        {{{"path", "F"}, {"destination", T + "/Leer"}}, "Bitte lokale Ordner mit vollständigem Pfad auswählen"},
        {{{"path", F}, {"destination", "Leer"}}, "Bitte lokale Ordner mit vollständigem Pfad auswählen"},
        {{{"path", F}, {"destination", F + "/neu"}}, "Alter und neuer Ordner dürfen nicht ineinander liegen"},
        {{{"path", F + "/alt"}, {"destination", F}}, "Alter und neuer Ordner dürfen nicht ineinander liegen"},
        {{{"path", F}, {"destination", T + "/Fehlt"}}, "Der neue Speicherort ist kein erreichbarer Ordner"},
        {{{"path", F}, {"destination", T + "/datei"}}, "Der neue Speicherort ist kein erreichbarer Ordner"},
        {{{"path", T + "/Unbekannt"}, {"destination", T + "/Leer"}}, "Ordner ist nicht im Katalog"},
        {{{"path", F}, {"destination", T + "/Belegt"}},
         "Der Zielordner oder einer seiner Unterordner ist bereits im Katalog. Eine Zusammenführung ist nicht möglich."},
        {{{"path", F}, {"destination", T + "/Ordner2"}},
         "Der Zielordner oder einer seiner Unterordner ist bereits im Katalog. Eine Zusammenführung ist nicht möglich."},
        {{{"path", F}, {"destination", T + "/Leer"}},
         "Im gewählten Ordner wurde keine der katalogisierten Dateien unter ihrem bisherigen relativen Pfad gefunden. "
         "Bitte den verschobenen Ordner selbst auswählen."},
    };
    // Belegt has to exist on disk, otherwise its case would end with the message about an
    // unreachable folder.
    fs::create_directories(T + "/Belegt");
    for (const auto& [args, text] : cases) {
        auto answer = call("reassign_source_folder", args);
        EXPECT_FALSE(answer.ok) << args.dump();
        EXPECT_EQ(answer.reply, text) << args.dump();
    }
    EXPECT_EQ(texts("SELECT path FROM roots"), std::vector<std::string>{F});
    EXPECT_EQ(count("SELECT COUNT(*) FROM assets WHERE path=?1", sql_params(F + "/a.jpg")), 1);

    // Equal keys change nothing; a folder known only by its catalogue folders needs no file.
    EXPECT_EQ(call("reassign_source_folder", {{"path", F + "//"}, {"destination", F}}).reply, F);
    exec("INSERT INTO catalog_folders(path, created_at) VALUES(?1, 1)", sql_params(T + "/Nur"));
    // Leer was refused as a destination for F because a.jpg was not there. Nur has no catalogued
    // files to look for, so the same destination is accepted.
    auto empty = call("reassign_source_folder", {{"path", T + "/Nur"}, {"destination", T + "/Leer"}});
    ASSERT_TRUE(empty.ok) << empty.text;
    EXPECT_EQ(count("SELECT COUNT(*) FROM catalog_folders WHERE path=?1", sql_params(T + "/Leer")), 1);
}

TEST_F(Folders, FolderAvailabilityFollowsLinksAndRefusesFiles) {
    fs::create_directories(T + "/da");
    std::ofstream(T + "/datei") << "x";
    fs::create_directory_symlink(T + "/da", T + "/link");
    // The target T/weg is never created, so this link exists but leads nowhere.
    fs::create_directory_symlink(T + "/weg", T + "/kaputt");
    // The last case has a NUL byte after an existing folder's path. Code that handed it on as a C
    // string would stop at T/da and answer true.
    const std::vector<std::pair<std::string, bool>> cases = {
        {T + "/da", true}, {T + "/link", true}, {T + "/datei", false}, {T + "/kaputt", false}, {T + "/fehlt", false}, {"", false},
        {T + "/da" + std::string(1, '\0') + "x", false},
    };
    for (const auto& [path, expected] : cases) {
        auto answer = call("folder_is_available", {{"path", path}});
        // An unavailable folder is a normal answer of false, not a failed command, and that holds
        // for the empty path too.
        ASSERT_TRUE(answer.ok) << answer.text;
        EXPECT_EQ(answer.reply, expected) << path;
    }
}
