// Opening catalogue connections, the count of open connections per file, catalogue metadata,
// cache ids, UUIDs and the clock of every time stamp.
#include "catalogue/catalogue.h"

#include <chrono>
#include <condition_variable>
#include <set>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>
#include <sqlite3.h>

#include "base/case_folding.h"
#include "base/text.h"
#include "catalogue/internal.h"

namespace lumarko {

namespace {

inline constexpr std::string_view kDefaultCatalogName = "Hauptkatalog";

constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

int natural_collation(void*, int la, const void* a, int lb, const void* b) {
    return compare_natural_filenames(std::string_view(static_cast<const char*>(a), static_cast<std::size_t>(la)),
                                     std::string_view(static_cast<const char*>(b), static_cast<std::size_t>(lb)));
}

// Open connections per file (the key is the file's canonical path) and the files being
// installed. Rule: both change only under g_open_mutex; g_open_changed is notified on every
// change so waiting installers and openers re-check.
std::mutex g_open_mutex;
std::condition_variable g_open_changed;
std::unordered_map<std::string, int> g_open_count;
std::set<std::string> g_installing;
thread_local bool t_installer = false;

std::string count_key(const std::filesystem::path& path) {
    std::error_code ec;
    auto canon = std::filesystem::weakly_canonical(path, ec);
    return (ec ? std::filesystem::absolute(path, ec) : canon).lexically_normal().string();
}

// fold_case(x): the search's case rule in SQL. Numbers are read as text the way LIKE reads them;
// NULL stays NULL.
void fold_case_function(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    if (!text) return sqlite3_result_error_nomem(ctx);
    std::string_view view(text, static_cast<std::size_t>(sqlite3_value_bytes(argv[0])));
    // Most values are already folded (numbers, lower-case words): handed back without a copy.
    bool unchanged = true;
    for (char c : view)
        if (static_cast<unsigned char>(c) >= 0x80 || (c >= 'A' && c <= 'Z')) {
            unchanged = false;
            break;
        }
    if (unchanged) return sqlite3_result_value(ctx, argv[0]);
    std::string folded = fold_case(view);
    sqlite3_result_text64(ctx, folded.data(), folded.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

std::string read_only_mode(const std::string& file_name) {
    std::error_code ec;
    for (const char* companion : {"-wal", "-shm", "-journal"})
        if (std::filesystem::exists(file_name + companion, ec)) return "ro";
    return "ro&immutable=1";
}

}  // namespace

std::expected<std::string, std::string> sqlite_file_name(const std::filesystem::path& path) {
    std::error_code ec;
    std::string name = path.empty() ? std::string() : std::filesystem::absolute(path, ec).string();
    // A NUL would cut the name short and open another file; an absolute path never reads as
    // a "file:" URI.
    if (name.empty() || ec || name.find('\0') != std::string::npos)
        return std::unexpected(fmt::format("Der Pfad der Katalogdatei kann nicht sicher übergeben werden: {}",
                                           utf8_lossy(path.string())));
    return name;
}

std::string sqlite_existing_file_uri(const std::string& file_name, std::string_view mode) {
    // Every byte outside the unreserved set is percent-encoded, so the URI names exactly these bytes.
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (unsigned char c : file_name) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 15];
        }
    }
    return uri + "?mode=" + std::string(mode);
}

CatalogConnection::CatalogConnection(CatalogConnection&& o) noexcept
    : SqlConnection(std::move(o)), counted_(std::exchange(o.counted_, {})) {}

CatalogConnection& CatalogConnection::operator=(CatalogConnection&& o) noexcept {
    if (this != &o) {
        release_count();
        SqlConnection::operator=(std::move(o));
        counted_ = std::exchange(o.counted_, {});
    }
    return *this;
}

CatalogConnection::~CatalogConnection() { release_count(); }

void CatalogConnection::release_count() {
    if (counted_.empty()) return;
    std::lock_guard lock(g_open_mutex);
    if (auto it = g_open_count.find(counted_); it != g_open_count.end() && --it->second <= 0) g_open_count.erase(it);
    counted_.clear();
    g_open_changed.notify_all();
}

