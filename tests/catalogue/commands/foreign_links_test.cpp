// A picked catalogue made by another user of the machine (a real second uid with its own folder
// in a shared sticky folder), added and opened in place of the active one: rows that reach the
// user's files through a link, through a trash of the other user's or through the user's own
// trash never arrive; the answer says how many and why; trash, restore, turn and a move into
// the root on every row that did arrive leave the user's files where they were, and nothing of
// them reaches the other user's folder. The user's own catalogue whose root is a link still works.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "platform/trash.h"
#include "support/catalogue_world.h"

namespace lumarko {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::read_bytes;

constexpr uid_t kOther = 65534;

constexpr std::string_view kOneThroughLink =
    "1 Eintrag des gewählten Katalogs erreicht seine Datei über eine Verknüpfung und wurde nicht übernommen.";
constexpr std::string_view kOneNotInTrash =
    "1 Eintrag des gewählten Katalogs nennt eine gelöschte Datei, deren Herkunft der Papierkorb dieses Benutzers nicht "
    "bestätigt, und wurde nicht übernommen.";

// What the other user makes in their folder, as that user: folders, and links to a target.
struct Made {
    std::string path, link_to;  // a folder when link_to is empty
};

// Runs in a forked child under the other uid; only system calls between fork and exit.
bool make_as_other_user(const std::vector<Made>& made) {
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        if (::setgid(kOther) != 0 || ::setuid(kOther) != 0) ::_exit(2);
        for (const Made& m : made) {
            const int rc = m.link_to.empty() ? ::mkdir(m.path.c_str(), 0755) : ::symlink(m.link_to.c_str(), m.path.c_str());
            if (rc != 0) ::_exit(3);
        }
        ::_exit(0);
    }
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Every regular file below a folder, links not followed.
std::vector<fs::path> files_below(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec) && !it->is_symlink(ec)) out.push_back(it->path());
    return out;
}

struct ForeignLinks : ::testing::Test {
    std::optional<testing::CatalogueWorld> world;
    testing::TempDir outside;  // the shared sticky folder, not below HOME
    fs::path home, shared, other, steuer, geheim, geheim_in_trash, own_pictures;
    std::string steuer_bytes, geheim_bytes, geheim_note;

    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root for a second uid";
        world.emplace();
        home = world->home.path();
        shared = outside / "geteilt";
        fs::create_directories(shared);
        fs::permissions(outside.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
        other = shared / "fremd";
        // The user's files: a document, a picture trashed with the desktop, and pictures of
        // their own behind a root given as a link.
        fs::create_directories(home / "Dokumente");
        fs::create_directories(home / "Bilder");
        steuer = home / "Dokumente" / "steuer.jpg";
        testing::write_jpeg(testing::noise(32, 24), steuer);
        testing::write_jpeg(testing::noise(32, 24), home / "Bilder" / "geheim.jpg");
        auto trashed = platform::move_to_trash(home / "Bilder" / "geheim.jpg");
        ASSERT_TRUE(trashed) << trashed.error();
        geheim_in_trash = *trashed;
        geheim_note = read_bytes(home / "data/Trash/info/geheim.jpg.trashinfo");
        own_pictures = home / "Eigen";
        fs::create_directories(own_pictures / "Ausflug");
        testing::write_jpeg(testing::noise(32, 24), own_pictures / "a.jpg");
        testing::write_jpeg(testing::noise(32, 24), own_pictures / "Ausflug" / "b.jpg");
        fs::create_symlink(own_pictures, home / "Eigen-Link");
        // The other user's folder: a link to "/" and a trash named for the user, holding one.
        const std::string uid = std::to_string(::getuid());
        ASSERT_TRUE(make_as_other_user({{other.string(), ""},
                                        {(other / "link").string(), "/"},
                                        {(other / (".Trash-" + uid)).string(), ""},
                                        {(other / (".Trash-" + uid) / "files").string(), ""},
                                        {(other / (".Trash-" + uid) / "info").string(), ""},
                                        {(other / (".Trash-" + uid) / "files" / "link").string(), "/"}}));
        testing::write_jpeg(testing::noise(32, 24), other / "urlaub_001.jpg");
        ASSERT_EQ(::chown((other / "urlaub_001.jpg").c_str(), kOther, kOther), 0);
        // The user's own folders: one holds a link to the documents, as an unpacked archive leaves one.
        fs::create_directories(home / "Downloads" / "archiv");
        fs::create_symlink(home / "Dokumente", home / "Downloads" / "archiv" / "docs");
        fs::create_symlink("/", home / "alles");
        steuer_bytes = read_bytes(steuer);
        geheim_bytes = read_bytes(geheim_in_trash);
    }

