// The SQLite layer's values, errors, prepared statements and the row reads on them; sqlite.h adds
// the connection and the transactions.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/failure.h"
#include "base/text.h"  // check_utf8 and utf8_lossy, which the reads and the collation use

struct sqlite3;
struct sqlite3_stmt;

namespace lumarko {

enum class SqlErrorKind {
    no_row,
    sqlite_failure,
    parameter_count,
    column_index,
    column_type,
    text_conversion,
    integer_range,
};

struct SqlError {
    SqlErrorKind kind = SqlErrorKind::sqlite_failure;
    std::string message;
    int code = 0;  // SQLite's (extended) result code for sqlite_failure
    bool is_no_row() const { return kind == SqlErrorKind::no_row; }
};

// The one place where a database error becomes message text.
std::string sql_error_text(const SqlError& error);
// What LK_TRY answers when a database error leaves a function that fails with text.
inline std::string error_text(const SqlError& error) { return sql_error_text(error); }

template <class T>
using SqlResult = std::expected<T, SqlError>;

struct SqlNull {};
using SqlBlob = std::vector<std::uint8_t>;
using SqlValue = std::variant<SqlNull, std::int64_t, double, std::string, SqlBlob>;
using SqlParams = std::vector<SqlValue>;

namespace sql_detail {
template <class T>
SqlValue to_value(T&& v) {
    using D = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<D, SqlValue>) return std::forward<T>(v);
    else if constexpr (std::is_same_v<D, SqlNull> || std::is_same_v<D, std::nullopt_t>) return SqlNull{};
    else if constexpr (std::is_same_v<D, bool>) return std::int64_t{v ? 1 : 0};
    else if constexpr (std::is_integral_v<D>) return static_cast<std::int64_t>(v);
    else if constexpr (std::is_floating_point_v<D>) return static_cast<double>(v);
    else if constexpr (std::is_same_v<D, SqlBlob>) return std::forward<T>(v);
    else if constexpr (requires { typename D::value_type; v.has_value(); *v; })
        return v ? to_value(*v) : SqlValue{SqlNull{}};
    else return std::string(std::string_view(v));
}
}  // namespace sql_detail

// sql_params(id, path, std::optional<std::string>{}) -> ?1, ?2, ?3
template <class... Args>
SqlParams sql_params(Args&&... args) {
    SqlParams p;
    p.reserve(sizeof...(Args));
    (p.push_back(sql_detail::to_value(std::forward<Args>(args))), ...);
    return p;
}

// A prepared statement. Its rows are read through the typed column reads while a step has
// produced a row. Finalized when dropped.
class Statement {
public:
    Statement() = default;
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    Statement(Statement&& o) noexcept : db_(o.db_), stmt_(std::exchange(o.stmt_, nullptr)) {}
    Statement& operator=(Statement&& o) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    sqlite3_stmt* handle() const { return stmt_; }
    int parameter_count() const;
    int column_count() const;

    // Binds ?1.. in order; a count that differs from the statement's fails before any step.
    SqlResult<void> bind(const SqlParams& params);
    // true: a row is ready; false: done.
    SqlResult<bool> step();
    void reset();

    // Typed column reads of the current row (0-based index).
    SqlResult<std::int64_t> integer(int index) const;
    SqlResult<std::optional<std::int64_t>> opt_integer(int index) const;
    SqlResult<std::int64_t> non_negative(int index) const;
    SqlResult<double> real(int index) const;
    SqlResult<std::optional<double>> opt_real(int index) const;
    SqlResult<std::string> text(int index) const;
    // The same text without a copy: valid until the next step, reset or column read of this row.
    SqlResult<std::string_view> text_view(int index) const;
    SqlResult<std::optional<std::string>> opt_text(int index) const;
    SqlResult<bool> flag(int index) const;
    SqlResult<SqlBlob> blob(int index) const;
    bool is_null(int index) const;

private:
    SqlResult<int> checked_type(int index) const;
    SqlError type_error(int index, int type) const;

    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
};

using Row = Statement;

namespace sql_detail {
// Binds, checks the count and steps once; no_row when there is no row.
SqlResult<void> start_single_row(Statement& st, const SqlParams& params);
template <class R>
struct mapped;
template <class T>
struct mapped<std::expected<T, SqlError>> { using type = T; };
}  // namespace sql_detail

// Runs the statement, maps its first row and leaves the statement reset.
template <class F>
auto read_single_row(Statement& st, const SqlParams& params, F&& mapper)
    -> SqlResult<typename sql_detail::mapped<std::invoke_result_t<F, const Row&>>::type> {
    auto started = sql_detail::start_single_row(st, params);
    if (!started) {
        st.reset();
        return std::unexpected(std::move(started).error());
    }
    auto value = mapper(static_cast<const Row&>(st));
    st.reset();
    return value;
}

// A missing row reads as the caller's own message; any other failure as its database text.
template <class T>
std::expected<T, std::string> missing_row_as(SqlResult<T> r, std::string_view message) {
    if (r) return std::move(*r);
    if (r.error().is_no_row()) return std::unexpected(std::string(message));
    return std::unexpected(sql_error_text(r.error()));
}

// Turns the no-row outcome into an absent value.
template <class T>
SqlResult<std::optional<T>> absent_when_missing(SqlResult<T> r) {
    if (r) return std::optional<T>(std::move(*r));
    if (r.error().is_no_row()) return std::optional<T>{};
    return std::unexpected(std::move(r).error());
}

// Strict collection: every row mapped, the first failing row or step fails the whole list.
template <class F>
auto collect_rows(Statement& st, const SqlParams& params, F&& mapper)
    -> SqlResult<std::vector<typename sql_detail::mapped<std::invoke_result_t<F, const Row&>>::type>> {
    using T = typename sql_detail::mapped<std::invoke_result_t<F, const Row&>>::type;
    std::vector<T> out;
    if (auto b = st.bind(params); !b) return std::unexpected(std::move(b).error());
    while (true) {
        auto more = st.step();
        if (!more) return std::unexpected(std::move(more).error());
        if (!*more) break;
        auto v = mapper(static_cast<const Row&>(st));
        if (!v) {
            st.reset();
            return std::unexpected(std::move(v).error());
        }
        out.push_back(std::move(*v));
    }
    st.reset();
    return out;
}

// Lenient collection: rows that do not convert are skipped; a failing step ends the list
// with the rows read so far. Only a failed bind fails.
template <class F>
auto collect_rows_lenient(Statement& st, const SqlParams& params, F&& mapper)
    -> SqlResult<std::vector<typename sql_detail::mapped<std::invoke_result_t<F, const Row&>>::type>> {
    using T = typename sql_detail::mapped<std::invoke_result_t<F, const Row&>>::type;
    std::vector<T> out;
    if (auto b = st.bind(params); !b) return std::unexpected(std::move(b).error());
    while (true) {
        auto more = st.step();
        if (!more || !*more) break;
        if (auto v = mapper(static_cast<const Row&>(st))) out.push_back(std::move(*v));
    }
    st.reset();
    return out;
}

}  // namespace lumarko
