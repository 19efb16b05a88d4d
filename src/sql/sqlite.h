// Thin RAII layer over the SQLite C API: connections, prepared statements with numbered
// parameters, typed column reads, single-row reads and transactions. Error texts are the German
// causes of SQLite's result codes (its own text goes to the log) or the fixed texts of the row reads.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "sql/sql_statement.h"

struct sqlite3;

namespace lumarko {

class SqlConnection {
public:
    SqlConnection() = default;
    SqlConnection(SqlConnection&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}
    SqlConnection& operator=(SqlConnection&& o) noexcept;
    SqlConnection(const SqlConnection&) = delete;
    SqlConnection& operator=(const SqlConnection&) = delete;
    ~SqlConnection();

    // flags are SQLite's open flags.
    static SqlResult<SqlConnection> open(const std::filesystem::path& path, int flags);

    sqlite3* handle() const { return db_; }
    bool is_open() const { return db_ != nullptr; }

    // A batch of statements without parameters.
    SqlResult<void> exec(std::string_view script);
    SqlResult<Statement> prepare(std::string_view sql);
    // One statement, stepped to its end; returns the number of changed rows.
    SqlResult<std::int64_t> execute(std::string_view sql, const SqlParams& params = {});

    // Prepares and reads one row.
    template <class F>
    auto query_row(std::string_view sql, const SqlParams& params, F&& mapper)
        -> decltype(read_single_row(std::declval<Statement&>(), params, std::forward<F>(mapper))) {
        auto st = prepare(sql);
        if (!st) return std::unexpected(std::move(st).error());
        return read_single_row(*st, params, std::forward<F>(mapper));
    }
    template <class F>
    auto query_rows(std::string_view sql, const SqlParams& params, F&& mapper)
        -> decltype(collect_rows(std::declval<Statement&>(), params, std::forward<F>(mapper))) {
        auto st = prepare(sql);
        if (!st) return std::unexpected(std::move(st).error());
        return collect_rows(*st, params, std::forward<F>(mapper));
    }
    template <class F>
    auto query_rows_lenient(std::string_view sql, const SqlParams& params, F&& mapper)
        -> decltype(collect_rows_lenient(std::declval<Statement&>(), params, std::forward<F>(mapper))) {
        auto st = prepare(sql);
        if (!st) return std::unexpected(std::move(st).error());
        return collect_rows_lenient(*st, params, std::forward<F>(mapper));
    }
    // Typical one-value reads.
    SqlResult<std::int64_t> query_int(std::string_view sql, const SqlParams& params = {});
    SqlResult<std::optional<std::string>> query_opt_text(std::string_view sql, const SqlParams& params = {});

    std::int64_t last_insert_rowid() const;
    std::int64_t changes() const;
    bool in_transaction() const;

    // The connection's current error as a failure.
    SqlError last_error(int code) const;

private:
    explicit SqlConnection(sqlite3* db) : db_(db) {}
    sqlite3* db_ = nullptr;
};

// BEGIN IMMEDIATE ... COMMIT; rolled back when dropped without commit.
class Transaction {
public:
    static SqlResult<Transaction> begin_immediate(SqlConnection& db);
    Transaction(Transaction&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction();
    SqlResult<void> commit();
    void rollback();

private:
    explicit Transaction(SqlConnection& db) : db_(&db) {}
    SqlConnection* db_;
};

// SAVEPOINT name ... RELEASE; rolled back to and released when dropped without release. Outside
// a transaction it begins one IMMEDIATE and commits it on release.
class Savepoint {
public:
    static SqlResult<Savepoint> begin(SqlConnection& db, std::string name);
    Savepoint(Savepoint&& o) noexcept
        : db_(std::exchange(o.db_, nullptr)), name_(std::move(o.name_)), outer_(o.outer_) {}
    Savepoint& operator=(Savepoint&&) = delete;
    ~Savepoint();
    SqlResult<void> release();

private:
    Savepoint(SqlConnection& db, std::string name, bool outer) : db_(&db), name_(std::move(name)), outer_(outer) {}
    SqlConnection* db_;
    std::string name_;
    bool outer_;  // began the transaction itself
};

// False too when the table is missing or cannot be read.
bool table_has_column(SqlConnection& db, std::string_view table, std::string_view column);

// Makes the trigger `name` the one `create_sql` ("CREATE TRIGGER <name> ...", one statement)
// defines. A trigger whose stored text is already that one is left alone: every change to the
// schema makes the other connections' open transactions fail, so an open of a current file
// writes none.
SqlResult<void> ensure_trigger(SqlConnection& db, std::string_view name, std::string_view create_sql);
// Whether the trigger `name` is stored with the text `create_sql` defines.
SqlResult<bool> trigger_is_current(SqlConnection& db, std::string_view name, std::string_view create_sql);
// Drops the trigger `name` unless it is stored with the text `create_sql` defines.
SqlResult<void> drop_trigger_unless_current(SqlConnection& db, std::string_view name, std::string_view create_sql);

}  // namespace lumarko