std::expected<CatalogConnection, std::string> open_catalog_connection(const std::filesystem::path& path,
                                                                      CatalogOpen how) {
    const bool foreign = how == CatalogOpen::picked;
    auto file_name = sqlite_file_name(path);
    if (!file_name) return std::unexpected(file_name.error());
    std::string key = count_key(path);
    {
        std::unique_lock lock(g_open_mutex);
        if (!t_installer &&
            !g_open_changed.wait_for(lock, std::chrono::seconds(30), [&] { return !g_installing.count(key); }))
            return std::unexpected("Der Katalog wird gerade ausgetauscht. Bitte erneut versuchen.");
        // Counted before the file is opened, so an installer never misses a connection in the making.
        ++g_open_count[key];
    }
    CatalogConnection conn;
    conn.counted_ = key;
    // A picked file must exist: opening it must never leave an empty new file behind. It is only
    // read, and while no journal lies beside it, as an unchanging file: no "-wal" or "-shm"
    // appears beside it that a kill could leave there, and a full disk of ours cannot make it
    // unreadable.
    auto opened = foreign ? SqlConnection::open(sqlite_existing_file_uri(*file_name, read_only_mode(*file_name)),
                                                SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX)
                          : SqlConnection::open(*file_name, kOpenFlags);
    if (!opened) return std::unexpected(sql_error_text(opened.error()));
    static_cast<SqlConnection&>(conn) = std::move(*opened);
    sqlite3* db = conn.handle();
    // Waiting for other connections must be in force before the first statement reads anything.
    sqlite3_busy_timeout(db, 5000);
    int rc = sqlite3_create_collation_v2(db, "NATURAL_FILENAME", SQLITE_UTF8, nullptr, natural_collation, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(sql_error_text(conn.last_error(rc)));
    rc = sqlite3_create_function_v2(db, "fold_case", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                    fold_case_function, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(sql_error_text(conn.last_error(rc)));
    // No writes to the schema or to shadow tables through SQL, whatever a file asks for.
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    // A file from outside may carry triggers and views of its own: they may not call
    // functions or virtual tables that are not harmless. (Our own triggers feed the FTS5
    // table, which SQLite does not count as harmless, so this is not set for our files.)
    if (foreign) sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    if (auto r = conn.exec("PRAGMA foreign_keys=ON; PRAGMA synchronous=NORMAL; PRAGMA busy_timeout=5000;"); !r)
        return std::unexpected(sql_error_text(r.error()));
    return conn;
}

bool CatalogConnection::begin_install(const std::filesystem::path& path, std::chrono::milliseconds limit) {
    std::string key = count_key(path);
    std::unique_lock lock(g_open_mutex);
    if (!g_open_changed.wait_for(lock, limit, [&] { return !g_installing.count(key); })) return false;
    g_installing.insert(key);
    if (!g_open_changed.wait_for(lock, limit, [&] { return !g_open_count.count(key); })) {
        g_installing.erase(key);
        g_open_changed.notify_all();
        return false;
    }
    t_installer = true;
    return true;
}

void CatalogConnection::end_install(const std::filesystem::path& path) {
    std::string key = count_key(path);
    std::lock_guard lock(g_open_mutex);
    g_installing.erase(key);
    t_installer = false;
    g_open_changed.notify_all();
}

// ---- catalogue metadata ----

std::expected<std::optional<std::string>, std::string> get_catalog_meta(SqlConnection& db, std::string_view key) {
    auto r = db.query_opt_text("SELECT value FROM catalog_meta WHERE key=?1", sql_params(key));
    if (!r) return std::unexpected(sql_error_text(r.error()));
    return *r;
}

std::expected<void, std::string> set_catalog_meta(SqlConnection& db, std::string_view key,
                                                  std::optional<std::string_view> value) {
    auto r = value ? db.execute("INSERT INTO catalog_meta(key, value) VALUES(?1, ?2)\n"
                                "                 ON CONFLICT(key) DO UPDATE SET value=excluded.value",
                                sql_params(key, *value))
                   : db.execute("DELETE FROM catalog_meta WHERE key=?1", sql_params(key));
    if (!r) return std::unexpected(sql_error_text(r.error()));
    return {};
}

std::expected<std::string, std::string> read_catalog_name(SqlConnection& db) {
    auto r = db.query_opt_text("SELECT value FROM catalog_meta WHERE key='name'");
    if (!r) return std::unexpected(sql_error_text(r.error()));
    return r->value_or(std::string(kDefaultCatalogName));
}

std::expected<std::string, std::string> catalog_cache_id(SqlConnection& db) {
    auto r = get_catalog_meta(db, "cache_id");
    if (!r) return std::unexpected(r.error());
    return r->value_or("main");
}

std::int64_t now_unix_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string new_cache_id() { return "catalog-" + new_uuid_v4(); }

std::string sql_path_in_folder(std::string_view column, int param) {
    // '0' is the byte after '/': the range holds exactly the texts that start with "<folder>/";
    // for the root "/" that is every absolute path.
    return fmt::format("({0} = ?{1} OR ({0} >= rtrim(?{1}, '/') || '/' AND {0} < rtrim(?{1}, '/') || '0'))", column,
                       param);
}

}  // namespace lumarko
