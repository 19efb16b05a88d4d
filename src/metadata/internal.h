// The one transaction of a multi-asset edit, shared by the edits of this area.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "catalogue/catalogue.h"

namespace lumarko::metadata_detail {

// Opens the catalogue, runs `body(db)` inside one transaction and commits. A failing body or
// commit leaves nothing of the call behind; database errors answer their own text. BEGIN
// IMMEDIATE, not deferred: a deferred transaction that reads first cannot wait for the write
// lock and would fail at once whenever a background job committed in between.
template <class Body>
std::expected<void, std::string> edit_in_transaction(const std::filesystem::path& catalog, Body&& body) {
    auto db = open_catalog_connection(catalog);
    if (!db) return std::unexpected(db.error());
    auto tx = Transaction::begin_immediate(*db);
    if (!tx) return std::unexpected(sql_error_text(tx.error()));
    if (auto r = body(*db); !r) return std::unexpected(std::move(r).error());
    if (auto c = tx->commit(); !c) return std::unexpected(sql_error_text(c.error()));
    return {};
}

// Binds and steps a prepared write once, leaving it ready for the next asset.
inline std::expected<void, std::string> run_write(Statement& st, const SqlParams& params) {
    auto bound = st.bind(params);
    if (!bound) return std::unexpected(sql_error_text(bound.error()));
    auto stepped = st.step();
    st.reset();
    if (!stepped) return std::unexpected(sql_error_text(stepped.error()));
    return {};
}

inline std::expected<Statement, std::string> prepare_write(SqlConnection& db, std::string_view sql) {
    auto st = db.prepare(sql);
    if (!st) return std::unexpected(sql_error_text(st.error()));
    return std::move(*st);
}

}  // namespace lumarko::metadata_detail
