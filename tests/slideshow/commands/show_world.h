// A catalogue in a home of its own for the slideshow tests: asset rows written through SQL or
// by the real import, collections with their members, and the commands' answers.
#pragma once

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/audio_world.h"

namespace showfx {

namespace fs = std::filesystem;
using nlohmann::json;
using lumarko::sql_params;

// Gives the slideshow command tests a catalogue they can fill and question. A test seeds rows
// through the SQL helpers or picture(), then sends a command through call() and judges the answer
// with ok() or fails(). The SQL helpers take a connection from db() at every call and keep none,
// so what they share is the catalogue itself. Ids returned by row(), picture() and collection()
// feed member() and members(), so assets and collections have to exist before they are linked.
inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_file(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

struct ShowWorld : ::testing::Test, lumarko::testing::AudioWorld {
    lumarko::testing::Answer call(const std::string& name, json args = json::object()) { return h.call(name, std::move(args)); }
    // A refused command is recorded as a non-fatal failure and its reply is still returned, so the
    // test runs on with whatever came back.
    json ok(const std::string& name, json args = json::object()) {
        auto a = call(name, args);
        EXPECT_TRUE(a.ok) << name << " " << args.dump() << ": " << a.text;
        return a.reply;
    }
    // Returns the reply itself when it is a JSON string, otherwise the raw answer text, so callers
    // can compare messages in either case.
    std::string fails(const std::string& name, json args = json::object()) {
        auto a = call(name, args);
        EXPECT_FALSE(a.ok) << name << " " << args.dump() << " answered " << a.text;
        return a.reply.is_string() ? a.reply.get<std::string>() : a.text;
    }

    void exec(const std::string& sql, const lumarko::SqlParams& params = {}) {
        auto c = db();
        auto r = c.execute(sql, params);
        // A fatal assertion leaves only this helper; the calling test continues after the failed
        // statement.
        ASSERT_TRUE(r) << sql << ": " << (r ? "" : r.error().message);
    }
    std::int64_t number(const std::string& sql, const lumarko::SqlParams& params = {}) {
        auto c = db();
        auto v = c.query_int(sql, params);
        // No failure is recorded here: a query without a value gives -999, which then shows up in
        // the test's own comparison.
        return v ? *v : -999;
    }
    std::vector<std::int64_t> ints(const std::string& sql, const lumarko::SqlParams& params = {}) {
        auto c = db();
        auto rows = c.query_rows(sql, params, [](const lumarko::Row& r) { return r.integer(0); });
        EXPECT_TRUE(rows) << sql;
        return rows ? *rows : std::vector<std::int64_t>{};
    }

    // A catalogue row for a path (the file itself is the caller's); the extension as the import
    // stores it, without the dot.
    std::int64_t row(const fs::path& path) {
        auto c = db();
        std::string ext = path.extension().string();
        if (!ext.empty()) ext.erase(0, 1);
        auto r = c.execute("INSERT INTO assets(path, filename, extension, file_size, modified_at, imported_at) "
                           "VALUES(?1, ?2, ?3, 1, 0, 0)",
                           sql_params(path.string(), path.filename().string(), ext));
        EXPECT_TRUE(r) << (r ? "" : r.error().message);
        // The row id belongs to the connection that inserted, so it has to be read from this one
        // and not from a new db().
        return c.last_insert_rowid();
    }
    // A small picture file with its row.
    std::int64_t picture(const fs::path& path, int w = 32, int h = 24) {
        fs::create_directories(path.parent_path());
        lumarko::testing::write_jpeg(lumarko::testing::noise(w, h), path);
        return row(path);
    }
    std::int64_t collection(const std::string& name) {
        auto c = db();
        auto r = c.execute("INSERT INTO nodes(parent_id, name, position, created_at) VALUES(NULL, ?1, 0, 0)", sql_params(name));
        EXPECT_TRUE(r) << (r ? "" : r.error().message);
        return c.last_insert_rowid();
    }
    void member(std::int64_t node, std::int64_t asset, std::int64_t position) {
        exec("INSERT INTO node_assets(node_id, asset_id, added_at, position) VALUES(?1, ?2, 0, ?3)",
             sql_params(node, asset, position));
    }
    void members(std::int64_t node, const std::vector<std::int64_t>& assets) {
        // List order becomes the position, counted from 0: {7, 5} stores asset 7 at 0 and asset 5
        // at 1.
        for (std::size_t i = 0; i < assets.size(); ++i) member(node, assets[i], static_cast<std::int64_t>(i));
    }
    json order(std::int64_t node) { return ok("slideshow_active_asset_order", {{"collectionId", node}}); }
};

}  // namespace showfx
