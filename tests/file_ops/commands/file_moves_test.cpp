// Moving and renaming catalogued files, the single-file primitives, the move with a clash
// choice and outside files dropped into a folder; /dev/shm stands in for a second disk.
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "file_ops/file_ops.h"
#include "support/collections_fixture.h"

namespace {

using namespace collfx;

// An unreadable or missing file gives an empty string rather than an error, so a comparison with
// non-empty text also proves that the file is there.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}
// Missing parent folders are created and an existing file is overwritten. The temporary stream
// closes at the end of its statement, so the bytes can be read as soon as the call returns.
void write(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}
// Looks at the folder's direct children, not deeper, for names left behind by an unfinished copy
// or replace. The folder must exist, since the iterator throws otherwise.
bool any_temp_in(const fs::path& folder) {
    for (auto& e : fs::directory_iterator(folder)) {
        auto n = e.path().filename().string();
        if (n.starts_with(".tmp") || n.starts_with(".lumarko-ersetzen-")) return true;
    }
    return false;
}

// R is the catalogued root with the empty folders A and B. shm stays empty until second_disk()
// succeeds, and an empty shm tells TearDown that there is nothing extra to remove.
struct FileMoves : Collections {
    fs::path R, shm;

    // R lies under the base's dir and root() writes to the catalogue, so the base set-up comes
    // first. No other folders are made: the tests use "C" and "nope" as missing ones.
    void SetUp() override {
        Collections::SetUp();
        R = dir / "R";
        fs::create_directories(R / "A");
        fs::create_directories(R / "B");
        root(R);
    }
    void TearDown() override {
        // The error code keeps a failed removal from throwing, so the base's TearDown still runs.
        // shm lies outside dir and therefore needs its own removal.
        std::error_code ec;
        if (!shm.empty()) fs::remove_all(shm, ec);
        Collections::TearDown();
    }
    // A second file system with a root on it, or skip when the machine has none.
    bool second_disk() {
        struct stat a{}, b{};
        // Different device numbers mean different file systems. All the ways to return false come
        // before a folder is made, so a skipped test leaves nothing in /dev/shm.
        if (::stat("/dev/shm", &b) != 0 || ::stat(R.c_str(), &a) != 0 || a.st_dev == b.st_dev) return false;
        // mkdtemp replaces the six X in place, so it needs a writable buffer that ends in them,
        // not a string literal.
        std::string t = "/dev/shm/lk-moves-XXXXXX";
        shm = mkdtemp(t.data());
        root(shm);
        return true;
    }
    // Makes a folder an allowed target: the move commands refuse targets outside the registered
    // roots. The display name is the last path component, "R" for the main root.
    void root(const fs::path& p) {
        exec("INSERT INTO roots(path, display_name) VALUES(?1, ?2)", lumarko::sql_params(p.string(), p.filename().string()));
    }
    // Writes the file and adds its row, so disk and catalogue agree. Tests that want them to
    // disagree call write() or add_asset() alone.
    std::int64_t file_asset(const fs::path& p, const std::string& bytes = "bytes") {
        write(p, bytes);
        return add_asset(p.string());
    }
    std::string stored_path(std::int64_t id) {
        auto v = db.query_opt_text("SELECT path FROM assets WHERE id=?1", lumarko::sql_params(id));
        return v && *v ? **v : "<none>";
    }
    // One entry in the shape that move_asset_files takes and the move replies return, so the tests
    // use it both as a request and as the expected answer.
    json move(std::int64_t id, const fs::path& from, const fs::path& to) {
        return {{"asset_id", id}, {"old_path", from.string()}, {"new_path", to.string()}};
    }
};

// Checks the primitive without the catalogue: no rows are added for these files. The part on one
// disk runs on any machine, and the skip further down leaves out the copy across disks alone.
TEST_F(FileMoves, PrimitiveKeepsTheFileOnOneDiskAndCopiesAcrossDisks) {
    write(R / "A" / "a.jpg", "eins");
    struct stat before{};
    ::stat((R / "A" / "a.jpg").c_str(), &before);
    ASSERT_TRUE(lumarko::move_file_without_replace((R / "A" / "a.jpg").string(), (R / "B" / "a.jpg").string()));
    struct stat after{};
    ::stat((R / "B" / "a.jpg").c_str(), &after);
    // An equal inode number shows that the file itself was moved. A copy followed by a delete
    // would pass the content checks but lose this identity.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_FALSE(fs::exists(R / "A" / "a.jpg"));

    // Never over an existing file: the source stays, the text names both.
    write(R / "A" / "b.jpg", "zwei");
    auto refused = lumarko::move_file_without_replace((R / "A" / "b.jpg").string(), (R / "B" / "a.jpg").string());
    ASSERT_FALSE(refused);
    // The start and the end of the message are fixed. The reason between them is left open.
    EXPECT_TRUE(refused.error().starts_with("Datei konnte nicht nach „" + (R / "B" / "a.jpg").string() + "“ übernommen werden: "));
    EXPECT_TRUE(refused.error().ends_with("“ bleibt am bisherigen Ort.")) << refused.error();
    EXPECT_EQ(slurp(R / "B" / "a.jpg"), "eins");
    EXPECT_EQ(slurp(R / "A" / "b.jpg"), "zwei");

    // A target of "/" has its own message, while a missing folder merely has to fail. The source
    // must survive both attempts.
    EXPECT_EQ(lumarko::move_file_without_replace((R / "A" / "b.jpg").string(), "/").error(), "Zielordner fehlt");
    EXPECT_FALSE(lumarko::move_file_without_replace((R / "A" / "b.jpg").string(), (R / "nope" / "b.jpg").string()));
    EXPECT_TRUE(fs::exists(R / "A" / "b.jpg"));

    if (!second_disk()) GTEST_SKIP() << "/dev/shm is on the same file system";
    // 3 << 20 is 3,145,728 bytes, so the comparison below covers a copy of 3 MiB rather than a few
    // bytes.
    std::string big(3 << 20, 'x');
    write(R / "A" / "big.mov", big);
    // Set 50 hours back so that a copy which failed to carry the time over would show the present
    // time and differ clearly. It is read back afterwards because the file system may round the
    // value.
    fs::last_write_time(R / "A" / "big.mov", fs::file_time_type::clock::now() - std::chrono::hours(50));
    auto mtime = fs::last_write_time(R / "A" / "big.mov");
    ASSERT_TRUE(lumarko::move_file_without_replace((R / "A" / "big.mov").string(), (shm / "big.mov").string()));
    EXPECT_EQ(slurp(shm / "big.mov"), big);
    EXPECT_EQ(fs::last_write_time(shm / "big.mov"), mtime);
    EXPECT_FALSE(fs::exists(R / "A" / "big.mov"));
    EXPECT_FALSE(any_temp_in(shm));
}

// The refusal must leave the old bytes "alt" in place. The same source then copies to a free name,
// so the existing target was what stopped the first attempt.
TEST_F(FileMoves, CopyVerifiedRefusesAnExistingFile) {
    write(R / "A" / "a.jpg", "neu");
    write(R / "B" / "a.jpg", "alt");
    EXPECT_FALSE(lumarko::copy_file_verified((R / "A" / "a.jpg").string(), (R / "B" / "a.jpg").string()));
    EXPECT_EQ(slurp(R / "B" / "a.jpg"), "alt");
    ASSERT_TRUE(lumarko::copy_file_verified((R / "A" / "a.jpg").string(), (R / "B" / "c.jpg").string()));
    EXPECT_EQ(slurp(R / "B" / "c.jpg"), "neu");
}

TEST_F(FileMoves, MoveToAnotherDiskAndBackKeepsTheAsset) {
    if (!second_disk()) GTEST_SKIP() << "/dev/shm is on the same file system";
    auto a = file_asset(R / "A" / "a.jpg", "pixels");
    auto mtime = fs::last_write_time(R / "A" / "a.jpg");
    auto c = node("Urlaub");
    // Puts the asset into a node. The membership hangs on the asset's id, so finding it after the
    // move shows that the row was updated, not deleted and added anew.
    exec("INSERT INTO node_assets(node_id, asset_id, added_at, position) VALUES(?1, ?2, 0, 0)", lumarko::sql_params(c, a));

    auto reply = ok("move_assets_to_folder", {{"assetIds", {a}}, {"targetFolder", shm.string()}});
    EXPECT_EQ(reply, json::array({move(a, R / "A" / "a.jpg", shm / "a.jpg")}));
    EXPECT_EQ(slurp(shm / "a.jpg"), "pixels");
    EXPECT_EQ(fs::last_write_time(shm / "a.jpg"), mtime);
    EXPECT_TRUE(fs::is_empty(R / "A"));
    EXPECT_FALSE(any_temp_in(shm));
    EXPECT_EQ(stored_path(a), (shm / "a.jpg").string());
    // The row must follow the file completely: root_id now points to the second root, and the size
    // is 6, the length of "pixels".
    EXPECT_EQ(count("SELECT COUNT(*) FROM assets a JOIN roots r ON r.id=a.root_id WHERE a.id=?1 AND r.path=?2 "
                    "AND a.filename='a.jpg' AND a.extension='jpg' AND a.file_size=6",
                    lumarko::sql_params(a, shm.string())),
              1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM node_assets WHERE asset_id=?1", lumarko::sql_params(a)), 1);

    // The way back uses the other command, which takes explicit old and new paths instead of a
    // target folder.
    auto back = ok("move_asset_files", {{"moves", {move(a, shm / "a.jpg", R / "A" / "a.jpg")}}});
    EXPECT_EQ(back.size(), 1u);
    EXPECT_EQ(slurp(R / "A" / "a.jpg"), "pixels");
    EXPECT_EQ(stored_path(a), (R / "A" / "a.jpg").string());
}

// The name given is the complete new file name, and the old extension is not added to it. "  Bild
// " turns b.JPG into "Bild", with an empty extension in the row.
TEST_F(FileMoves, RenameStoresTheTrimmedNameAndRefusesBadOnes) {
    auto b = file_asset(R / "A" / "b.JPG");
    struct stat before{};
    ::stat((R / "A" / "b.JPG").c_str(), &before);
    auto reply = ok("rename_asset_file", {{"id", b}, {"name", "  Bild "}});
    EXPECT_EQ(reply, move(b, R / "A" / "b.JPG", R / "A" / "Bild"));
    struct stat after{};
    ::stat((R / "A" / "Bild").c_str(), &after);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(count("SELECT COUNT(*) FROM assets WHERE id=?1 AND extension='' AND filename='Bild'", lumarko::sql_params(b)), 1);

    ok("rename_asset_file", {{"id", b}, {"name", "Bild.JPG"}});
    // The extension is stored in lower case, while the path keeps "Bild.JPG" as typed, which the
    // last check of this test confirms.
    EXPECT_EQ(count("SELECT COUNT(*) FROM assets WHERE id=?1 AND extension='jpg'", lumarko::sql_params(b)), 1);

    // Refused are a leading dot, a slash, a colon, a backslash and a control character. The last
    // string is joined from two literals because "\x01b" would be read as the single character
    // 0x1b.
    for (std::string bad : std::vector<std::string>{".x", "a/b", "a:b", "a\\b", std::string("a\x01") + "b"})
        EXPECT_EQ(fails("rename_asset_file", {{"id", b}, {"name", bad}}), "Dateiname ist nicht gültig") << bad;
    EXPECT_EQ(fails("rename_asset_file", {{"id", b}, {"name", "   "}}), "Dateiname darf nicht leer sein");
    // The name the file already has is an error here, unlike a move to the same path, which
    // succeeds with an empty answer.
    EXPECT_EQ(fails("rename_asset_file", {{"id", b}, {"name", "Bild.JPG"}}), "Datei konnte nicht umbenannt werden");
    EXPECT_EQ(stored_path(b), (R / "A" / "Bild.JPG").string());
}

TEST_F(FileMoves, BatchIsRefusedWholeBeforeAnyFileMoves) {
    auto a = file_asset(R / "A" / "a.jpg");
    auto b = file_asset(R / "A" / "b.jpg");
    auto c = file_asset(R / "A" / "c.jpg");
    // This file has no row, so the third move clashes on disk alone. The moves of a and b would
    // succeed by themselves, which makes any early move visible.
    write(R / "B" / "c.jpg", "fremd");
    auto three = json::array({move(a, R / "A" / "a.jpg", R / "B" / "a.jpg"), move(b, R / "A" / "b.jpg", R / "B" / "b.jpg"),
                              move(c, R / "A" / "c.jpg", R / "B" / "c.jpg")});
    auto outside = dir / "x.jpg";
    // Each case breaks one rule: target taken, two assets sent to the same free z.jpg, b's path
    // given as a's old path, target outside the roots, missing folder. "A/../../x.jpg" leads out
    // of R, but "A/./z.jpg" would stay inside and is refused all the same.
    struct Case {
        json moves;
        std::string error;
    } cases[] = {
        {three, "Ziel existiert bereits: " + (R / "B" / "c.jpg").string()},
        {json::array({move(a, R / "A" / "a.jpg", R / "B" / "z.jpg"), move(b, R / "A" / "b.jpg", R / "B" / "z.jpg")}),
         "Mehrere Medien hätten denselben Zielpfad"},
        {json::array({move(a, R / "A" / "b.jpg", R / "B" / "z.jpg")}),
         "Katalogpfad hat sich geändert; bitte Ansicht aktualisieren"},
        {json::array({move(a, R / "A" / "a.jpg", outside)}), "Ziel liegt nicht in einem Source-Root"},
        {json::array({move(a, R / "A" / "a.jpg", (R / "A" / ".." / ".." / "x.jpg").string())}),
         "Ziel liegt nicht in einem Source-Root"},
        {json::array({move(a, R / "A" / "a.jpg", R / "A" / "." / "z.jpg")}), "Ziel liegt nicht in einem Source-Root"},
        {json::array({move(a, R / "A" / "a.jpg", R / "C" / "z.jpg")}),
         "Zielordner nicht gefunden: " + (R / "C").string()},
    };
    // The cases share one state, so each refusal must leave files and rows as they were for the
    // next case to give its own message.
    for (const auto& k : cases) EXPECT_EQ(fails("move_asset_files", {{"moves", k.moves}}), k.error) << k.moves.dump();
    for (auto [id, name] : {std::pair{a, "a.jpg"}, {b, "b.jpg"}, {c, "c.jpg"}}) {
        EXPECT_TRUE(fs::exists(R / "A" / name));
        EXPECT_EQ(stored_path(id), (R / "A" / name).string());
    }
    EXPECT_FALSE(fs::exists(dir / "x.jpg"));
    EXPECT_EQ(slurp(R / "B" / "c.jpg"), "fremd");

    // Same path: left out of the answer, nothing touched.
    EXPECT_EQ(ok("move_asset_files", {{"moves", {move(a, R / "A" / "a.jpg", (R / "A").string() + "//./a.jpg")}}}),
              json::array());
    // An empty selection is a success with an empty answer, not an error.
    EXPECT_EQ(ok("move_assets_to_folder", {{"assetIds", json::array()}, {"targetFolder", R.string()}}), json::array());
}

// No file exists at B/b.jpg, so the target looks free on disk and the clash lies in the catalogue
// alone. Asset a has no clash of its own, yet its file and row must also be back in A afterwards.
TEST_F(FileMoves, RowFailureMovesEveryFileBack) {
    auto a = file_asset(R / "A" / "a.jpg");
    auto b = file_asset(R / "A" / "b.jpg");
    add_asset((R / "B" / "b.jpg").string());  // a stale row holding the second target
    auto answer = fails("move_assets_to_folder", {{"assetIds", {a, b}}, {"targetFolder", (R / "B").string()}});
    EXPECT_EQ(answer, "Eine Datei mit diesem Pfad ist bereits im Katalog");
    EXPECT_TRUE(fs::exists(R / "A" / "a.jpg"));
    EXPECT_TRUE(fs::exists(R / "A" / "b.jpg"));
    EXPECT_EQ(stored_path(a), (R / "A" / "a.jpg").string());
    EXPECT_TRUE(fs::is_empty(R / "B"));
}

TEST_F(FileMoves, TrashedAssetIsNotMoved) {
    write(R / "A" / "t.jpg", "x");
    // The flag marks the row as trashed while the file stays in A, so the refusal comes from the
    // row and not from a missing file.
    auto t = add_asset((R / "A" / "t.jpg").string(), true);
    EXPECT_EQ(fails("move_assets_to_folder", {{"assetIds", {t}}, {"targetFolder", (R / "B").string()}}),
              "Die Datei liegt bereits im Papierkorb.");
    EXPECT_EQ(fails("move_file_to_folder_resolved", {{"assetId", t}, {"targetFolder", (R / "B").string()}, {"action", "ask"}}),
              "Die Datei liegt bereits im Papierkorb.");
    EXPECT_TRUE(fs::exists(R / "A" / "t.jpg"));
}

// The steps build on each other: p goes from A/Foto.JPG to B/Foto (3).JPG and then to A/Foto
// (3).JPG. Changing one step changes the names the later ones rely on.
TEST_F(FileMoves, ResolvedMoveSettlesAClashPerChoice) {
    auto p = file_asset(R / "A" / "Foto.JPG", "neu");
    write(R / "B" / "Foto.JPG", "alt");
    auto args = [&](std::string action) {
        return json{{"assetId", p}, {"targetFolder", (R / "B").string()}, {"action", action}};
    };
    // A clash under "ask" is a successful answer with both paths and no move, so the caller can
    // repeat the request with a choice.
    EXPECT_EQ(ok("move_file_to_folder_resolved", args("ask")),
              (json{{"conflict", true}, {"source", (R / "A" / "Foto.JPG").string()},
                    {"destination", (R / "B" / "Foto.JPG").string()}, {"moved", nullptr}, {"replaced", false}}));
    EXPECT_EQ(ok("move_file_to_folder_resolved", args("skip"))["moved"], nullptr);
    // The choice is compared with its case, so "Ask" is unknown.
    EXPECT_EQ(fails("move_file_to_folder_resolved", args("Ask")), "Unbekannte Konfliktauswahl");
    EXPECT_TRUE(fs::exists(R / "A" / "Foto.JPG"));

    // Number 1 is taken on disk and number 2 by a row without a file. The free name must be free
    // in both places, which makes it "Foto (3).JPG".
    write(R / "B" / "Foto (1).JPG", "x");
    add_asset((R / "B" / "Foto (2).JPG").string());
    auto kept = ok("move_file_to_folder_resolved", args("keep_both"));
    EXPECT_EQ(kept["destination"], (R / "B" / "Foto (3).JPG").string());
    EXPECT_EQ(kept["moved"], move(p, R / "A" / "Foto.JPG", R / "B" / "Foto (3).JPG"));
    EXPECT_EQ(slurp(R / "B" / "Foto.JPG"), "alt");

    // Replace onto a catalogued file: its row goes, nothing of the backup stays.
    auto q = file_asset(R / "A" / "Foto (3).JPG", "dritte");
    auto rep = ok("move_file_to_folder_resolved",
                  {{"assetId", p}, {"targetFolder", (R / "A").string()}, {"action", "replace"}});
    // p is now called "Foto (3).JPG", so moving it to A meets q's file. p keeps its id and takes
    // over the path, while q's row is removed.
    EXPECT_EQ(rep["replaced"], true);
    EXPECT_EQ(slurp(R / "A" / "Foto (3).JPG"), "neu");
    EXPECT_EQ(count("SELECT COUNT(*) FROM assets WHERE id=?1", lumarko::sql_params(q)), 0);
    EXPECT_EQ(stored_path(p), (R / "A" / "Foto (3).JPG").string());
    EXPECT_FALSE(any_temp_in(R / "A"));

    // p has left this path, so a folder can take the name. Even "replace" must not remove a
    // folder, and p's file stays in A.
    fs::create_directories(R / "B" / "Foto (3).JPG");
    EXPECT_EQ(fails("move_file_to_folder_resolved", args("replace")),
              "Das Ziel ist keine reguläre Datei. Bitte überspringen oder beide behalten.");
    EXPECT_TRUE(fs::exists(R / "A" / "Foto (3).JPG"));

    // Into the folder that already holds it: nothing happens.
    auto same = ok("move_file_to_folder_resolved", {{"assetId", p}, {"targetFolder", (R / "A").string()}, {"action", "ask"}});
    // The file found at the destination is the asset's own, so it does not count as a clash. A
    // null "moved" tells the caller that no path changed.
    EXPECT_EQ(same["conflict"], false);
    EXPECT_EQ(same["moved"], nullptr);
}

TEST_F(FileMoves, KeepBothNamesForOddNames) {
    // The number goes before the last dot: "x.tar.gz" becomes "x.tar (1).gz". A name without a
    // dot, or with just a leading one, has no extension and gets the number at its end.
    for (auto [name, first] : {std::pair{"README", "README (1)"}, {"x.tar.gz", "x.tar (1).gz"}, {".hidden", ".hidden (1)"}}) {
        auto id = file_asset(R / "A" / name);
        write(R / "B" / name, "da");
        auto r = ok("move_file_to_folder_resolved", {{"assetId", id}, {"targetFolder", (R / "B").string()}, {"action", "keep_both"}});
        EXPECT_EQ(r["destination"], (R / "B" / first).string()) << name;
    }
}

TEST_F(FileMoves, ResolvedMoveOfAnOutsideFileImportsIt) {
    // The bytes are no real JPEG and the import still accepts them, so these tests need no image
    // data.
    write(dir / "in" / "neu.jpg", "jpeg?");
    write(dir / "in" / "notes.txt", "text");
    auto r = ok("move_file_to_folder_resolved",
                {{"sourcePath", (dir / "in" / "neu.jpg").string()}, {"targetFolder", (R / "B").string()}, {"action", "ask"}});
    // Stops the test here if nothing was moved, since the next line reads the new asset's id from
    // this object.
    ASSERT_TRUE(r["moved"].is_object()) << r.dump();
    EXPECT_EQ(stored_path(r["moved"]["asset_id"].get<std::int64_t>()), (R / "B" / "neu.jpg").string());
    EXPECT_FALSE(fs::exists(dir / "in" / "neu.jpg"));
    EXPECT_EQ(fails("move_file_to_folder_resolved",
                    {{"sourcePath", (dir / "in" / "notes.txt").string()}, {"targetFolder", (R / "B").string()}, {"action", "ask"}}),
              "Nicht unterstütztes Dateiformat");
    // With neither an asset id nor a source path there is nothing to move.
    EXPECT_EQ(fails("move_file_to_folder_resolved", {{"targetFolder", (R / "B").string()}, {"action", "ask"}}), "Quelldatei fehlt");

    // The import leaves a hidden name out: the file goes back and no row stays.
    write(dir / "in" / ".y.jpg", "3");
    EXPECT_EQ(fails("move_file_to_folder_resolved",
                    {{"sourcePath", (dir / "in" / ".y.jpg").string()}, {"targetFolder", (R / "B").string()}, {"action", "ask"}}),
              "Query returned no rows");
    EXPECT_TRUE(fs::exists(dir / "in" / ".y.jpg"));
    EXPECT_FALSE(fs::exists(R / "B" / ".y.jpg"));
    // The one row left is that of neu.jpg, imported above.
    EXPECT_EQ(count("SELECT COUNT(*) FROM assets"), 1);
}

TEST_F(FileMoves, OutsideDropsAreCataloguedAllOrNone) {
    write(dir / "in" / "x.jpg", "1");
    write(dir / "in" / "y.PNG", "2");
    write(dir / "in" / ".y.jpg", "3");
    write(dir / "in" / "notiz.txt", "t");
    // Names are taken relative to dir/in. An absolute path replaces that prefix when joined with
    // "/", which the drop of an already catalogued file below relies on.
    auto drop = [&](std::vector<std::string> names) {
        json paths = json::array();
        for (auto& n : names) paths.push_back((dir / "in" / n).string());
        return json{{"sourcePaths", paths}, {"targetFolder", (R / "B").string()}};
    };
    // x.jpg is valid in all these drops and must stay in place each time, because the successful
    // drop further down still needs it.
    EXPECT_EQ(fails("move_external_files_to_folder", drop({"x.jpg", "notiz.txt"})),
              "Nicht unterstütztes Bildformat: " + (dir / "in" / "notiz.txt").string());
    EXPECT_EQ(fails("move_external_files_to_folder", drop({"x.jpg", "x.jpg"})), "Dasselbe Bild wurde mehrfach abgelegt");
    EXPECT_EQ(fails("move_external_files_to_folder", drop({"x.jpg", "fehlt.jpg"})),
              "Keine Bilddatei: " + (dir / "in" / "fehlt.jpg").string());

    // The hidden file is left out by the import: no row to read, and x's row goes too.
    EXPECT_EQ(fails("move_external_files_to_folder", drop({"x.jpg", ".y.jpg"})), "Query returned no rows");
    EXPECT_TRUE(fs::exists(dir / "in" / "x.jpg"));
    EXPECT_TRUE(fs::exists(dir / "in" / ".y.jpg"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM assets"), 0);

    auto moved = ok("move_external_files_to_folder", drop({"x.jpg", "y.PNG"}));
    // The entries are read by index below, in the order of the dropped paths: x.jpg first, then
    // y.PNG, whose upper-case extension is accepted.
    ASSERT_EQ(moved.size(), 2u);
    EXPECT_EQ(moved[1]["new_path"], (R / "B" / "y.PNG").string());
    EXPECT_EQ(stored_path(moved[0]["asset_id"].get<std::int64_t>()), (R / "B" / "x.jpg").string());

    write(dir / "in" / "z.jpg", "4");
    // z.jpg alone would be accepted, but the second path already has a row from the drop above, so
    // the whole drop is refused.
    EXPECT_EQ(fails("move_external_files_to_folder", drop({"z.jpg", (R / "B" / "x.jpg").string()})),
              "Ein abgelegtes Medium ist bereits im Katalog. Bitte zum Verschieben Medien aus dem Raster ziehen.");
    // An empty drop succeeds even though "/nirgends" is not a registered root.
    EXPECT_EQ(ok("move_external_files_to_folder", {{"sourcePaths", json::array()}, {"targetFolder", "/nirgends"}}), json::array());
}

TEST_F(FileMoves, OutsideDropFromAnotherDiskPutsEarlierFilesBack) {
    if (!second_disk()) GTEST_SKIP() << "/dev/shm is on the same file system";
    write(dir / "in" / "a.jpg", "1");
    write(shm / "b.jpg", "2");
    // Unlike catalogued assets, outside files are not copied across disks by this command. a.jpg
    // shares R's disk and comes first, so the failure of b.jpg must leave a.jpg at its old place
    // and B empty.
    EXPECT_EQ(fails("move_external_files_to_folder",
                    {{"sourcePaths", {(dir / "in" / "a.jpg").string(), (shm / "b.jpg").string()}},
                     {"targetFolder", (R / "B").string()}}),
              "Verschieben fehlgeschlagen: Verschieben zwischen verschiedenen Datenträgern ist so nicht möglich");
    EXPECT_TRUE(fs::exists(dir / "in" / "a.jpg"));
    EXPECT_TRUE(fs::is_empty(R / "B"));
}

}  // namespace
