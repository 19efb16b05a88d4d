// The RAII layer over the SQLite C API and its error texts.
#include "sql/sqlite.h"
#include "base/failure_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include <fmt/format.h>
#include <sqlite3.h>

namespace lumarko {

namespace {

// SQLite's allocation statistics take one process-wide mutex on every allocation: with many
// connections at work at once (each open parses the schema, each scan fills a page cache) they
// queue behind each other, and nothing here reads the statistics. Set at load time, before
// anything in the process (the web view's own storage included) starts the library; a library
// already started keeps its setting.
const bool kAllocationStatisticsOff = [] {
    (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return true;
}();

// SQLite opens every file (database, journal, write-ahead log, shared memory) through this.
// Opening a FIFO for reading waits for a writer, forever if none comes: a picked catalogue or
// its side file swapped for one between our check and SQLite's open would hang the command. So
// no open waits, and the descriptor SQLite gets is checked itself: a FIFO or socket is refused.
using OpenCall = int (*)(const char*, int, int);
// SQLite's own open, saved by install_open_without_waiting before the replacement goes in. The
// replacement calls it without a null check, so that order must stay.
OpenCall g_plain_open = nullptr;

int open_without_waiting(const char* name, int flags, int mode) {
    // With O_NONBLOCK a FIFO opened for reading returns at once instead of waiting for a writer,
    // so the type check below gets its turn. Checking the descriptor and not the name leaves no
    // gap in which the file could be swapped.
    int fd = g_plain_open(name, flags | O_NONBLOCK, mode);
    if (fd < 0) return fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
        ::close(fd);
        // Set after close, which may itself change errno. SQLite reads errno to learn why the open
        // failed.
        errno = ENXIO;
        return -1;
    }
    // The flag was only needed for the open itself. It is taken off again unless the caller had
    // asked for it, so SQLite gets a descriptor in the mode it requested.
    if (!(flags & O_NONBLOCK)) {
        int now = ::fcntl(fd, F_GETFL);
        if (now >= 0) (void)::fcntl(fd, F_SETFL, now & ~O_NONBLOCK);
    }
    return fd;
}

// Installed before the first connection opens; the default VFS's calls are shared by the
// process's Unix VFSes.
void install_open_without_waiting() {
    // The function-local static makes the installation run once, even when several threads open
    // their first connection together. Each early false leaves SQLite's own open in place, and
    // connections still open.
    static const bool installed = [] {
        sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
        if (!vfs || !vfs->xGetSystemCall || !vfs->xSetSystemCall) return false;
        // Fetched before xSetSystemCall: afterwards the lookup would return the replacement, which
        // would then call itself without end.
        g_plain_open = reinterpret_cast<OpenCall>(vfs->xGetSystemCall(vfs, "open"));
        if (!g_plain_open) return false;
        return vfs->xSetSystemCall(vfs, "open", reinterpret_cast<sqlite3_syscall_ptr>(open_without_waiting)) == SQLITE_OK;
    }();
    (void)installed;
}

// The user reads the German cause; SQLite's own text goes to the log.
SqlError failure(sqlite3* db, int code) {
    SqlError e;
    e.kind = SqlErrorKind::sqlite_failure;
    e.code = code;
    // Stays the plain code unless the connection knows a finer one. Example: a step returns 5
    // (busy) while the connection holds 517; 517 & 0xff is 5, so the failure is the same one and
    // 517 goes to the cause text, while e.code remains 5.
    int extended = code;
    std::string raw;
    // The connection's message belongs to this failure only while its code matches.
    if (db && sqlite3_errcode(db) != SQLITE_OK && (sqlite3_extended_errcode(db) == code || sqlite3_errcode(db) == (code & 0xff))) {
        raw = sqlite3_errmsg(db);
        extended = sqlite3_extended_errcode(db);
    } else {
        // Without a connection, or when it has moved on to another result, only the general text
        // for the code is used, so a message from a different call is not reported here.
        raw = sqlite3_errstr(code);
    }
    log_raw_failure("SQLite", raw);
    e.message = sqlite_cause_text(extended, raw, db ? sqlite3_system_errno(db) : 0);
    return e;
}

const char* type_name(int type) {
    switch (type) {
        case SQLITE_INTEGER: return "Integer";
        case SQLITE_FLOAT: return "Real";
        case SQLITE_TEXT: return "Text";
        case SQLITE_BLOB: return "Blob";
        default: return "Null";
    }
}

}  // namespace

std::string sql_error_text(const SqlError& error) { return error.message; }

// ---- Statement ----

Statement& Statement::operator=(Statement&& o) noexcept {
    // Without this check a self-assignment would finalize the statement it is about to keep.
    if (this != &o) {
        if (stmt_) sqlite3_finalize(stmt_);
        db_ = o.db_;
        stmt_ = std::exchange(o.stmt_, nullptr);
    }
    return *this;
}

Statement::~Statement() {
    if (stmt_) sqlite3_finalize(stmt_);
}

int Statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }
int Statement::column_count() const { return sqlite3_column_count(stmt_); }

