// Renaming, moving and creating source folders: the name rule, the disk and every stored path
// below the folder, and putting the folder back when the catalogue cannot follow.
#include "folders_fixture.h"

#include "import/import.h"

using namespace lumarko;
using folderfx::Folders;
using nlohmann::json;
namespace fs = std::filesystem;

// The name rule is tested on its own; the rest runs the rename, move and create commands on real
// folders through the Folders fixture. A test lays out files and rows below a source root G, calls
// a command and then compares both sides, the disk and the stored paths, since they must change
// together or not at all. Neighbours with similar names stand beside the folder in question to
// catch a rewrite or a check that compares mere prefixes.
TEST(FolderName, IsTrimmedAndRefusedWhenItCannotNameOneFolder) {
    EXPECT_EQ(validate_folder_name(" Neu "), "Neu");
    // The three bytes are the em space U+2003 in UTF-8: trimming covers Unicode blanks and not
    // only ASCII ones, while the space inside the name stays.
    EXPECT_EQ(validate_folder_name("\xE2\x80\x83Neu Ordner\t"), "Neu Ordner");
    // Underscore and percent are wildcards in SQL LIKE but allowed in a name, so code that
    // searches for stored paths must take them literally.
    EXPECT_EQ(validate_folder_name("Ärger_%"), "Ärger_%");
    // A name that is empty only after trimming gets the message for an empty name, not the one for
    // an invalid name.
    for (const std::string& blank : std::vector<std::string>{"", "   ", "\t\n", "\xE2\x80\x83"})
        EXPECT_EQ(validate_folder_name(blank).error(), "Ordnername darf nicht leer sein") << blank;
    // The explicit length 3 keeps the zero byte in the string; from the bare literal it would end
    // after "a". The last entry holds U+0085, a control character of two bytes in UTF-8, so
    // looking for single bytes below 0x20 would miss it.
    for (const std::string& bad : std::vector<std::string>{".Neu", ".", "..", "a/b", "a:b", "a\\b", std::string("a\0b", 3), "a\x01z", "a\x7f", "a\xC2\x85z"})
        EXPECT_EQ(validate_folder_name(bad).error(), "Ordnername ist nicht gültig") << bad;
}

TEST_F(Folders, RenameRewritesEveryStoredPathBelowTheFolderOnly) {
    const std::string G = T + "/G";
    auto root = add_root(G);
    // A second root nested inside the folder: its own path must follow the rename, while its
    // display name stays Innen.
    auto inner = add_root(G + "/A/Innen");
    auto a = add_asset(G + "/A/x.jpg", root);
    add_asset(G + "/A/Innen/y.jpg", inner);
    // Three neighbours that must keep their paths: AB and A_ begin like A, and a differs only in
    // case, which LIKE in SQLite ignores for ASCII letters.
    add_asset(G + "/AB/z.jpg", root);
    add_asset(G + "/a/w.jpg", root);
    add_asset(G + "/A_/v.jpg", root);
    // The file lies in the trash, outside the folder; only its original path is below A. That
    // column must follow, so that it names the folder's new place, while path stays as it is.
    auto trashed = add_asset(dir.path().string() + "/Trash/files/t.jpg", root, true, G + "/A/t.jpg");
    // Each of these two tables gets one row below A and one beside it, so both a missed and an
    // excessive rewrite show.
    exec("INSERT INTO catalog_folders(path, created_at) VALUES(?1, 1), (?2, 1)", sql_params(G + "/A/Leer", G + "/a"));
    exec("INSERT INTO excluded_folders(path, asset_count, excluded_at) VALUES(?1, 1, 1), (?2, 1, 1)",
         sql_params(G + "/A/Aus", G + "/AB/Aus"));
    // Here the stored path is the renamed folder itself and not something below it, so a rewrite
    // that matches only "A/" and what follows would miss it.
    exec("INSERT INTO folder_asset_order(folder_path, asset_id, position) VALUES(?1, ?2, 0)", sql_params(G + "/A", a));

    auto renamed = call("rename_source_folder", {{"path", G + "/A"}, {"name", " Neu "}});
    ASSERT_TRUE(renamed.ok) << renamed.text;
    EXPECT_EQ(renamed.reply, G + "/Neu");
    EXPECT_TRUE(fs::is_regular_file(G + "/Neu/x.jpg"));
    EXPECT_FALSE(fs::exists(G + "/A"));

    // Sorted by id, the rows come in the order they were added above.
    EXPECT_EQ(texts("SELECT path FROM assets ORDER BY id"),
              (std::vector<std::string>{G + "/Neu/x.jpg", G + "/Neu/Innen/y.jpg", G + "/AB/z.jpg", G + "/a/w.jpg",
                                        G + "/A_/v.jpg", dir.path().string() + "/Trash/files/t.jpg"}));
    EXPECT_EQ(text("SELECT trash_original_path FROM assets WHERE id=?1", sql_params(trashed)), G + "/Neu/t.jpg");
    EXPECT_EQ(texts("SELECT path || ' ' || display_name FROM roots ORDER BY id"),
              (std::vector<std::string>{G + " G", G + "/Neu/Innen Innen"}));
    EXPECT_EQ(texts("SELECT path FROM catalog_folders ORDER BY path"), (std::vector<std::string>{G + "/Neu/Leer", G + "/a"}));
    EXPECT_EQ(texts("SELECT path FROM excluded_folders ORDER BY path"),
              (std::vector<std::string>{G + "/AB/Aus", G + "/Neu/Aus"}));
    EXPECT_EQ(texts("SELECT folder_path FROM folder_asset_order"), std::vector<std::string>{G + "/Neu"});

    // A renamed root is named after its new place.
    auto root_renamed = call("rename_source_folder", {{"path", G}, {"name", "Bilder"}});
    ASSERT_TRUE(root_renamed.ok) << root_renamed.text;
    EXPECT_EQ(root_renamed.reply, T + "/Bilder");
    EXPECT_EQ(text("SELECT path || ' ' || display_name FROM roots WHERE id=?1", sql_params(root)), T + "/Bilder Bilder");
}

