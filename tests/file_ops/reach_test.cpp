// Every file operation on an asset reaches its file from the root through real folders only: a
// row through a link below its root, or below a root that is a link to "/", is refused with a
// text naming the file and nothing on disk changes; a root that is itself a link still works.
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include <gtest/gtest.h>

#include "affinity/affinity.h"
#include "ai/internal.h"
#include "audio_export/audio_export.h"
#include "file_ops/file_ops.h"
#include "image_edit/image_edit.h"
#include "import/import.h"
#include "support/catalogue_fixture.h"
#include "support/pictures.h"

namespace lumarko {
namespace {

namespace fs = std::filesystem;
using testing::exec_ok;

// Runs the file operations against rows planted straight into a temporary catalogue, first with
// paths that cross a link and then with a root that is a link itself. In the first test each case
// records the bytes below home and the asset rows, lets the operations be refused one after
// another, and compares both records at the end. An expected message is one of these two prefixes
// followed by the path the operation was asked to touch. The second test carries two pictures
// through the same operations and checks the results under the real folder, while the rows keep
// the spelling with the link.
constexpr std::string_view kThroughLink = "Der Pfad führt über eine symbolische Verknüpfung und wird nicht angefasst: ";
// Expected when the root itself leads to "/", whereas the text above belongs to a link somewhere
// below the root.
constexpr std::string_view kSystemRoot = "Der Quellordner führt auf einen Systemordner, der Pfad wird nicht angefasst: ";

// Each file below the folder by its size and a hash of its bytes.
std::map<std::string, std::string> contents_of(const fs::path& folder) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    // The iterator does not follow links to folders unless told to, so the links to "/" planted by
    // the tests are not walked. An error ends the loop quietly, and a missing folder gives an
    // empty map.
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (!it->is_symlink() && it->is_regular_file()) {
            const std::string bytes = testing::read_bytes(it->path());
            // Keyed by path, so a renamed file shows up as well as a changed one. The hash only
            // has to agree within one process, as both records are taken in the same run.
            out[it->path().string()] = std::to_string(bytes.size()) + ":" + std::to_string(std::hash<std::string>{}(bytes));
        }
    return out;
}

// Gives each test a home of its own with a Documents folder and a migrated catalogue, and helpers
// that enter roots and assets without going through an import.
struct ReachBelowRoot : ::testing::Test {
    testing::TempFolder tmp{"lk-reach"};
    fs::path home = tmp / "home";
    fs::path documents = home / "Documents";
    fs::path trash = home / ".local/share/Trash";
    // Catalogue and caches lie beside home and not in it, so writes to them do not disturb the
    // comparison of the files below home.
    CatalogPaths paths{tmp / "catalog.sqlite3", tmp / "caches", {}};
    // Held as an optional because the catalogue can only be opened in SetUp, once its folder is
    // there.
    std::optional<CatalogConnection> db;
    std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";

    void SetUp() override {
        fs::create_directories(documents);
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
        db.emplace(testing::migrated(paths.catalog_file));
        // The file that the refused paths lead to; its bytes must be the same after each case.
        testing::write_jpeg(testing::noise(64, 48), documents / "steuer.jpg");
    }
    void TearDown() override {
        setenv("HOME", old_home.c_str(), 1);
        unsetenv("XDG_DATA_HOME");
    }

