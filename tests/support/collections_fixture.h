// A migrated catalogue in a temporary folder behind a headless core, with asset and collection
// rows written straight through SQL for the collection tests.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "catalogue/catalogue.h"
#include "support/harness.h"
#include "support/temp_dir.h"

namespace collfx {

namespace fs = std::filesystem;
using nlohmann::json;

// Lets collection tests arrange rows through SQL, run commands on the core and check the tables
// afterwards. SetUp migrates the catalogue, registers the state with the core and opens db, the
// test's own connection to the same file. Tests write rows with add_asset, node and exec, call
// commands through ok or fails, and compare the outcome using count, ints and tree.
struct Collections : ::testing::Test {
    lumarko::testing::TempFolder tmp{"lk-coll"};
    fs::path dir = tmp.path();
    lumarko::testing::Harness h;
    std::shared_ptr<lumarko::AppState> state = std::make_shared<lumarko::AppState>();
    lumarko::CatalogConnection db;

    void SetUp() override {
        state->data_dir = dir / "data";
        state->catalog_path = state->data_dir / "catalog.sqlite3";
        state->catalog_caches_dir = state->data_dir / "catalog-caches";
        // SQLite creates a missing database file but not a missing folder, so the folder comes
        // first.
        fs::create_directories(state->data_dir);
        // Migration has to precede the other steps, as the tests' SQL relies on its tables. A
        // failed ASSERT here also keeps the test body from running.
        ASSERT_TRUE(lumarko::open_and_migrate_catalog(state->catalog_path));
        ASSERT_TRUE(h.app().register_state(state));
        db = std::move(*lumarko::open_catalog_connection(state->catalog_path));
    }
    // Replaces the connection while the harness and the temporary folder still exist.
    void TearDown() override { db = lumarko::CatalogConnection{}; }

    lumarko::testing::Answer call(const std::string& name, json args = json::object()) {
        return h.call(name, std::move(args));
    }
    // The reply of a call that must succeed.
    json ok(const std::string& name, json args = json::object()) {
        // args is copied rather than moved because the failure message below prints it again.
        auto a = call(name, args);
        EXPECT_TRUE(a.ok) << name << " " << args.dump() << ": " << a.text;
        return a.reply;
    }
    // The error text of a call that must fail.
    std::string fails(const std::string& name, json args) {
        auto a = call(name, args);
        EXPECT_FALSE(a.ok) << name << " " << args.dump() << " answered " << a.text;
        // A string reply is returned without its JSON quotes, so tests can compare the plain
        // message.
        return a.reply.is_string() ? a.reply.get<std::string>() : a.text;
    }

    std::int64_t add_asset(const std::string& path, bool trashed = false) {
        // Only the row is made, no file. A trashed asset is one with trash_original_path set, here
        // to its own path; otherwise the column stays NULL.
        auto r = db.execute(
            "INSERT INTO assets(path, filename, extension, file_size, modified_at, imported_at, trash_original_path) "
            "VALUES(?1, ?2, 'jpg', 1, 0, 0, ?3)",
            lumarko::sql_params(path, fs::path(path).filename().string(),
                                trashed ? std::optional<std::string>(path) : std::nullopt));
        EXPECT_TRUE(r) << (r ? "" : r.error().message);
        // SQLite keeps this id per connection, so inserts made through other connections don't
        // change it.
        return db.last_insert_rowid();
    }
    std::int64_t node(const std::string& name, std::optional<std::int64_t> parent = std::nullopt, std::int64_t position = 0) {
        // No parent is stored as NULL, which makes a top-level collection. Siblings all get
        // position 0 unless the test passes one.
        auto r = db.execute("INSERT INTO nodes(parent_id, name, position, created_at) VALUES(?1, ?2, ?3, 0)",
                            lumarko::sql_params(parent, name, position));
        EXPECT_TRUE(r) << (r ? "" : r.error().message);
        return db.last_insert_rowid();
    }
    void exec(const std::string& sql, const lumarko::SqlParams& params = {}) {
        auto r = db.execute(sql, params);
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_TRUE(r) << sql << ": " << (r ? "" : r.error().message);
    }
    std::int64_t count(const std::string& sql, const lumarko::SqlParams& params = {}) {
        auto v = db.query_int(sql, params);
        // A failed query gives -999, which no row count can equal, so the caller's comparison
        // fails.
        return v ? *v : -999;
    }
    std::vector<std::int64_t> ints(const std::string& sql, const lumarko::SqlParams& params = {}) {
        auto rows = db.query_rows(sql, params, [](const lumarko::Row& r) { return r.integer(0); });
        EXPECT_TRUE(rows) << sql;
        return rows ? *rows : std::vector<std::int64_t>{};
    }
    // "id:parent:position" of every collection, by id.
    std::vector<std::string> tree() {
        // A top-level collection shows parent 0: id 3 at position 2 without a parent reads
        // "3:0:2".
        auto rows = db.query_rows("SELECT id, COALESCE(parent_id, 0), position FROM nodes ORDER BY id", {},
                                  [](const lumarko::Row& r) -> lumarko::SqlResult<std::string> {
                                      // LK_TRY returns early with the error, which is why the
                                      // lambda names its SqlResult return type.
                                      return std::to_string(LK_TRY(r.integer(0))) + ":" +
                                             std::to_string(LK_TRY(r.integer(1))) + ":" +
                                             std::to_string(LK_TRY(r.integer(2)));
                                  });
        return rows ? *rows : std::vector<std::string>{"<error>"};
    }
};

}  // namespace collfx