TEST_F(Folders, RenameAndMoveRefuseBeforeTheDiskChanges) {
    const std::string G = T + "/G";
    auto root = add_root(G);
    add_asset(G + "/A/x.jpg", root);
    add_asset(G + "/B/y.jpg", root);
    // On disk but without any row, and G as its root is not enough: as the folder to rename it is
    // refused as not catalogued.
    fs::create_directories(G + "/Fremd");
    fs::create_directories(G + "/A/Unter");
    // A plain file at the new place blocks a rename just as a folder does.
    std::ofstream(G + "/datei") << "x";

    struct Case {
        const char* command;
        json args;
        std::string answer;
    };
    // Some cases show which check answers first. "/" has no parent to be renamed in, but as a move
    // every target lies inside it, so the move into itself is reported. A path ending in ".." has
    // no name that could be carried to the new parent.
    const std::vector<Case> cases = {
        {"rename_source_folder", {{"path", G + "/A"}, {"name", ".Neu"}}, "Ordnername ist nicht gültig"},
        {"rename_source_folder", {{"path", G + "/A"}, {"name", "  "}}, "Ordnername darf nicht leer sein"},
        {"rename_source_folder", {{"path", G + "/A"}, {"name", "B"}}, "Ziel existiert bereits: " + G + "/B"},
        {"rename_source_folder", {{"path", G + "/A"}, {"name", "datei"}}, "Ziel existiert bereits: " + G + "/datei"},
        {"rename_source_folder", {{"path", G + "/Fehlt"}, {"name", "C"}}, "Ordner nicht gefunden: " + G + "/Fehlt"},
        {"rename_source_folder", {{"path", G + "/Fremd"}, {"name", "C"}}, "Ordner ist nicht im Katalog"},
        {"rename_source_folder", {{"path", "/"}, {"name", "C"}}, "Übergeordneter Ordner konnte nicht bestimmt werden"},
        {"move_source_folder", {{"path", G + "/A"}, {"targetParent", G + "/A"}},
         "Ordner kann nicht in sich selbst verschoben werden"},
        {"move_source_folder", {{"path", G + "/A"}, {"targetParent", G + "/A/Unter"}},
         "Ordner kann nicht in sich selbst verschoben werden"},
        {"move_source_folder", {{"path", G + "/A"}, {"targetParent", G + "/Fehlt"}},
         "Zielordner nicht gefunden: " + G + "/Fehlt"},
        {"move_source_folder", {{"path", "/"}, {"targetParent", G}}, "Ordner kann nicht in sich selbst verschoben werden"},
        {"move_source_folder", {{"path", T + "/.."}, {"targetParent", G}}, "Ordnername konnte nicht bestimmt werden"},
    };
    for (const auto& c : cases) {
        auto answer = call(c.command, c.args);
        EXPECT_FALSE(answer.ok) << c.args.dump();
        EXPECT_EQ(answer.reply, c.answer) << c.args.dump();
    }
    // Checked after all refusals together: neither the file nor its row has moved.
    EXPECT_TRUE(fs::is_regular_file(G + "/A/x.jpg"));
    EXPECT_EQ(text("SELECT path FROM assets WHERE filename='x.jpg'"), G + "/A/x.jpg");

    // A sibling whose name merely starts like the folder is no subfolder of it.
    fs::create_directories(G + "/AB");
    // The slash at the end of the target must not end up doubled in the new path. AB has no row of
    // its own; lying inside the catalogued root G is enough for a target.
    auto moved = call("move_source_folder", {{"path", G + "/A"}, {"targetParent", G + "/AB/"}});
    ASSERT_TRUE(moved.ok) << moved.text;
    EXPECT_EQ(moved.reply, G + "/AB/A");
    EXPECT_EQ(text("SELECT path FROM assets WHERE filename='x.jpg'"), G + "/AB/A/x.jpg");
    EXPECT_TRUE(fs::is_regular_file(G + "/AB/A/x.jpg"));
}