    // Stores the path as given, without resolving links, which is what lets a test enter a root
    // that is a link. The new row has the highest id, so max(id) finds it.
    std::int64_t root(const fs::path& path) {
        exec_ok(*db, "INSERT INTO roots(path, display_name) VALUES ('" + path.string() + "', 'r')");
        return testing::int_of(*db, "SELECT max(id) FROM roots");
    }
    // Nothing is checked on disk, so a row may name a path through a link or a file that does not
    // exist. Extension, size and times are fixed fillers, whatever the file is.
    std::int64_t asset(std::int64_t root_id, const fs::path& path) {
        exec_ok(*db, "INSERT INTO assets(root_id, path, filename, extension, file_size, modified_at, imported_at) VALUES (" +
                         std::to_string(root_id) + ", '" + path.string() + "', '" + path.filename().string() +
                         "', 'jpg', 1, 1, 1)");
        return testing::int_of(*db, "SELECT max(id) FROM assets");
    }
    // Reads through a separate sqlite3 process, which sees only what has been committed, and not
    // through the connection the operations use.
    std::string rows() { return testing::run_shell("sqlite3 '" + paths.catalog_file.string() + "' 'SELECT id, path, trash_original_path FROM assets ORDER BY id'"); }
};

// The folder a row names through a link, and the root that holds it.
struct LinkedFolder {
    const char* name;
    // Entered in the roots table as it stands, link or not.
    fs::path root;
    fs::path folder;  // reaches `documents` through the link
    // The prefix this case expects; what follows it differs from one operation to the next.
    std::string_view refusal;
};

TEST_F(ReachBelowRoot, EveryOperationRefusesARowThroughALinkAndChangesNothing) {
    const fs::path other = tmp / "other";  // another user's folder kept as a root, holding link -> /
    fs::create_directories(other);
    fs::create_directory_symlink("/", other / "link");
    fs::create_directory_symlink("/", home / "wurzel");  // a root that is itself a link to "/"
    const fs::path unpacked = home / "Bilder";           // a real folder of the user holding a link
    fs::create_directories(unpacked / "entpackt");
    fs::create_directory_symlink(documents, unpacked / "entpackt" / "docs");
    // relative_path strips the leading slash so that the path can hang below a link to "/". With
    // documents at /tmp/x/home/Documents, the first case gives other/link/tmp/x/home/Documents,
    // which is the same folder again.
    const std::vector<LinkedFolder> cases = {
        {"link to / in a kept root", other, other / "link" / documents.relative_path(), kThroughLink},
        {"root that is a link to /", home / "wurzel", home / "wurzel" / documents.relative_path(), kSystemRoot},
        {"link to Documents in a real folder", unpacked, unpacked / "entpackt" / "docs", kThroughLink},
    };
    // A card in a root of its own, to be moved into the linked folder.
    const fs::path cards = home / "Karten";
    fs::create_directories(cards);
    testing::write_bytes(cards / "karte.jpg", "karte");
    const std::int64_t cards_root = root(cards);
    // The card is entered once and used by every case, which works only because each move is
    // refused and leaves it in place.
    const std::int64_t card = asset(cards_root, cards / "karte.jpg");
    // A file already in the trash whose original place lies through the link.
    fs::create_directories(trash / "files");
    fs::create_directories(trash / "info");
    testing::write_bytes(trash / "files" / "neu.jpg", "neu");
    // Lies outside home, so the record of home does not cover it and its bytes are checked
    // separately below.
    testing::write_bytes(tmp / "aussen.jpg", "aussen");  // a file from outside, dropped into the folder

    for (const LinkedFolder& c : cases) {
        SCOPED_TRACE(c.name);
        const std::int64_t root_id = root(c.root);
        const fs::path through = c.folder / "steuer.jpg";
        const std::int64_t id = asset(root_id, through);
        const std::int64_t trashed = asset(root_id, trash / "files" / "neu.jpg");
        // The file itself lies in a real trash folder; only the place it would return to runs
        // through the link.
        exec_ok(*db, "UPDATE assets SET trash_original_path='" + (c.folder / "neu.jpg").string() + "' WHERE id=" +
                         std::to_string(trashed));
        // Both records are taken after the rows of this case are entered and before the first
        // operation, so any difference later comes from an operation.
        const auto before = contents_of(home);
        const std::string rows_before = rows();
        const std::string refused = std::string(c.refusal) + through.string();

        auto trashed_now = trash_assets(*db, paths, {id});
        // On success a plain word is compared in place of the error, so an operation that wrongly
        // goes through shows up as a readable mismatch and error() is not read from a success.
        EXPECT_EQ(trashed_now ? "trashed" : trashed_now.error(), refused);
        auto restored = restore_trashed_assets(*db, {trashed});
        // The text names the original place and not the file in the trash, since that is the path
        // that cannot be reached.
        EXPECT_EQ(restored ? "restored" : restored.error(), std::string(c.refusal) + (c.folder / "neu.jpg").string());
        auto turned = run_rotate_asset(paths, id, "right");
        EXPECT_EQ(turned ? "turned" : turned.error(), refused);
        auto renamed = rename_asset_file(paths.catalog_file, id, "umbenannt.jpg");
        EXPECT_EQ(renamed ? "renamed" : renamed.error(), refused);
        // Here the source lies behind the link and the target is a plain folder; the next move
        // turns this round.
        auto moved_out = move_assets_to_folder(paths.catalog_file, {id}, cards.string());
        EXPECT_EQ(moved_out ? "moved" : moved_out.error(), refused);
        auto moved_in = move_assets_to_folder(paths.catalog_file, {card}, c.folder.string());
        // For a move into the folder the text names the file that would have been created there,
        // karte.jpg.
        EXPECT_EQ(moved_in ? "moved" : moved_in.error(), std::string(c.refusal) + (c.folder / "karte.jpg").string());
        auto dropped = move_external_files_to_folder(paths.catalog_file, paths, {(tmp / "aussen.jpg").string()}, c.folder.string());
        // A drop from outside is refused for the target folder, so the text ends with the folder
        // and no file name.
        EXPECT_EQ(dropped ? "dropped" : dropped.error(), std::string(c.refusal) + c.folder.string());
        // Even listing programs, which moves no file, has to refuse such a row.
        auto apps = open_with_apps(paths.catalog_file, {id});
        EXPECT_EQ(apps ? "listed" : apps.error(), refused);
        {
            // The refusal is known as soon as the object exists, yet create_temp and place are
            // still tried, because a caller that skips the question must not get a file either.
            // The block ends the object's life before the disk is compared.
            OutputFile out(paths.catalog_file, id, c.folder, ".lumarko-*.part");
            EXPECT_EQ(out.refusal().value_or("taken"), std::string(c.refusal) + c.folder.string());
            EXPECT_FALSE(out.create_temp(output_temp_name(), 0644));
            auto placed = out.place(c.folder / "steuer_crop_1.jpg");
            EXPECT_EQ(placed ? "placed" : placed.error(), std::string(c.refusal) + c.folder.string());
        }
        // No lied.mp3 exists on disk, so the expected text shows that the link is reported and not
        // the missing file.
        const std::int64_t song = asset(root_id, c.folder / "lied.mp3");
        auto cut = run_trim_audio_job(paths, song, 0, 1);
        EXPECT_EQ(cut ? "cut" : cut.error(), std::string(c.refusal) + (c.folder / "lied.mp3").string());
        // This row was entered after rows_before was taken, so it has to go before the rows are
        // compared.
        exec_ok(*db, "DELETE FROM assets WHERE id=" + std::to_string(song));
        // Choosing the name succeeds even through the link; the refusal comes only when the chosen
        // path is to be reached for writing.
        auto reserved = next_tagged_output_path(through, "ki");
        ASSERT_TRUE(reserved) << reserved.error();
        auto written = reach_reserved_output(paths.catalog_file, *reserved);
        EXPECT_EQ(written ? "reached" : written.error(), std::string(c.refusal) + reserved->string());

        EXPECT_EQ(testing::read_bytes(tmp / "aussen.jpg"), "aussen");
        // Compared once for all operations of the case, so a failure tells which case it was but
        // not which operation.
        EXPECT_EQ(contents_of(home), before);
        EXPECT_EQ(rows(), rows_before);
        // The refusals must come before anything is noted in the journal.
        EXPECT_EQ(testing::int_of(*db, "SELECT COUNT(*) FROM file_journal"), 0);
        // The next case enters the same trash path again and should start with only the card in
        // the table.
        exec_ok(*db, "DELETE FROM assets WHERE id IN (" + std::to_string(id) + ", " + std::to_string(trashed) + ")");
    }
}

TEST_F(ReachBelowRoot, ARootGivenAsALinkWorksForEveryOperation) {
    const fs::path photos = home / "Fotos";
    fs::create_directories(photos / "sub");
    const fs::path linked = home / "fotos-link";
    fs::create_directory_symlink(photos, linked);
    // The root is stored under the link's name, and the assets below it are spelled the same way.
    const std::int64_t root_id = root(linked);
    testing::write_jpeg(testing::noise(64, 48), photos / "a.jpg");
    testing::write_jpeg(testing::noise(64, 48), photos / "b.jpg");
    // Kept so that each later step can be checked by content and not just by a file being there.
    const std::string a_bytes = testing::read_bytes(photos / "a.jpg");
    const std::string b_bytes = testing::read_bytes(photos / "b.jpg");
    const std::int64_t a = asset(root_id, linked / "a.jpg");
    const std::int64_t b = asset(root_id, linked / "b.jpg");

    auto trashed = trash_assets(*db, paths, {a});
    ASSERT_TRUE(trashed) << trashed.error();
    EXPECT_FALSE(fs::exists(photos / "a.jpg"));
    EXPECT_EQ(testing::read_bytes(trash / "files" / "a.jpg"), a_bytes);
    auto restored = restore_trashed_assets(*db, {a});
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(testing::read_bytes(photos / "a.jpg"), a_bytes);

    auto turned = run_rotate_asset(paths, b, "right");
    ASSERT_TRUE(turned) << turned.error();
    EXPECT_NE(testing::read_bytes(photos / "b.jpg"), b_bytes);
    // A quarter turn swaps the sides: 64 by 48 becomes 48 by 64, so the width is now 48.
    EXPECT_EQ(testing::load(photos / "b.jpg").width(), 48);

    auto renamed = rename_asset_file(paths.catalog_file, a, "c.jpg");
    ASSERT_TRUE(renamed) << renamed.error();
    // Builds on the rename before it: the asset a is now c.jpg and is expected as sub/c.jpg, still
    // with the bytes of a.jpg.
    auto moved = move_assets_to_folder(paths.catalog_file, {a}, (linked / "sub").string());
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(testing::read_bytes(photos / "sub" / "c.jpg"), a_bytes);
    // The row keeps the path through the link and is not rewritten to the real folder, so it still
    // lies below the root as stored.
    EXPECT_EQ(testing::text_of(*db, "SELECT path FROM assets WHERE id=" + std::to_string(a)), (linked / "sub" / "c.jpg").string());

    testing::write_jpeg(testing::noise(64, 48), tmp / "aussen.jpg");
    auto dropped = move_external_files_to_folder(paths.catalog_file, paths, {(tmp / "aussen.jpg").string()}, linked.string());
    ASSERT_TRUE(dropped) << dropped.error();
    EXPECT_TRUE(fs::is_regular_file(photos / "aussen.jpg"));

    auto apps = open_with_apps(paths.catalog_file, {a, b});
    EXPECT_TRUE(apps) << apps.error();
    OutputFile out(paths.catalog_file, b, linked, ".lumarko-*.part");
    EXPECT_FALSE(out.refusal());
    // The order is to create the temporary file, fill it through temp(), and then give it its
    // final name with place.
    ASSERT_TRUE(out.create_temp(output_temp_name(), 0644));
    testing::write_bytes(out.temp(), "derived");
    auto placed = out.place(linked / "b_crop_1.jpg");
    // Two answers are checked here: an error, and a false value for a name that is already taken.
    ASSERT_TRUE(placed && *placed) << (placed ? "taken" : placed.error());
    out.keep();
    EXPECT_EQ(testing::read_bytes(photos / "b_crop_1.jpg"), "derived");

    // The tag goes between name and extension, so b.jpg with "ki" becomes b.ki.jpg.
    auto reserved = next_tagged_output_path(linked / "b.jpg", "ki");
    ASSERT_TRUE(reserved) << reserved.error();
    auto reached = reach_reserved_output(paths.catalog_file, *reserved);
    ASSERT_TRUE(reached) << reached.error();
    // Writes to the path that the reach handed out and not to the reserved one; the check below
    // then looks in the real folder.
    ASSERT_TRUE(write_reserved_file(reached->through(), "retouched"));
    EXPECT_EQ(testing::read_bytes(photos / "b.ki.jpg"), "retouched");
}

}  // namespace
}  // namespace lumarko
