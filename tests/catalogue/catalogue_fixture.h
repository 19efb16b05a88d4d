// Temporary folders and small helpers shared by the catalogue tests.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "catalogue/catalogue.h"
#include "support/temp_dir.h"

namespace lumarko::testing {

// Output of a shell command (stdout and stderr), for checks through the sqlite3 program.
inline std::string run_shell(const std::string& command) {
    std::string out;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    // A pipe that can't be opened yields an empty string, the same as a command that prints
    // nothing.
    if (!p) return out;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// Migrates the file first, then opens a second, separate connection to it and hands that one to
// the test.
inline CatalogConnection migrated(const std::filesystem::path& file) {
    auto m = open_and_migrate_catalog(file);
    EXPECT_TRUE(m) << (m ? "" : m.error());
    auto db = open_catalog_connection(file);
    EXPECT_TRUE(db) << (db ? "" : db.error());
    return std::move(*db);
}

// ASSERT_TRUE returns from this helper only, so the calling test carries on after a failure; it
// also requires the void return type.
inline void exec_ok(SqlConnection& db, const std::string& sql) {
    auto r = db.exec(sql);
    ASSERT_TRUE(r) << sql << ": " << (r ? "" : r.error().message);
}

// A failed query marks the test as failed and yields -1.
inline std::int64_t int_of(SqlConnection& db, const std::string& sql) {
    auto r = db.query_int(sql);
    EXPECT_TRUE(r) << sql << ": " << (r ? "" : r.error().message);
    return r ? *r : -1;
}

inline std::string text_of(SqlConnection& db, const std::string& sql) {
    auto r = db.query_opt_text(sql);
    EXPECT_TRUE(r) << sql << ": " << (r ? "" : r.error().message);
    return r && *r ? **r : std::string("<none>");
}

}  // namespace lumarko::testing