// A source folder that holds the program's own data folder (the home, say) stays where it is:
// the open catalogue would be gone from under every command.
TEST_F(Folders, AFolderHoldingTheDataFolderIsNeitherRenamedNorMoved) {
    // The fixture keeps its data folder in this directory, so home contains the catalogue that the
    // commands have open.
    const std::string home = dir.path().string();
    auto root = add_root(home);
    add_asset(home + "/x.jpg", root);
    fs::create_directories(T);
    const std::string refused =
        "Der Ordner enthält den Datenordner von Lumarko (Katalog und Zwischenspeicher) und kann darum nicht umbenannt "
        "oder verschoben werden";
    // The data folder counts as holding itself: besides its parent, data is tried directly, once
    // as a rename and once as a move.
    for (const auto& [command, args] : std::vector<std::pair<std::string, json>>{
             {"rename_source_folder", {{"path", home}, {"name", "Anders"}}},
             {"rename_source_folder", {{"path", home + "/data"}, {"name", "Anders"}}},
             {"move_source_folder", {{"path", home + "/data"}, {"targetParent", T}}}}) {
        auto answer = call(command, args);
        EXPECT_FALSE(answer.ok) << args.dump();
        EXPECT_EQ(answer.reply, refused) << args.dump();
    }
    EXPECT_TRUE(fs::exists(state->catalog_path));
    EXPECT_EQ(text("SELECT path FROM assets WHERE filename='x.jpg'"), home + "/x.jpg");
}