SqlResult<void> Statement::bind(const SqlParams& params) {
    // The statement must be fresh or reset here: SQLite refuses to bind to one that has been
    // stepped and not reset.
    const int expected = parameter_count();
    int considered = 0;
    for (const auto& value : params) {
        const int n = considered + 1;
        // Stops at the first surplus value. With two parameters and five values, two are bound,
        // the third sets considered to 3, and the error reads "Got 3, needed 2", so the number is
        // not the full count of values passed.
        if (n > expected) {
            considered = n;
            break;
        }
        int rc = SQLITE_OK;
        if (std::holds_alternative<SqlNull>(value)) {
            rc = sqlite3_bind_null(stmt_, n);
        } else if (auto* i = std::get_if<std::int64_t>(&value)) {
            rc = sqlite3_bind_int64(stmt_, n, *i);
        } else if (auto* d = std::get_if<double>(&value)) {
            rc = sqlite3_bind_double(stmt_, n, *d);
        } else if (auto* t = std::get_if<std::string>(&value)) {
            // The length goes to SQLite as an int, so a longer text is refused before the cast
            // could wrap. No connection is passed to failure because SQLite has not seen this
            // value.
            if (t->size() > static_cast<std::size_t>(INT_MAX - 1)) return std::unexpected(failure(nullptr, SQLITE_TOOBIG));
            // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so params may be a
            // temporary that is gone before the first step. The explicit length keeps embedded NUL
            // bytes.
            rc = sqlite3_bind_text(stmt_, n, t->data(), static_cast<int>(t->size()), SQLITE_TRANSIENT);
        } else if (auto* b = std::get_if<SqlBlob>(&value)) {
            // An empty vector may have a null data pointer, and SQLite binds a null pointer as
            // NULL. The zero-length zeroblob keeps an empty blob distinct from NULL.
            rc = b->empty() ? sqlite3_bind_zeroblob(stmt_, n, 0)
                            : sqlite3_bind_blob64(stmt_, n, b->data(), b->size(), SQLITE_TRANSIENT);
        }
        if (rc != SQLITE_OK) return std::unexpected(failure(db_, rc));
        considered = n;
    }
    // Also catches too few values: one value for two parameters leaves considered at 1. SQLite
    // itself would run the statement with the unbound parameter as NULL.
    if (considered != expected)
        return std::unexpected(SqlError{SqlErrorKind::parameter_count,
            fmt::format("Wrong number of parameters passed to query. Got {}, needed {}", considered, expected), 0});
    return {};
}

SqlResult<bool> Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // Built before the reset, while the connection still holds the code and message of this step.
    SqlError e = failure(db_, rc);
    // Makes the statement ready to be bound again after a failure. Unlike reset(), it keeps the
    // bound values.
    sqlite3_reset(stmt_);
    return std::unexpected(std::move(e));
}

