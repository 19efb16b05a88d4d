// Source roots: innermost and outermost owners, registration of a file's folder, and whether
// the catalogue knows a folder.
#include <gtest/gtest.h>

#include "catalog_fixture.h"
#include "import/import.h"

using namespace lumarko;

namespace {

// Inserts the row directly instead of going through ensure_root_for_file, so a test can nest one
// root inside another. The id comes from the connection's last insert and has to be read before
// anything else is inserted.
std::int64_t add_root(testfx::Catalog& c, const std::string& path) {
    auto r = c.db.execute("INSERT INTO roots(path, display_name, last_scan_at) VALUES(?1, ?2, 0)",
                          sql_params(path, root_display_name(path)));
    EXPECT_TRUE(r);
    return c.db.last_insert_rowid();
}

// A trashed asset is one whose trash_original_path is not NULL. The random uuid lets several
// assets be added without clashing.
void add_asset(testfx::Catalog& c, const std::string& path, bool trashed = false) {
    auto r = c.db.execute(
        "INSERT INTO assets(asset_uuid, path, filename, extension, file_size, modified_at, imported_at, "
        "trash_original_path) VALUES(lower(hex(randomblob(16))), ?1, 'x.jpg', 'jpg', 1, 1, 1, ?2)",
        sql_params(path, trashed ? std::optional<std::string>(path) : std::nullopt));
    EXPECT_TRUE(r) << (r ? "" : sql_error_text(r.error()));
}

// Success gives an empty string, so a comparison with an expected message fails normally instead
// of reading the error of a result that holds a value.
template <class T>
std::string error_of(const std::expected<T, std::string>& r) {
    return r ? std::string() : r.error();
}
// The root lookups fail with a structured error rather than a plain string, hence this second
// overload that takes its text.
template <class T>
std::string error_of(const std::expected<T, Failure<RootLookupFailure>>& r) {
    return r ? std::string() : r.error().text;
}

}  // namespace

TEST(ImportRoots, InnermostOwnsFilesOutermostServesFolders) {
    testfx::Catalog c;
    auto fotos = add_root(c, "/Fotos");
    auto reisen = add_root(c, "/Fotos/Reisen");
    // Both roots contain this path. For files the longer one wins, so the id of "/Fotos/Reisen" is
    // expected and no new root is made.
    EXPECT_EQ(ensure_root_for_file(c.db, "/Fotos/Reisen/Rom/a.jpg"), reisen);
    EXPECT_EQ(root_for_destination(c.db, "/Fotos/Reisen/Rom/a.jpg"), reisen);
    EXPECT_EQ(root_for_folder(c.db, "/Fotos/Reisen/Rom"), fotos);
    EXPECT_EQ(root_for_folder(c.db, "/Fotos/Reisen/Rom/"), fotos);
    // A path equal to a root belongs to it.
    EXPECT_EQ(root_for_destination(c.db, "/Fotos/Reisen"), reisen);
    EXPECT_EQ(root_for_folder(c.db, "/Fotos"), fotos);
    EXPECT_EQ(c.int_of("SELECT COUNT(*) FROM roots"), 2);
}

TEST(ImportRoots, NeighboursCaseAndDotDotStayOutside) {
    testfx::Catalog c;
    add_root(c, "/Fotos");
    // The first two continue the folder name instead of starting a new path component, which a
    // bare prefix comparison would accept. The last does begin with "/Fotos/", but its ".." leads
    // out to "/etc/a.jpg".
    for (auto p : {"/Fotos2/a.jpg", "/Fotos-alt/a.jpg", "/fotos/a.jpg", "/Fotos/../etc/a.jpg"}) {
        EXPECT_EQ(error_of(root_for_destination(c.db, p)), "Ziel liegt nicht in einem Source-Root") << p;
        EXPECT_EQ(error_of(root_for_folder(c.db, p)), "Ordner liegt nicht in einem Source-Root") << p;
    }
    // "\" is a name character, never a separator.
    EXPECT_EQ(error_of(root_for_destination(c.db, "\\Fotos\\a.jpg")), "Ziel liegt nicht in einem Source-Root");
    EXPECT_EQ(error_of(root_for_folder(c.db, "\\Fotos\\a\\")), "Ordner liegt nicht in einem Source-Root");
    EXPECT_EQ(error_of(root_for_folder(c.db, "/Fotos\\a")), "Ordner liegt nicht in einem Source-Root");
}

TEST(ImportRoots, FileOutsideEveryRootRegistersItsFolder) {
    testfx::Catalog c;
    EXPECT_EQ(error_of(root_for_folder(c.db, "/x")), "Ordner liegt nicht in einem Source-Root");
    // The file's parent folder becomes the root: "/Export/b.jpg" registers "/Export" under the
    // display name "Export".
    auto id = ensure_root_for_file(c.db, "/Export/b.jpg");
    ASSERT_TRUE(id) << id.error();
    EXPECT_EQ(c.text_of("SELECT display_name FROM roots WHERE id=?1", sql_params(*id)), "Export");
    EXPECT_EQ(c.text_of("SELECT path FROM roots WHERE id=?1", sql_params(*id)), "/Export");
    EXPECT_EQ(ensure_root_for_file(c.db, "/Export/c.jpg"), *id);
    EXPECT_EQ(c.int_of("SELECT COUNT(*) FROM roots"), 1);

    // The parent of "/b.jpg" is "/", which has no last component to use as a name, so the path
    // itself is shown.
    auto top = ensure_root_for_file(c.db, "/b.jpg");
    ASSERT_TRUE(top);
    EXPECT_EQ(c.text_of("SELECT display_name FROM roots WHERE id=?1", sql_params(*top)), "/");
    // The root "/" now holds every file.
    EXPECT_EQ(ensure_root_for_file(c.db, "/anders/d.jpg"), *top);
    // A bare file name has no parent folder to register, and the existing root "/" does not take
    // it in either.
    EXPECT_EQ(error_of(ensure_root_for_file(c.db, "b.jpg")), "Ausgabeordner konnte nicht bestimmt werden");
}

TEST(ImportRoots, FolderInCatalog) {
    testfx::Catalog c;
    // Each row is a different way for a folder to be known. "/F/trash" is known only through a
    // trashed asset.
    add_asset(c, "/F/trash/x.jpg", true);
    add_root(c, "/R");
    // Only "/C/sub" is stored, so "/C" is known purely as its ancestor.
    c.exec("INSERT INTO catalog_folders(path, created_at) VALUES('/C/sub', 0)");
    // "_" matches any single character in an SQL LIKE pattern. Asking for "/L/a_b" must not find
    // this folder.
    add_asset(c, "/L/axb/x.jpg");
    add_asset(c, "/fotos/x.jpg");
    struct Case { std::string folder; bool known; } cases[] = {
        {"/F/trash", true}, {"/R", true}, {"/C", true}, {"/C/sub", true}, {"/never", false},
        {"/L/axb", true}, {"/L/a_b", false}, {"/Fotos", false} /* paths are case-sensitive */,
    };
    for (const auto& k : cases) EXPECT_EQ(folder_in_catalog(c.db, k.folder), k.known) << k.folder;
}
