// A migrated catalogue, a player folder and a fake sync service whose replies are scripted per
// action; the settings point the companion client at it.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/json/json.h"
#include "base/text.h"
#include "catalogue/catalogue.h"
#include "fakes/fake_service.h"
#include "sonolink/sonolink.h"
#include "support/temp_dir.h"

namespace sonofx {

namespace fs = std::filesystem;
using nlohmann::json;
using lumarko::fakes::FakeReply;
using lumarko::fakes::FakeRequest;

// Sets up one complete world per test: a temporary folder, a migrated catalogue, and a fake
// service that answers each request by its "action" member. Tests script answers with reply() or
// document(), add rows through the open connection, and call the client with the shared places.
// They then read back the requests the service logged, or the rows. The base SetUp has to run
// first, since it creates the folders, the settings and the tables that the helpers write to.
inline FakeReply json_reply(const json& body, int status = 200) {
    FakeReply r;
    r.status = status;
    r.body = body.dump();
    return r;
}

struct Sonolink : ::testing::Test {
    // Declared first because the paths below are built from it. Members are destroyed in reverse,
    // so the folder also outlives the service and the database connection.
    lumarko::testing::TempFolder tmp{"lk-sonolink"};
    fs::path data_dir = tmp / "data";
    fs::path player = tmp / "player";
    // The client gets its paths from here, so tests change its state by writing to these same
    // files.
    lumarko::SonolinkPlaces places{data_dir, data_dir / "sonolink-sync.json", data_dir / "catalog.sqlite3"};
    // Guards the replies, which the route handler reads while tests may replace them.
    std::mutex replies_mutex;
    std::map<std::string, FakeReply> replies;  // by action
    lumarko::fakes::FakeService service;       // stops before the replies go
    lumarko::CatalogConnection db;

    void SetUp() override {
        ::unsetenv("LUMARKO_SONOLINK_URL");
        ::unsetenv("LUMARKO_PLAYER_FOLDER");
        // Has to come before settings(): an output stream creates a file but not the folder above
        // it.
        fs::create_directories(data_dir);
        fs::create_directories(player / "audio");
        settings({{"sonolink_url", service.base_url()}, {"player_folder", player.string()}});
        service.route("/music/sync.php", [this](const FakeRequest& r) {
            // Parsing without exceptions turns a malformed body into a value that is no object. It
            // then counts as the empty action and gets the error reply below.
            auto body = json::parse(r.body, nullptr, false);
            std::string action = body.is_object() ? body.value("action", "") : "";
            std::lock_guard g(replies_mutex);
            auto it = replies.find(action);
            // An unscripted action gets a refusal that names it, so a missing reply() shows in the
            // test's failure text.
            return it != replies.end() ? it->second : json_reply({{"ok", false}, {"error", "unerwartet: " + action}});
        });
        // The migration creates the tables, so it has to finish before the connection used by the
        // helpers is opened.
        ASSERT_TRUE(lumarko::open_and_migrate_catalog(places.catalog));
        db = std::move(*lumarko::open_catalog_connection(places.catalog));
    }

    void settings(const json& members) {
        // Replaces the whole file, so members not passed are gone. The temporary stream closes at
        // the end of the statement, and the text is written before the next call reads it.
        std::ofstream(data_dir / "service-settings.json") << members.dump();
    }
    void reply(const std::string& action, FakeReply r) {
        std::lock_guard g(replies_mutex);
        // The reply stays in force for every later request with this action until another one
        // replaces it.
        replies[action] = std::move(r);
    }
    // A pull reply with the document and revision.
    void document(const json& data, const json& revision = 7) {
        // The revision is passed on as JSON unchanged; the default 7 is what the publish tests
        // expect back as baseRevision.
        reply("pull", json_reply({{"ok", true}, {"state", {{"revision", revision}, {"data", data}}}}));
    }
    // A sync file that holds a token written in clear (the form read without a keyring).
    void paired(const std::string& token = "geraet-1") {
        std::ofstream(places.sync_file) << json{{"token", token}}.dump();
    }
    std::string file_text(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::vector<std::string> actions() {
        std::vector<std::string> out;
        for (const auto& r : service.requests()) {
            auto body = json::parse(r.body, nullptr, false);
            // Requests without a readable action are kept as "?", so the list has one entry per
            // request and also proves how many were sent.
            out.push_back(body.is_object() ? body.value("action", "?") : "?");
        }
        return out;
    }

    std::int64_t add_asset(const std::string& relative, std::string extension = "mp3") {
        return add_asset_at(player / relative, std::move(extension));
    }
    // Inserts a row only and creates no file. Size 100 and time 5 are fixed, and cached analyses
    // have to carry the same two values to be used for the asset.
    std::int64_t add_asset_at(const fs::path& file, std::string extension = "mp3") {
        const std::string path = file.string();
        auto r = db.execute(
            "INSERT INTO assets(path, filename, extension, file_size, modified_at, imported_at) "
            "VALUES(?1, ?2, ?3, 100, 5, 0)",
            lumarko::sql_params(path, fs::path(path).filename().string(), extension));
        EXPECT_TRUE(r) << (r ? "" : r.error().message);
        return db.last_insert_rowid();
    }
    // Without a parent the column is NULL, which makes a top-level collection.
    std::int64_t node(const std::string& name, std::optional<std::int64_t> parent = std::nullopt, std::int64_t position = 0) {
        auto r = db.execute("INSERT INTO nodes(parent_id, name, position, created_at) VALUES(?1, ?2, ?3, 0)",
                            lumarko::sql_params(parent, name, position));
        EXPECT_TRUE(r) << (r ? "" : r.error().message);
        return db.last_insert_rowid();
    }
    void member(std::int64_t node_id, std::int64_t asset_id, std::int64_t position) {
        auto r = db.execute("INSERT INTO node_assets(node_id, asset_id, added_at, position) VALUES(?1, ?2, 0, ?3)",
                            lumarko::sql_params(node_id, asset_id, position));
        EXPECT_TRUE(r) << (r ? "" : r.error().message);
    }
    std::vector<std::int64_t> ints(const std::string& sql, const lumarko::SqlParams& params = {}) {
        auto rows = db.query_rows(sql, params, [](const lumarko::Row& r) { return r.integer(0); });
        EXPECT_TRUE(rows) << sql;
        return rows ? *rows : std::vector<std::int64_t>{};
    }
    // "name:parent name" of every collection, by id.
    std::vector<std::string> collections() {
        // The outer join keeps collections without a parent: the root reads "Sonolink:" and a
        // child "Abend:Sonolink".
        auto rows = db.query_rows(
            "SELECT n.name || ':' || COALESCE(p.name, '') FROM nodes n LEFT JOIN nodes p ON p.id = n.parent_id ORDER BY n.id",
            {}, [](const lumarko::Row& r) { return r.text(0); });
        // A failed query gives a marker instead of an empty list, which a test expecting no
        // collections would accept.
        return rows ? *rows : std::vector<std::string>{"<error>"};
    }
    std::vector<std::int64_t> members_of(std::int64_t node_id) {
        // Sorted by position, so comparisons check the playing order as well as the membership.
        return ints("SELECT asset_id FROM node_assets WHERE node_id=?1 ORDER BY position", lumarko::sql_params(node_id));
    }
};

}  // namespace sonofx