void Statement::reset() {
    if (stmt_) {
        // sqlite3_reset alone keeps the bindings; clearing them as well prevents a later run from
        // seeing old values and lets SQLite release its copies of them.
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
}

SqlError Statement::type_error(int index, int type) const {
    const char* name = sqlite3_column_name(stmt_, index);
    return {SqlErrorKind::column_type,
            fmt::format("Invalid column type {} at index: {}, name: {}", type_name(type), index, name ? name : ""), 0};
}

SqlResult<int> Statement::checked_type(int index) const {
    // SQLite does not report a bad index as an error of its own, so the range is checked here,
    // where the typed reads pass through first.
    if (index < 0 || index >= column_count())
        return std::unexpected(SqlError{SqlErrorKind::column_index, fmt::format("Invalid column index: {}", index), 0});
    return sqlite3_column_type(stmt_, index);
}

// No range check here, unlike the typed reads: the caller must pass a valid index while a row is
// ready.
bool Statement::is_null(int index) const { return sqlite3_column_type(stmt_, index) == SQLITE_NULL; }

SqlResult<std::int64_t> Statement::integer(int index) const {
    auto type = checked_type(index);
    if (!type) return std::unexpected(std::move(type).error());
    // The stored type must match exactly. SQLite would otherwise convert silently, for example the
    // text "abc" to 0.
    if (*type != SQLITE_INTEGER) return std::unexpected(type_error(index, *type));
    return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, index));
}

SqlResult<std::optional<std::int64_t>> Statement::opt_integer(int index) const {
    auto type = checked_type(index);
    if (!type) return std::unexpected(std::move(type).error());
    if (*type == SQLITE_NULL) return std::optional<std::int64_t>{};
    if (*type != SQLITE_INTEGER) return std::unexpected(type_error(index, *type));
    return std::optional<std::int64_t>(sqlite3_column_int64(stmt_, index));
}

SqlResult<std::int64_t> Statement::non_negative(int index) const {
    auto v = integer(index);
    // A failed read passes through unchanged; only a value that was read and is below zero becomes
    // integer_range.
    if (v && *v < 0)
        return std::unexpected(SqlError{SqlErrorKind::integer_range, fmt::format("Integer {} out of range at index {}", *v, index), 0});
    return v;
}

SqlResult<double> Statement::real(int index) const {
    auto type = checked_type(index);
    if (!type) return std::unexpected(std::move(type).error());
    if (*type == SQLITE_FLOAT) return sqlite3_column_double(stmt_, index);
    // SQLite can hold a whole number as an integer where a real is expected, so a stored 3 reads
    // as 3.0 instead of failing.
    if (*type == SQLITE_INTEGER) return static_cast<double>(sqlite3_column_int64(stmt_, index));
    return std::unexpected(type_error(index, *type));
}

SqlResult<std::optional<double>> Statement::opt_real(int index) const {
    auto type = checked_type(index);
    if (!type) return std::unexpected(std::move(type).error());
    if (*type == SQLITE_NULL) return std::optional<double>{};
    auto v = real(index);
    if (!v) return std::unexpected(std::move(v).error());
    return std::optional<double>(*v);
}

SqlResult<std::string_view> Statement::text_view(int index) const {
    auto type = checked_type(index);
    if (!type) return std::unexpected(std::move(type).error());
    if (*type != SQLITE_TEXT) return std::unexpected(type_error(index, *type));
    // sqlite3_column_text comes before sqlite3_column_bytes: the first call may convert the value
    // to UTF-8, and the second then counts the bytes of that converted form.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
    std::string_view s(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)));
    Utf8Check check = check_utf8(s);
    // SQLite does not verify that stored text is UTF-8. With error_len set, the reason names the
    // bad sequence's length; without it, the text ends inside a character.
    if (!check.valid) {
        std::string reason = check.error_len
            ? fmt::format("invalid utf-8 sequence of {} bytes from index {}", *check.error_len, check.valid_up_to)
            : fmt::format("incomplete utf-8 byte sequence from index {}", check.valid_up_to);
        return std::unexpected(SqlError{SqlErrorKind::text_conversion,
            fmt::format("Conversion error from type Text at index: {}, {}", index, reason), 0});
    }
    return s;
}

