// catalog_info: the active catalogue's name, path and the path it was last saved under.
#include <gtest/gtest.h>

#include "support/catalogue_fixture.h"
#include "app/app_state.h"
#include "catalogue/internal.h"
#include "support/harness.h"

namespace lumarko {
namespace {

using nlohmann::json;
using testing::Harness;
using testing::TempDir;

// Registers a state that holds only the catalogue's path. Nothing is opened or created here, so a
// test can also pass a path that does not exist.
struct CatalogHarness : Harness {
    explicit CatalogHarness(std::filesystem::path catalog) : state(std::make_shared<AppState>()) {
        state->catalog_path = std::move(catalog);
        app().register_state(state);
    }
    std::shared_ptr<AppState> state;
};

TEST(CatalogInfo, NameAndPathOfAFreshCatalogueAndAfterSaving) {
    TempDir dir;
    auto path = dir / "catalog.sqlite3";
    ASSERT_TRUE(open_and_migrate_catalog(path));
    CatalogHarness h(path);
    auto fresh = h.call("catalog_info");
    ASSERT_TRUE(fresh.ok) << fresh.text;
    // The whole answer is compared, so the order of the keys counts too, as does null for a path
    // not yet saved.
    EXPECT_EQ(fresh.text, R"({"name":"Hauptkatalog","path":")" + path.string() + R"(","saved_path":null})");

    {
        // The block ends this connection before the command runs. The second call goes through the
        // same harness, so it must read the values anew.
        auto db = open_catalog_connection(path);
        ASSERT_TRUE(db);
        ASSERT_TRUE(set_catalog_meta(*db, "name", "Reisen 2024"));
        ASSERT_TRUE(set_catalog_meta(*db, "saved_path", "/home/u/Reisen.sqlite3"));
    }
    auto saved = h.call("catalog_info");
    ASSERT_TRUE(saved.ok);
    EXPECT_EQ(saved.text, R"({"name":"Reisen 2024","path":")" + path.string() + R"(","saved_path":"/home/u/Reisen.sqlite3"})");
}

TEST(CatalogInfo, UnopenableCatalogueAnswersTheConnectionError) {
    TempDir dir;
    CatalogHarness h(dir / "fehlt" / "catalog.sqlite3");
    auto a = h.call("catalog_info");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.reply, open_catalog_connection(dir / "fehlt" / "catalog.sqlite3").error());
    // Neither the command nor the direct open above may create the missing folder.
    EXPECT_FALSE(std::filesystem::exists(dir / "fehlt"));
}

}  // namespace
}  // namespace lumarko