TEST_F(Folders, FailedCatalogueRewritePutsTheFolderBack) {
    const std::string G = T + "/G";
    auto root = add_root(G);
    add_asset(G + "/A/x.jpg", root);
    // A stale row at the new place makes the rewrite break the unique path.
    add_asset(G + "/Neu/x.jpg", root, false);

    // Nothing exists on disk at G/Neu, so the check for a taken target passes and the folder is
    // renamed first. Only then does rewriting A/x.jpg to Neu/x.jpg hit the stale row, which is the
    // late failure this test needs.
    auto answer = call("rename_source_folder", {{"path", G + "/A"}, {"name", "Neu"}});
    EXPECT_FALSE(answer.ok);
    // Only part of the answer is compared, as the message may stand within a longer text.
    EXPECT_NE(answer.reply.get<std::string>().find("Eine Datei mit diesem Pfad ist bereits im Katalog"), std::string::npos) << answer.text;
    EXPECT_TRUE(fs::is_regular_file(G + "/A/x.jpg"));
    // Together with the line above this shows a rename back and not a copy: the old place is
    // filled again and the new one is gone.
    EXPECT_FALSE(fs::exists(G + "/Neu"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM assets WHERE path=?1", sql_params(G + "/A/x.jpg")), 1);
}

TEST_F(Folders, SubfolderIsCreatedOnDiskAndRecorded) {
    const std::string G = T + "/G";
    // add_root writes only the row, so the folder is made by hand.
    fs::create_directories(G);
    fs::create_directories(T + "/Fremd");
    add_root(G);
    // Only inside a catalogued folder, also when ".." leads out of it.
    for (const std::string& outside : {T + "/Fremd", G + "/../Fremd"}) {
        // The second spelling begins with G as text but leads to T/Fremd. Comparing the raw path
        // with the root's prefix would accept it.
        EXPECT_EQ(call("create_source_subfolder", {{"parentPath", outside}, {"name", "X"}}).reply,
                  "Ordner ist nicht im Katalog");
        EXPECT_EQ(call("move_source_folder", {{"path", G}, {"targetParent", outside}}).reply, "Ordner ist nicht im Katalog");
    }
    // A refusal must come before the disk is touched, so neither the new folder nor the moved one
    // may be found there.
    EXPECT_FALSE(fs::exists(T + "/Fremd/X"));
    EXPECT_FALSE(fs::exists(T + "/Fremd/G"));
    auto made = call("create_source_subfolder", {{"parentPath", G}, {"name", " Neu "}});
    ASSERT_TRUE(made.ok) << made.text;
    EXPECT_EQ(made.reply, G + "/Neu");
    EXPECT_TRUE(fs::is_directory(G + "/Neu"));
    // The new folder is empty and no asset row points into it; this record is what makes it known
    // to the catalogue.
    EXPECT_EQ(count("SELECT COUNT(*) FROM catalog_folders WHERE path=?1", sql_params(G + "/Neu")), 1);

    // The same request a second time: the folder made above now stands in the way.
    EXPECT_EQ(call("create_source_subfolder", {{"parentPath", G}, {"name", "Neu"}}).reply,
              "Ordner existiert bereits: " + G + "/Neu");
    EXPECT_EQ(call("create_source_subfolder", {{"parentPath", G + "/Fehlt"}, {"name", "X"}}).reply,
              "Ordner nicht gefunden: " + G + "/Fehlt");
    EXPECT_EQ(call("create_source_subfolder", {{"parentPath", G}, {"name", ".."}}).reply, "Ordnername ist nicht gültig");
    EXPECT_FALSE(fs::exists(T + "/X"));
}

TEST_F(Folders, FolderTreeFollowsCreateRenameAndRemove) {
    const std::string G = T + "/G";
    auto root = add_root(G);
    add_asset(G + "/A/x.jpg", root);
    // Asks for the tree anew at each call. The trash entry is left out because it is no source
    // folder, and the paths are sorted so that the order of the reply does not matter.
    auto paths = [&] {
        std::vector<std::string> out;
        auto tree = call("list_folders", json::object());
        EXPECT_TRUE(tree.ok) << tree.text;
        for (const auto& f : tree.reply)
            if (f["path"] != "__catalog_trash__") out.push_back(f["path"]);
        std::sort(out.begin(), out.end());
        return out;
    };
    ASSERT_TRUE(call("create_source_subfolder", {{"parentPath", G}, {"name", "Leer"}}).ok);
    // A is listed although nobody recorded it: the path of x.jpg is enough. Leer holds no asset
    // and appears because it was created through the command.
    EXPECT_EQ(paths(), (std::vector<std::string>{G, G + "/A", G + "/Leer"}));
    ASSERT_TRUE(call("rename_source_folder", {{"path", G + "/A"}, {"name", "B"}}).ok);
    EXPECT_EQ(paths(), (std::vector<std::string>{G, G + "/B", G + "/Leer"}));
    // The move carries B with its picture into the empty folder, so the removal below has a nested
    // folder to deal with.
    ASSERT_TRUE(call("move_source_folder", {{"path", G + "/B"}, {"targetParent", G + "/Leer"}}).ok);
    EXPECT_EQ(paths(), (std::vector<std::string>{G, G + "/Leer", G + "/Leer/B"}));
    EXPECT_EQ(call("remove_root_folder", {{"path", G + "/Leer"}}).text, "1");
    // The prefix covers Leer and Leer/B alike: removing a folder must take its subfolders out of
    // the tree with it.
    for (const auto& p : paths()) EXPECT_FALSE(p.starts_with(G + "/Leer")) << p;
}