SqlResult<std::string> Statement::text(int index) const {
    auto s = text_view(index);
    if (!s) return std::unexpected(std::move(s).error());
    return std::string(*s);
}

SqlResult<std::optional<std::string>> Statement::opt_text(int index) const {
    auto type = checked_type(index);
    if (!type) return std::unexpected(std::move(type).error());
    if (*type == SQLITE_NULL) return std::optional<std::string>{};
    auto v = text(index);
    if (!v) return std::unexpected(std::move(v).error());
    return std::optional<std::string>(std::move(*v));
}

SqlResult<bool> Statement::flag(int index) const {
    auto v = integer(index);
    if (!v) return std::unexpected(std::move(v).error());
    // Nonzero values count as true, so 2 and -1 do too. NULL fails as a type error and does not
    // read as false.
    return *v != 0;
}

SqlResult<SqlBlob> Statement::blob(int index) const {
    auto type = checked_type(index);
    if (!type) return std::unexpected(std::move(type).error());
    if (*type != SQLITE_BLOB) return std::unexpected(type_error(index, *type));
    const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, index));
    // For an empty blob SQLite returns a null pointer and length 0, which gives an empty vector.
    return SqlBlob(p, p + sqlite3_column_bytes(stmt_, index));
}

namespace sql_detail {
// Leaves the statement on its first row and looks at no further ones. It does not reset, neither
// on success nor on failure; read_single_row does that after the mapper has run.
SqlResult<void> start_single_row(Statement& st, const SqlParams& params) {
    auto bound = st.bind(params);
    if (!bound) return bound;
    auto row = st.step();
    if (!row) return std::unexpected(std::move(row).error());
    if (!*row) return std::unexpected(SqlError{SqlErrorKind::no_row, "Query returned no rows", 0});
    return {};
}
}  // namespace sql_detail

// ---- SqlConnection ----

SqlConnection& SqlConnection::operator=(SqlConnection&& o) noexcept {
    if (this != &o) {
        // sqlite3_close_v2 tolerates statements that are still open: SQLite keeps the connection
        // alive internally until the last of them is finalized.
        if (db_) sqlite3_close_v2(db_);
        db_ = std::exchange(o.db_, nullptr);
    }
    return *this;
}

SqlConnection::~SqlConnection() {
    if (db_) sqlite3_close_v2(db_);
}

SqlResult<SqlConnection> SqlConnection::open(const std::filesystem::path& path, int flags) {
    // The name goes to SQLite as the path's bytes: the Unix VFS hands them to open() unchanged.
    const std::string name = path.string();
    // SQLite would open an empty name as a private temporary database, and c_str() would cut a
    // name at its first NUL and so reach a different file.
    if (name.empty() || name.find('\0') != std::string::npos) return std::unexpected(failure(nullptr, SQLITE_CANTOPEN));
    install_open_without_waiting();
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still yields a handle, which carries the error details and has to
        // be closed. The error is built first because closing ends access to them.
        SqlError e = db ? failure(db, sqlite3_extended_errcode(db)) : failure(nullptr, rc);
        if (db) sqlite3_close_v2(db);
        return std::unexpected(std::move(e));
    }
    // Calls return primary codes from here on. failure() and exec() ask for the extended code
    // separately and match it to the primary one by its low byte.
    sqlite3_extended_result_codes(db, 0);
    return SqlConnection(db);
}

SqlError SqlConnection::last_error(int code) const { return failure(db_, code); }

