// A data folder with a migrated catalogue behind a headless core, and direct row helpers for
// the folder-management tests.
#pragma once

#include <fstream>

#include <gtest/gtest.h>

#include "catalogue/catalogue.h"
#include "import/import.h"
#include "support/import_fixtures.h"
#include "app/app_state.h"
#include "support/harness.h"

namespace folderfx {

namespace fs = std::filesystem;
using nlohmann::json;

// Each test gets a fresh data folder with a migrated catalogue and a harness that runs commands
// against it. Commands go through the harness and the shared state, while the helpers write and
// read rows over a connection of their own to the same file, so tests can prepare and inspect what
// the commands see. SetUp creates the folders first, then migrates the catalogue, registers the
// state and opens the connection last, when the tables exist. T is the place for source folders,
// beside the data folder and not inside it.
struct Folders : ::testing::Test {
    testfx::TempDir dir;
    lumarko::testing::Harness h;
    std::shared_ptr<lumarko::AppState> state = std::make_shared<lumarko::AppState>();
    lumarko::CatalogConnection db;
    std::string T = (dir.path() / "t").string();

    void SetUp() override {
        state->data_dir = dir.path() / "data";
        state->catalog_path = state->data_dir / "catalog.sqlite3";
        state->catalog_caches_dir = state->data_dir / "catalog-caches";
        fs::create_directories(state->data_dir);
        fs::create_directories(T);
        ASSERT_TRUE(lumarko::open_and_migrate_catalog(state->catalog_path));
        ASSERT_TRUE(h.app().register_state(state));
        db = std::move(*lumarko::open_catalog_connection(state->catalog_path));
    }

    lumarko::testing::Answer call(const std::string& name, json args) { return h.call(name, std::move(args)); }

    // Writes the row only. A test that needs the folder on disk creates it or adds an asset below
    // it.
    std::int64_t add_root(const std::string& path) {
        auto r = db.execute("INSERT INTO roots(path, display_name) VALUES(?1, ?2)",
                            lumarko::sql_params(path, lumarko::root_display_name(path)));
        EXPECT_TRUE(r) << (r ? "" : r.error().message);
        return db.last_insert_rowid();
    }
    // A catalogue row; the file is written too unless `on_disk` is false.
    std::int64_t add_asset(const std::string& path, std::optional<std::int64_t> root = std::nullopt,
                           bool on_disk = true, std::optional<std::string> trash_original = std::nullopt) {
        // With on_disk false not even the parent folder is made, which leaves a stale row whose
        // path is still free on disk.
        if (on_disk) {
            fs::create_directories(fs::path(path).parent_path());
            std::ofstream(path) << "x";
        }
        auto name = fs::path(path).filename().string();
        auto r = db.execute(
            "INSERT INTO assets(asset_uuid, root_id, path, filename, extension, file_size, modified_at, imported_at, "
            "trash_original_path) VALUES(?1, ?2, ?3, ?4, 'jpg', 1, 0, 0, ?5)",
            lumarko::sql_params(lumarko::new_uuid_v4(), root, path, name, trash_original));
        EXPECT_TRUE(r) << (r ? "" : r.error().message);
        // The id belongs to this connection's latest insert, so no other insert may come in
        // between.
        return db.last_insert_rowid();
    }
    void exec(const std::string& sql, const lumarko::SqlParams& params = {}) {
        auto r = db.execute(sql, params);
        // ASSERT leaves only this helper, not the test that called it; the test is marked failed
        // but runs on.
        ASSERT_TRUE(r) << sql << ": " << (r ? "" : r.error().message);
    }
    std::int64_t count(const std::string& sql, const lumarko::SqlParams& params = {}) {
        auto v = db.query_int(sql, params);
        // No count can be negative, so a failed query cannot pass for a result.
        return v ? *v : -999;
    }
    std::string text(const std::string& sql, const lumarko::SqlParams& params = {}) {
        auto v = db.query_opt_text(sql, params);
        // An error and a NULL both come back in angle brackets, so neither is mistaken for a
        // stored path.
        if (!v) return "<" + v.error().message + ">";
        return v->value_or("<null>");
    }
    std::vector<std::string> texts(const std::string& sql) {
        auto rows = db.query_rows(sql, {}, [](const lumarko::Row& r) { return r.text(0); });
        return rows ? *rows : std::vector<std::string>{"<error>"};
    }
};

}  // namespace folderfx