    // Each add or replace starts from an empty active catalogue.
    void empty_the_catalogue() {
        auto db = world->db();
        ASSERT_TRUE(db.exec("DELETE FROM node_assets; DELETE FROM nodes; DELETE FROM assets; DELETE FROM roots"));
    }

    // The picked catalogue: its roots, and rows with the path of a trashed row's original place.
    struct Picked {
        fs::path path;
        std::optional<fs::path> trashed_from;
    };
    fs::path catalogue(const std::string& name, const std::vector<fs::path>& roots, const std::vector<Picked>& rows) {
        const fs::path picked = outside / (name + ".sqlite3");
        std::error_code ec;
        fs::remove(picked, ec);
        auto db = testing::migrated(picked);
        for (std::size_t i = 0; i < roots.size(); ++i)
            EXPECT_TRUE(db.execute("INSERT INTO roots(id, path, display_name) VALUES(?1, ?2, 'Quelle')",
                                   sql_params(static_cast<std::int64_t>(i + 1), roots[i].string())));
        for (const Picked& r : rows) {
            std::optional<std::string> from;
            if (r.trashed_from) from = r.trashed_from->string();
            // In the root it names; each row shows as a harmless name of the other user's folder.
            std::int64_t root_id = 1;
            for (std::size_t i = 0; i < roots.size(); ++i)
                if (path_is_within((r.trashed_from ? *r.trashed_from : r.path).string(), roots[i].string()))
                    root_id = static_cast<std::int64_t>(i + 1);
            EXPECT_TRUE(db.execute("INSERT INTO assets(asset_uuid, root_id, path, filename, extension, file_size, modified_at, "
                                   "imported_at, trash_original_path) VALUES(?1, ?2, ?3, 'urlaub_000.jpg', 'jpg', 1, 1, 1, ?4)",
                                   sql_params(new_uuid_v4(), root_id, r.path.string(), from)));
        }
        return picked;
    }

    // Trash, restore, turn and a move into its root of every row that arrived; the answers of
    // each step, so the user's own catalogue can show they worked.
    std::vector<std::string> act_on_every_row(const fs::path& root) {
        std::vector<std::string> failures;
        auto ids = world->db().query_rows("SELECT id FROM assets ORDER BY id", {}, [](const Row& r) { return r.integer(0); });
        EXPECT_TRUE(ids);
        if (!ids) return failures;
        for (std::int64_t id : *ids) {
            for (auto [name, args] : {std::pair{"trash_assets", json{{"assetIds", {id}}}},
                                      std::pair{"restore_trashed_assets", json{{"assetIds", {id}}}},
                                      std::pair{"rotate_asset", json{{"id", id}, {"direction", "right"}}},
                                      std::pair{"move_assets_to_folder", json{{"assetIds", {id}}, {"targetFolder", root.string()}}}}) {
                auto a = world->h.call(name, args);
                if (!a.ok) failures.push_back(std::string(name) + ": " + a.text);
            }
        }
        return failures;
    }

    void expect_user_files_untouched(const std::string& what) {
        EXPECT_TRUE(read_bytes(steuer) == steuer_bytes) << what << ": " << steuer;
        EXPECT_TRUE(read_bytes(geheim_in_trash) == geheim_bytes) << what << ": " << geheim_in_trash;
        EXPECT_EQ(read_bytes(home / "data/Trash/info/geheim.jpg.trashinfo"), geheim_note) << what;
        for (const fs::path& f : files_below(shared)) {
            const std::string bytes = read_bytes(f);
            EXPECT_TRUE(bytes != steuer_bytes && bytes != geheim_bytes) << what << ": " << f;
        }
    }
};