SqlResult<void> SqlConnection::exec(std::string_view script) {
    // sqlite3_exec needs a terminated string, which a string_view does not promise.
    std::string owned(script);
    char* err = nullptr;
    // Runs the script's statements in order and stops at the first failure. Earlier statements
    // keep their effect unless the caller holds a transaction.
    int rc = sqlite3_exec(db_, owned.c_str(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        SqlError e;
        e.code = rc;
        const std::string raw = err ? err : sqlite3_errstr(rc);
        log_raw_failure("SQLite", raw);
        // Example: a unique constraint gives rc 19 and the extended code 2067; 2067 & 0xff is 19,
        // so the finer code is used.
        const int extended = (sqlite3_extended_errcode(db_) & 0xff) == rc ? sqlite3_extended_errcode(db_) : rc;
        e.message = sqlite_cause_text(extended, raw, sqlite3_system_errno(db_));
        sqlite3_free(err);
        return std::unexpected(std::move(e));
    }
    return {};
}

SqlResult<Statement> SqlConnection::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        SqlError e = failure(db_, rc);
        sqlite3_finalize(stmt);
        return std::unexpected(std::move(e));
    }
    // Empty text or a lone comment compiles to no statement and yet reports success, so it is
    // turned into an error here.
    if (!stmt) return std::unexpected(SqlError{SqlErrorKind::sqlite_failure, "Error code 21: bad parameter or other API misuse", 21});
    return Statement(db_, stmt);
}

SqlResult<std::int64_t> SqlConnection::execute(std::string_view sql, const SqlParams& params) {
    auto st = prepare(sql);
    if (!st) return std::unexpected(std::move(st).error());
    auto bound = st->bind(params);
    if (!bound) return std::unexpected(std::move(bound).error());
    while (true) {
        auto row = st->step();
        if (!row) return std::unexpected(std::move(row).error());
        if (!*row) break;
    }
    // SQLite's count belongs to the latest INSERT, UPDATE or DELETE on the connection. After
    // another kind of statement, such as CREATE TABLE, it is still the earlier count.
    return changes();
}

SqlResult<std::int64_t> SqlConnection::query_int(std::string_view sql, const SqlParams& params) {
    return query_row(sql, params, [](const Row& r) { return r.integer(0); });
}

SqlResult<std::optional<std::string>> SqlConnection::query_opt_text(std::string_view sql, const SqlParams& params) {
    // Only a missing row becomes an absent value. A row whose column is NULL fails, because text()
    // does not accept NULL.
    return absent_when_missing(query_row(sql, params, [](const Row& r) { return r.text(0); }));
}

std::int64_t SqlConnection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
std::int64_t SqlConnection::changes() const { return sqlite3_changes64(db_); }
bool SqlConnection::in_transaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }

// ---- Transaction and Savepoint ----

SqlResult<Transaction> Transaction::begin_immediate(SqlConnection& db) {
    // Takes the write lock at once, so a competing writer shows up here and not at the first write
    // midway.
    auto r = db.exec("BEGIN IMMEDIATE");
    if (!r) return std::unexpected(std::move(r).error());
    return Transaction(db);
}

Transaction::~Transaction() { rollback(); }

SqlResult<void> Transaction::commit() {
    if (!db_) return {};
    auto r = db_->exec("COMMIT");
    // A failed COMMIT keeps db_, so the caller can try again or let the destructor roll back.
    if (r) db_ = nullptr;
    return r;
}

void Transaction::rollback() {
    // SQLite ends a transaction itself after some errors, such as a full disk, and a ROLLBACK
    // would then fail; hence the check.
    if (db_ && db_->in_transaction()) (void)db_->exec("ROLLBACK");
    db_ = nullptr;
}

SqlResult<Savepoint> Savepoint::begin(SqlConnection& db, std::string name) {
    // Outside a transaction a savepoint would begin a deferred one, whose first write fails at
    // once (without the busy wait) when another connection wrote since its first read.
    const bool outer = !db.in_transaction();
    if (outer)
        if (auto r = db.exec("BEGIN IMMEDIATE"); !r) return std::unexpected(std::move(r).error());
    auto r = db.exec(fmt::format("SAVEPOINT \"{}\"", name));
    if (!r) {
        // No Savepoint exists yet whose destructor could end the transaction begun above.
        if (outer) (void)db.exec("ROLLBACK");
        return std::unexpected(std::move(r).error());
    }
    return Savepoint(db, std::move(name), outer);
}

