// A migrated catalogue in a temporary folder with assets written straight through SQL, and the
// ids a built statement selects from it.
#pragma once

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "catalogue/catalogue.h"
#include "word_index/word_index.h"
#include "query/query.h"
#include "support/temp_dir.h"

namespace lumarko::testing {

class QueryCatalogue {
public:
    QueryCatalogue() {
        file_ = dir() / "catalog.sqlite3";
        auto m = open_and_migrate_catalog(file_);
        EXPECT_TRUE(m) << (m ? "" : m.error());
        auto c = open_catalog_connection(file_);
        EXPECT_TRUE(c) << (c ? "" : c.error());
        db_ = std::move(*c);
    }
    ~QueryCatalogue() { db_ = CatalogConnection{}; }

    CatalogConnection& db() { return db_; }
    const std::filesystem::path& file() const { return file_; }
    const std::filesystem::path& dir() const { return tmp_.path(); }

    void exec(const std::string& sql) {
        auto r = db_.exec(sql);
        ASSERT_TRUE(r) << sql << ": " << (r ? "" : r.error().message);
    }

    // An asset row with the file name and extension taken from the path; `extra` is a list of
    // "column=value" assignments applied afterwards.
    std::int64_t add(const std::string& path, const std::string& extra = "", std::int64_t modified_at = 1'700'000'000) {
        std::string name = path.substr(path.rfind('/') + 1);
        std::string ext = name.find('.') == std::string::npos ? "" : name.substr(name.rfind('.') + 1);
        auto r = db_.execute("INSERT INTO assets(path, filename, extension, file_size, modified_at, imported_at) "
                             "VALUES(?1, ?2, ?3, 100, ?4, ?4)",
                             sql_params(path, name, ext, modified_at));
        EXPECT_TRUE(r) << (r ? "" : r.error().message);
        std::int64_t id = db_.last_insert_rowid();
        if (!extra.empty()) exec("UPDATE assets SET " + extra + " WHERE id=" + std::to_string(id));
        return id;
    }

    std::vector<std::int64_t> ids(std::string_view search, const AssetScope& scope = {},
                                  std::optional<AssetSortOrder> sort = AssetSortOrder::modified_asc,
                                  AssetQueryPaging paging = {}, std::string_view select = "a.id",
                                  SearchMatching matching = SearchMatching::indexed) {
        std::vector<std::int64_t> out;
        auto q = build_asset_query(select, search, scope, sort, paging, matching);
        EXPECT_TRUE(q) << (q ? "" : q.error());
        if (!q) return out;
        auto rows = db_.query_rows(q->sql, q->params, [](const Row& r) { return r.integer(0); });
        EXPECT_TRUE(rows) << q->sql << ": " << (rows ? "" : rows.error().message);
        return rows ? *rows : out;
    }

    // Writes the word index rows of everything written so far.
    void refresh_words() {
        auto r = refresh_asset_words(db_, 1000);
        ASSERT_TRUE(r && *r) << (r ? "busy" : r.error());
    }

private:
    TempFolder tmp_{"lk-query"};
    std::filesystem::path file_;
    CatalogConnection db_;
};

// Local dates in these tests are UTC dates.
inline void use_utc() {
    setenv("TZ", "UTC", 1);
    tzset();
}

}  // namespace lumarko::testing