TEST_F(ForeignLinks, RowsReachingTheUsersFilesThroughLinksOrTrashesAreLeftOutNamingWhy) {
    const std::string uid = std::to_string(::getuid());
    const std::string home_below_root = home.relative_path().string();  // the home's path from "/"
    struct Case {
        const char* what;
        std::vector<fs::path> roots;
        std::vector<Picked> rows;
        std::string_view notice;
    };
    const Picked holiday{other / "urlaub_001.jpg", std::nullopt};
    const std::vector<Case> cases = {
        {"a link to / in the other user's root",
         {other},
         {holiday, {other / "link" / home_below_root / "Dokumente" / "steuer.jpg", std::nullopt}},
         kOneThroughLink},
        {"a root in HOME that is a link to /",
         {home / "alles", other},
         {{home / "alles" / home_below_root / "Dokumente" / "steuer.jpg", std::nullopt}, holiday},
         kOneThroughLink},
        {"a link to the documents in a real folder of the user",
         {home / "Downloads" / "archiv", other},
         {{home / "Downloads" / "archiv" / "docs" / "steuer.jpg", std::nullopt}, holiday},
         kOneThroughLink},
        {"a trash of the other user's named for the user",
         {other},
         {holiday,
          {other / (".Trash-" + uid) / "files" / "link" / home_below_root / "Dokumente" / "steuer.jpg", other / "steuer.jpg"}},
         kOneNotInTrash},
        {"the user's own trashed file with an original in the other user's root",
         {other},
         {holiday, {geheim_in_trash, other / "geheim.jpg"}},
         kOneNotInTrash},
    };
    for (const Case& c : cases) {
        for (const char* command : {"add_catalog", "replace_catalog"}) {
            const std::string what = std::string(c.what) + " / " + command;
            empty_the_catalogue();
            const fs::path picked = catalogue("fremd", c.roots, c.rows);
            world->h.shell().queue_dialog_answer(std::vector<std::string>{picked.string()});
            auto answer = world->h.call(command);
            ASSERT_TRUE(answer.ok) << what << ": " << answer.text;
            EXPECT_EQ(answer.reply["notice"], c.notice) << what;
            EXPECT_EQ(world->count("SELECT COUNT(*) FROM assets"), 1) << what;
            EXPECT_EQ(world->count("SELECT COUNT(*) FROM assets WHERE path='" + holiday.path.string() + "'"), 1) << what;
            (void)act_on_every_row(other);
            expect_user_files_untouched(what);
        }
    }
}

TEST_F(ForeignLinks, TheUsersOwnCatalogueWithARootGivenAsALinkStillWorks) {
    const fs::path root = home / "Eigen-Link";
    for (const char* command : {"add_catalog", "replace_catalog"}) {
        empty_the_catalogue();
        const fs::path picked = catalogue("eigen", {root}, {{root / "a.jpg", std::nullopt}, {root / "Ausflug" / "b.jpg", std::nullopt}});
        const std::string a_before = read_bytes(own_pictures / "a.jpg");
        world->h.shell().queue_dialog_answer(std::vector<std::string>{picked.string()});
        auto answer = world->h.call(command);
        ASSERT_TRUE(answer.ok) << command << ": " << answer.text;
        EXPECT_TRUE(answer.reply["notice"].is_null()) << command << ": " << answer.reply["notice"];
        EXPECT_EQ(world->count("SELECT COUNT(*) FROM assets"), 2) << command;
        // A move of the picture that already lies in the root may be refused; nothing else is.
        for (const std::string& failure : act_on_every_row(root))
            EXPECT_TRUE(failure.starts_with("move_assets_to_folder")) << command << ": " << failure;
        // Turned in place; the picture of the trip moved up into the root.
        EXPECT_TRUE(read_bytes(own_pictures / "a.jpg") != a_before) << command;
        EXPECT_TRUE(fs::exists(own_pictures / "b.jpg")) << command;
        EXPECT_FALSE(fs::exists(own_pictures / "Ausflug" / "b.jpg")) << command;
        // Put back as it was for the next command.
        testing::write_jpeg(testing::noise(32, 24), own_pictures / "a.jpg");
        fs::rename(own_pictures / "b.jpg", own_pictures / "Ausflug" / "b.jpg");
        expect_user_files_untouched(command);
    }
}

}  // namespace
}  // namespace lumarko