Savepoint::~Savepoint() {
    if (db_) {
        (void)db_->exec(fmt::format("ROLLBACK TO \"{}\"", name_));
        (void)db_->exec(fmt::format("RELEASE \"{}\"", name_));
        // ROLLBACK TO undoes the changes but leaves the savepoint standing, RELEASE removes it,
        // and this ends the transaction that begin opened. A transaction of the caller stays open.
        if (outer_ && db_->in_transaction()) (void)db_->exec("ROLLBACK");
    }
}

SqlResult<void> Savepoint::release() {
    if (!db_) return {};
    auto r = db_->exec(fmt::format("RELEASE \"{}\"", name_));
    // Releasing inside a transaction makes nothing permanent; the COMMIT does. If it fails, db_
    // stays set and the destructor's ROLLBACK undoes the work.
    if (r && outer_) r = db_->exec("COMMIT");
    if (r) db_ = nullptr;
    return r;
}

bool table_has_column(SqlConnection& db, std::string_view table, std::string_view column) {
    auto st = db.prepare(fmt::format("PRAGMA table_info({})", table));
    if (!st) return false;
    while (true) {
        auto row = st->step();
        // An unknown table yields no rows, so it reads as false, as does a failing step.
        if (!row || !*row) return false;
        auto name = st->text(1);
        // Column 1 of table_info is the name. The comparison is exact, including upper and lower
        // case.
        if (name && *name == column) return true;
    }
}

namespace {

// SQLite keeps a trigger's text from "CREATE" to "END", without the closing ";".
std::string_view stored_trigger_text(std::string_view create_sql) {
    while (!create_sql.empty() && (create_sql.front() == ' ' || create_sql.front() == '\n')) create_sql.remove_prefix(1);
    // One loop for all three characters handles mixed endings: "END;\n" loses the newline first,
    // then the semicolon.
    while (!create_sql.empty() && (create_sql.back() == ' ' || create_sql.back() == '\n' || create_sql.back() == ';'))
        create_sql.remove_suffix(1);
    return create_sql;
}

SqlResult<void> drop_trigger(SqlConnection& db, std::string_view name) {
    std::string quoted = "\"";
    // Doubles quotes inside the name, so a"b becomes "a""b" and stays one identifier.
    for (char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    quoted += "\"";
    return db.exec(fmt::format("DROP TRIGGER IF EXISTS {}", quoted));
}

}  // namespace

SqlResult<bool> trigger_is_current(SqlConnection& db, std::string_view name, std::string_view create_sql) {
    auto stored = db.query_opt_text("SELECT sql FROM sqlite_schema WHERE type='trigger' AND name=?1", sql_params(name));
    if (!stored) return std::unexpected(std::move(stored).error());
    // A byte comparison, so a change in inner spacing counts as a new version. SQLite does not
    // keep IF NOT EXISTS in the stored text; a create_sql containing it would never match.
    return *stored && **stored == stored_trigger_text(create_sql);
}

SqlResult<void> drop_trigger_unless_current(SqlConnection& db, std::string_view name, std::string_view create_sql) {
    auto current = trigger_is_current(db, name, create_sql);
    if (!current) return std::unexpected(std::move(current).error());
    if (*current) return {};
    // Also reached when the trigger does not exist, where IF EXISTS makes the drop succeed without
    // effect.
    return drop_trigger(db, name);
}

SqlResult<void> ensure_trigger(SqlConnection& db, std::string_view name, std::string_view create_sql) {
    auto current = trigger_is_current(db, name, create_sql);
    if (!current) return std::unexpected(std::move(current).error());
    if (*current) return {};
    // The old trigger has to go first, since creating one under an existing name fails. Drop and
    // create are separate statements; only a surrounding transaction brings the old trigger back
    // if the create fails.
    if (auto r = drop_trigger(db, name); !r) return r;
    return db.exec(stored_trigger_text(create_sql));
}

}  // namespace lumarko
