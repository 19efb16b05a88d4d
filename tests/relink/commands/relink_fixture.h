// A data folder with a migrated catalogue behind a headless core, files written with the sizes
// the catalogue records, and readers of the events the searches send.
#pragma once

#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "catalogue/catalogue.h"
#include "import/import.h"
#include "support/import_fixtures.h"
#include "relink/relink.h"
#include "support/harness.h"

namespace relinkfx {

namespace fs = std::filesystem;
using nlohmann::json;

inline void write_file(const std::string& path, std::size_t size) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
}

struct Relink : ::testing::Test {
    testfx::TempDir dir;
    lumarko::testing::Harness h;
    std::shared_ptr<lumarko::AppState> state = std::make_shared<lumarko::AppState>();
    lumarko::CatalogConnection db;
    std::string R = (dir.path() / "R").string();
    std::string S = (dir.path() / "S").string();

    void SetUp() override {
        state->data_dir = dir.path() / "data";
        state->catalog_path = state->data_dir / "catalog.sqlite3";
        state->catalog_caches_dir = state->data_dir / "catalog-caches";
        fs::create_directories(state->data_dir);
        fs::create_directories(R);
        fs::create_directories(S);
        ASSERT_TRUE(lumarko::open_and_migrate_catalog(state->catalog_path));
        ASSERT_TRUE(h.app().register_state(state));
        db = std::move(*lumarko::open_catalog_connection(state->catalog_path));
    }

    lumarko::testing::Answer call(const std::string& name, json args = json::object()) {
        return h.call(name, std::move(args));
    }

    // Keeps calling the cancel command until the started call has answered, so that a cancel
    // lands after the search has cleared its flag.
    lumarko::testing::Answer call_cancelled(const std::string& name, const json& args, const std::string& cancel) {
        auto running = std::async(std::launch::async, [&] { return call(name, args); });
        while (running.wait_for(std::chrono::microseconds(200)) != std::future_status::ready) (void)call(cancel);
        return running.get();
    }

    std::int64_t add_root(const std::string& path) {
        auto r = db.execute("INSERT INTO roots(path, display_name) VALUES(?1, ?2)",
                            lumarko::sql_params(path, lumarko::root_display_name(path)));
        EXPECT_TRUE(r) << (r ? "" : r.error().message);
        return db.last_insert_rowid();
    }
    // A catalogue row of `size` bytes; the file is written too unless `on_disk` is false.
    std::int64_t add_asset(const std::string& path, std::int64_t size = 3, bool on_disk = true,
                           std::optional<std::int64_t> root = std::nullopt) {
        if (on_disk) write_file(path, static_cast<std::size_t>(size));
        auto r = db.execute("INSERT INTO assets(asset_uuid, root_id, path, filename, extension, file_size, modified_at, "
                            "imported_at) VALUES(?1, ?2, ?3, ?4, 'jpg', ?5, 0, 0)",
                            lumarko::sql_params(lumarko::new_uuid_v4(), root, path, fs::path(path).filename().string(), size));
        EXPECT_TRUE(r) << (r ? "" : r.error().message);
        return db.last_insert_rowid();
    }
    void exec(const std::string& sql, const lumarko::SqlParams& params = {}) {
        auto r = db.execute(sql, params);
        ASSERT_TRUE(r) << sql << ": " << (r ? "" : r.error().message);
    }
    std::int64_t count(const std::string& sql, const lumarko::SqlParams& params = {}) {
        auto v = db.query_int(sql, params);
        return v ? *v : -999;
    }
    std::vector<std::string> texts(const std::string& sql, const lumarko::SqlParams& params = {}) {
        auto rows = db.query_rows(sql, params, [](const lumarko::Row& r) { return r.text(0); });
        return rows ? *rows : std::vector<std::string>{"<error>"};
    }
    // Every row of the tables a relink may write, to show that a refusal wrote nothing.
    std::vector<std::string> catalogue_dump() {
        std::vector<std::string> out;
        for (const char* sql : {"SELECT id||' '||path||' '||ifnull(root_id,'-') FROM assets ORDER BY id",
                                "SELECT id||' '||path||' '||display_name FROM roots ORDER BY id",
                                "SELECT path FROM catalog_folders ORDER BY path"})
            for (auto& row : texts(sql)) out.push_back(std::move(row));
        return out;
    }
    std::vector<json> events(const std::string& name) {
        std::vector<json> out;
        for (const auto& line : h.lines()) {
            auto j = json::parse(line);
            if (j.value("event", "") == name) out.push_back(j["payload"]);
        }
        return out;
    }
};

}  // namespace relinkfx
