// A migrated catalogue in a temporary folder, for the import tests that touch the database.
#pragma once

#include "support/import_fixtures.h"

#include "catalogue/catalogue.h"

namespace testfx {

// A migrated catalogue in a temporary folder, with one open connection.
struct Catalog {
    TempDir dir;
    std::filesystem::path file = dir.path() / "catalog.sqlite3";
    lumarko::CatalogConnection db;
    Catalog() {
        if (!lumarko::open_and_migrate_catalog(file)) std::abort();
        auto c = lumarko::open_catalog_connection(file);
        if (!c) std::abort();
        db = std::move(*c);
    }
    std::int64_t int_of(const std::string& sql, const lumarko::SqlParams& params = {}) {
        auto v = db.query_int(sql, params);
        if (!v) return -999;
        return *v;
    }
    std::optional<std::string> text_of(const std::string& sql, const lumarko::SqlParams& params = {}) {
        auto v = db.query_row(sql, params, [](const lumarko::Row& r) { return r.opt_text(0); });
        if (!v) return std::string("<" + lumarko::sql_error_text(v.error()) + ">");
        return *v;
    }
    void exec(const std::string& sql) {
        if (!db.exec(sql)) std::abort();
    }
};

}  // namespace testfx
