// Catalogue files as a whole: copies with VACUUM INTO, installing a new active file, the
// thumbnail survey of an incoming copy, trash reconciliation, save, new catalogue, backups,
// statistics and the clean-up selection.
#include "catalog_files/internal.h"

#include "base/failure_text.h"
#include "platform/user_document.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <unordered_set>

#include <fmt/format.h>
#include <sqlite3.h>
#include "base/json/json.h"
#include "catalogue/navigation_records.h"

#include "base/shell.h"

#include "base/text.h"
#include "platform/asset_scope.h"
#include "platform/trash.h"

namespace lumarko {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBackupSuffix = "-Sicherheitskopie-";
constexpr std::string_view kLeftOutsideOne =
    "1 Eintrag des gewählten Katalogs nennt eine Datei außerhalb seiner Quellordner und wurde nicht übernommen.";
constexpr std::string_view kLeftOutsideMany =
    "{} Einträge des gewählten Katalogs nennen Dateien außerhalb seiner Quellordner und wurden nicht übernommen.";
constexpr std::string_view kLeftThroughLinkOne =
    "1 Eintrag des gewählten Katalogs erreicht seine Datei über eine Verknüpfung und wurde nicht übernommen.";
constexpr std::string_view kLeftThroughLinkMany =
    "{} Einträge des gewählten Katalogs erreichen ihre Dateien über eine Verknüpfung und wurden nicht übernommen.";
constexpr std::string_view kLeftNotInTrashOne =
    "1 Eintrag des gewählten Katalogs nennt eine gelöschte Datei, deren Herkunft der Papierkorb dieses Benutzers nicht "
    "bestätigt, und wurde nicht übernommen.";
constexpr std::string_view kLeftNotInTrashMany =
    "{} Einträge des gewählten Katalogs nennen gelöschte Dateien, deren Herkunft der Papierkorb dieses Benutzers nicht "
    "bestätigt, und wurden nicht übernommen.";
constexpr std::string_view kNotACatalogueText =
    "Die gewählte Datei ist kein lesbarer Lumarko-Katalog. Der Katalog wurde nicht verändert.";

std::string path_text(const fs::path& p) { return utf8_lossy(p.string()); }

// A path as this program writes it: absolute, without empty, "." or ".." parts, without a
// closing "/" and without NUL. Anything else from a foreign file could name another file than it
// seems to, or reach a program as an option ("--version").
bool plain_absolute_path(std::string_view p) {
    if (!p.starts_with('/') || p.find('\0') != std::string_view::npos) return false;
    if (p == "/") return true;
    if (p.ends_with('/')) return false;
    for (std::size_t at = 1; at <= p.size();) {
        const std::size_t next = std::min(p.find('/', at), p.size());
        const std::string_view part = p.substr(at, next - at);
        if (part.empty() || part == "." || part == "..") return false;
        at = next + 1;
    }
    return true;
}

// Whether a file is reached from its root the way the import reaches files: through real
// folders, never through a link below the root (the root itself may be one). A part that is
// missing ends the walk: nothing below it can lead elsewhere yet. Folders found real are kept,
// so the rows of one folder cost one look at it.
class LinkFreeWalk {
public:
    bool reaches(const PathKey& root, std::string_view path) {
        const std::string& top = root.text();
        std::string at = top == "/" ? std::string() : top;
        for (std::size_t start = top == "/" ? 1 : top.size() + 1; start < path.size();) {
            const std::size_t end = std::min(path.find('/', start), path.size());
            at += "/";
            at += path.substr(start, end - start);
            const bool folder = end < path.size();
            start = end + 1;
            if (folder && real_folders_.contains(at)) continue;
            struct stat st{};
            if (::lstat(at.c_str(), &st) != 0) return true;
            if (S_ISLNK(st.st_mode)) return false;
            if (!folder) return true;
            if (!S_ISDIR(st.st_mode)) return true;
            real_folders_.insert(at);
        }
        return true;
    }

private:
    std::unordered_set<std::string> real_folders_;
};

// Why an asset of a picked catalogue was left out; the order of the notice's sentences.
enum class LeftOutReason : int { outside_roots = 0, through_link = 1, not_in_trash = 2 };

// A catalogue made elsewhere keeps no trigger or view (whatever its name: ours are made anew by
// the migration), no root that is no plain absolute path or a system folder ("/" would open the
// whole disk to the media server), nor one whose links lead to one, and no asset that this
// program would not have kept itself: a live asset lies in one of the file's own roots and is
// reached from it through real folders; a trashed one was there (its original path), and the
// trash of this user holds it under a note that names that path, as our trash moves leave
// them. Anything else would let the file point trash, turn, restore or "Öffnen mit" at any file
// of the user. Its file journal describes moves of another program's run, never to be settled
// here, and the folders its shows and jobs wrote to are the other user's choice: the user picks
// them again.
std::expected<LeftOutRows, std::string> drop_unsafe_foreign_parts(SqlConnection& db) {
    auto fail = [](const SqlError& e) { return std::unexpected(sql_error_text(e)); };
    auto names = db.query_rows("SELECT type, name FROM sqlite_master WHERE type IN ('trigger', 'view')", {},
                               [](const Row& r) -> SqlResult<std::pair<std::string, std::string>> {
                                   return std::pair{LK_TRY(r.text(0)), LK_TRY(r.text(1))};
                               });
    if (!names) return fail(names.error());
    for (const auto& [type, name] : *names) {
        std::string quoted = "\"";
        for (char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        quoted += "\"";
        if (auto r = db.exec(fmt::format("DROP {} IF EXISTS {}", type == "view" ? "VIEW" : "TRIGGER", quoted)); !r)
            return fail(r.error());
    }
    auto has_table = [&](std::string_view table) {
        auto n = db.query_int("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name=?1", sql_params(std::string(table)));
        return n && *n > 0;
    };
    if (has_table("file_journal"))
        if (auto r = db.exec("DELETE FROM file_journal"); !r) return fail(r.error());
    if (has_table("slideshow_projects") && table_has_column(db, "slideshow_projects", "export_path"))
        if (auto r = db.exec("UPDATE slideshow_projects SET export_path=NULL"); !r) return fail(r.error());
    if (has_table("topaz_jobs") && table_has_column(db, "topaz_jobs", "output_path"))
        if (auto r = db.exec("UPDATE topaz_jobs SET output_path=NULL"); !r) return fail(r.error());
    const bool with_roots = has_table("roots") && table_has_column(db, "assets", "root_id");
    std::int64_t roots_dropped = 0;
    std::vector<PathKey> kept_roots, linked_roots;
    if (auto r = db.exec("CREATE TEMP TABLE IF NOT EXISTS refused_roots(id INTEGER PRIMARY KEY, reason INTEGER NOT NULL)"); !r)
        return fail(r.error());
    if (has_table("roots")) {
        auto roots = db.query_rows("SELECT id, COALESCE(CAST(path AS TEXT), '') FROM roots", {},
                                   [](const Row& r) -> SqlResult<std::pair<std::int64_t, std::string>> {
                                       return std::pair{LK_TRY(r.integer(0)), LK_TRY(r.text(1))};
                                   });
        if (!roots) return fail(roots.error());
        for (const auto& [id, path] : *roots) {
            LeftOutReason reason = LeftOutReason::outside_roots;
            if (plain_absolute_path(path) && !platform::is_system_folder(path)) {
                std::error_code ec;
                const fs::path real = fs::weakly_canonical(path, ec);
                if (ec || !platform::is_system_folder(real)) {
                    kept_roots.emplace_back(path);
                    continue;
                }
                linked_roots.emplace_back(path);
                reason = LeftOutReason::through_link;
            }
            if (auto r = db.execute("INSERT OR IGNORE INTO temp.refused_roots(id, reason) VALUES(?1, ?2)",
                                    sql_params(id, static_cast<std::int64_t>(reason)));
                !r)
                return fail(r.error());
            ++roots_dropped;
        }
    }
    const bool with_trash = table_has_column(db, "assets", "trash_original_path");
    auto assets = db.query_rows(with_trash ? "SELECT id, COALESCE(CAST(path AS TEXT), ''), CAST(trash_original_path AS TEXT) "
                                             "FROM assets"
                                           : "SELECT id, COALESCE(CAST(path AS TEXT), ''), NULL FROM assets",
                                {}, [](const Row& r) -> SqlResult<std::tuple<std::int64_t, std::string, std::optional<std::string>>> {
                                    return std::tuple{LK_TRY(r.integer(0)), LK_TRY(r.text(1)), LK_TRY(r.opt_text(2))};
                                });
    if (!assets) return fail(assets.error());
    // Judged from the innermost kept root that holds the path: the one the import would have found it from.
    LinkFreeWalk walk;
    auto judge_place = [&](const std::string& path) -> std::optional<LeftOutReason> {
        if (!plain_absolute_path(path) || path == "/") return LeftOutReason::outside_roots;
        const PathKey key(path);
        const PathKey* innermost = nullptr;
        for (const PathKey& root : kept_roots)
            if (key.is_within(root) && (!innermost || root.text().size() > innermost->text().size())) innermost = &root;
        if (!innermost)
            return std::ranges::any_of(linked_roots, [&](const PathKey& root) { return key.is_within(root); })
                       ? LeftOutReason::through_link
                       : LeftOutReason::outside_roots;
        if (!walk.reaches(*innermost, key.text())) return LeftOutReason::through_link;
        return std::nullopt;
    };
    if (auto r = db.exec("CREATE TEMP TABLE IF NOT EXISTS refused_assets(id INTEGER PRIMARY KEY, reason INTEGER NOT NULL)"); !r)
        return fail(r.error());
    for (const auto& [id, path, trashed_from] : *assets) {
        std::optional<LeftOutReason> refused = judge_place(trashed_from ? *trashed_from : path);
        if (!refused && trashed_from) {
            auto noted = plain_absolute_path(path) ? platform::noted_original_of(path) : std::nullopt;
            if (!noted || PathKey(*noted) != PathKey(*trashed_from)) refused = LeftOutReason::not_in_trash;
        }
        if (!refused) continue;
        if (auto r = db.execute("INSERT OR IGNORE INTO temp.refused_assets(id, reason) VALUES(?1, ?2)",
                                sql_params(id, static_cast<std::int64_t>(*refused)));
            !r)
            return fail(r.error());
    }
    if (with_roots)
        if (auto r = db.exec("INSERT OR IGNORE INTO temp.refused_assets(id, reason) SELECT assets.id, refused_roots.reason FROM "
                             "assets JOIN temp.refused_roots ON refused_roots.id=assets.root_id");
            !r)
            return fail(r.error());
    auto counted = db.query_rows("SELECT reason, COUNT(*) FROM temp.refused_assets GROUP BY reason", {},
                                 [](const Row& r) -> SqlResult<std::pair<std::int64_t, std::int64_t>> {
                                     return std::pair{LK_TRY(r.integer(0)), LK_TRY(r.integer(1))};
                                 });
    if (!counted) return fail(counted.error());
    LeftOutRows left_out;
    for (const auto& [reason, n] : *counted) {
        const auto count = static_cast<std::uint64_t>(n);
        switch (static_cast<LeftOutReason>(reason)) {
            case LeftOutReason::through_link: left_out.through_link += count; break;
            case LeftOutReason::not_in_trash: left_out.not_in_trash += count; break;
            default: left_out.outside_roots += count; break;
        }
    }
    if (auto r = db.exec("DELETE FROM assets WHERE id IN (SELECT id FROM temp.refused_assets)"); !r) return fail(r.error());
    if (has_table("roots"))
        if (auto r = db.exec("DELETE FROM roots WHERE id IN (SELECT id FROM temp.refused_roots)"); !r) return fail(r.error());
    (void)db.exec("DROP TABLE IF EXISTS temp.refused_assets; DROP TABLE IF EXISTS temp.refused_roots;");
    if (roots_dropped > 0 || left_out.total() > 0)
        log_raw_failure("Fremder Katalog",
                        fmt::format("{} Quellordner und {} Dateien nicht übernommen ({} außerhalb der eigenen Quellordner, "
                                    "{} über eine Verknüpfung, {} nicht im Papierkorb dieses Benutzers)",
                                    roots_dropped, left_out.total(), left_out.outside_roots, left_out.through_link,
                                    left_out.not_in_trash));
    return left_out;
}

std::string io_text(const std::error_code& ec) { return error_code_cause_text(ec); }

}  // namespace

std::optional<std::string> left_out_notice(const LeftOutRows& left_out) {
    std::string text;
    auto add = [&](std::uint64_t n, std::string_view one, std::string_view many) {
        if (n == 0) return;
        if (!text.empty()) text += " ";
        text += n == 1 ? std::string(one) : fmt::format(fmt::runtime(many), n);
    };
    add(left_out.outside_roots, kLeftOutsideOne, kLeftOutsideMany);
    add(left_out.through_link, kLeftThroughLinkOne, kLeftThroughLinkMany);
    add(left_out.not_in_trash, kLeftNotInTrashOne, kLeftNotInTrashMany);
    if (text.empty()) return std::nullopt;
    return text;
}

namespace {

std::expected<void, std::string> sql_step(SqlResult<void> r) {
    if (!r) return std::unexpected(sql_error_text(r.error()));
    return {};
}

bool regular_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec) && !ec;
}

std::string local_time_stamp() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                       tm.tm_min, tm.tm_sec);
}

fs::path with_suffix(const fs::path& p, std::string_view suffix) { return fs::path(p.string() + std::string(suffix)); }

constexpr std::string_view kCompanions[] = {"-journal", "-wal", "-shm"};

// A catalogue file and the journal files SQLite keeps beside it; a stale journal left beside a
// new file would be played into it.
void remove_catalog_file_set(const fs::path& p) {
    (void)remove_file_if_present(p);
    for (auto suffix : kCompanions) (void)remove_file_if_present(with_suffix(p, suffix));
}

std::expected<void, std::string> sync_path(const fs::path& p, bool folder) {
    int fd = ::open(p.c_str(), (folder ? O_DIRECTORY : 0) | O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(io_text(std::error_code(errno, std::generic_category())));
    int rc = ::fsync(fd);
    int err = errno;
    ::close(fd);
    if (rc != 0) return std::unexpected(io_text(std::error_code(err, std::generic_category())));
    return {};
}

// Renames a finished, synced file over `target`, with the target's old journal files gone first
// so none of them is played into the new file, and syncs the folder so the new name lasts.
std::expected<void, std::string> rename_into_place(const fs::path& temporary, const fs::path& target) {
    if (auto r = sync_path(temporary, false); !r) return r;
    for (auto suffix : kCompanions) (void)remove_file_if_present(with_suffix(target, suffix));
    std::error_code ec;
    fs::rename(temporary, target, ec);
    if (ec) return std::unexpected(io_text(ec));
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    return sync_path(folder, true);
}

// A copy of `source` that appears at `target` only when whole: written beside it under a
// temporary name, finished by `finish` (may be empty), synced, then renamed over the target.
// A kill at any moment leaves the old target or the complete new one.
std::expected<void, std::string> write_whole_catalog_copy(
    const fs::path& source, const fs::path& target,
    const std::function<std::expected<void, std::string>(const fs::path&)>& finish) {
    const fs::path temporary = with_suffix(target, ".tmp-" + new_uuid_v4().substr(0, 8));
    auto result = [&]() -> std::expected<void, std::string> {
        if (auto r = copy_catalog_with_vacuum(source, temporary, false); !r) return r;
        if (finish)
            if (auto r = finish(temporary); !r) return r;
        return rename_into_place(temporary, target);
    }();
    if (!result) remove_catalog_file_set(temporary);
    return result;
}

std::uint32_t big_endian(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Whether a file looks like a whole database: SQLite's header, no rollback journal beside it
// that would still undo a write, and a file long enough for the page count the header gives
// (when the header's count is valid and no write-ahead log holds later pages).
bool is_whole_database_file(const fs::path& p) {
    std::error_code ec;
    if (auto j = fs::file_size(with_suffix(p, "-journal"), ec); !ec && j > 0) return false;
    // Read without blocking: a FIFO among the backups or picked by the user never holds us up.
    auto fd = platform::open_user_document(p, platform::kCatalogueFileLimit);
    if (!fd) return false;
    unsigned char h[100] = {};
    std::size_t got = 0;
    while (got < sizeof h) {
        auto n = platform::read_some(fd->get(), reinterpret_cast<char*>(h) + got, sizeof h - got);
        if (!n || *n == 0) return false;
        got += *n;
    }
    if (std::memcmp(h, "SQLite format 3", 16) != 0) return false;
    std::uint64_t page = (std::uint64_t{h[16]} << 8) | h[17];
    if (page == 1) page = 65536;
    if (page < 512 || (page & (page - 1)) != 0) return false;
    std::uint32_t pages = big_endian(h + 28);
    if (pages == 0 || big_endian(h + 24) != big_endian(h + 92)) return true;
    if (auto w = fs::file_size(with_suffix(p, "-wal"), ec); !ec && w > 0) return true;
    auto size = fs::file_size(p, ec);
    return !ec && size >= pages * page;
}

bool is_backup_of(const fs::directory_entry& entry, std::string_view prefix) {
    std::error_code ec;
    if (!entry.is_regular_file(ec) || ec) return false;
    const fs::path& p = entry.path();
    return p.extension() == ".sqlite3" && p.filename().string().starts_with(prefix) && is_whole_database_file(p);
}

constexpr std::string_view kTablesNeedAnotherProgramText =
    "Die gewählte Datei enthält {}, die Lumarko nicht lesen kann, weil sie Funktionen oder Erweiterungen einer anderen "
    "Anwendung braucht. Der Katalog wurde nicht verändert.";
constexpr std::string_view kTablesNotCopyableText =
    "Die gewählte Datei enthält {}, die Lumarko nicht kopieren kann. Der Katalog wurde nicht verändert.";

// "die Tabelle „a“" or "die Tabellen „a“, „b“".
std::string table_words(const std::vector<std::string>& tables) {
    std::string names;
    for (const auto& n : tables) names += (names.empty() ? "" : ", ") + ("„" + n + "“");
    return (tables.size() == 1 ? "die Tabelle " : "die Tabellen ") + names;
}

std::string quoted_name(std::string_view name) {
    std::string quoted = "\"";
    for (char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

// A stored table made again as SQLite itself reads the schema: its text's first statement only,
// and only a CREATE, so whatever a crafted file puts behind it never runs.
bool create_as_stored(sqlite3* db, const std::string& sql) {
    if (!sql.starts_with("CREATE ")) return false;
    sqlite3_stmt* st = nullptr;
    const bool made = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &st, nullptr) == SQLITE_OK &&
                      st && sqlite3_step(st) == SQLITE_DONE;
    sqlite3_finalize(st);
    return made;
}

}  // namespace

namespace {

// The tables of a picked file whose rows the copy cannot write again: this SQLite's copy miscounts
// the values of some tables with computed columns once their schema is read back from a file
// (a check beside a computed column). Each table with computed columns is tried alone: made in
// a scratch file beside `scratch_near` with one of its rows, read back, and copied.
std::vector<std::string> tables_the_copy_cannot_write(const fs::path& source, const fs::path& scratch_near) {
    std::vector<std::string> out;
    auto source_name = sqlite_file_name(source);
    if (!source_name) return out;
    auto src = open_catalog_connection(source, CatalogOpen::picked);
    if (!src) return out;
    auto tables = src->query_rows(
        "SELECT name, sql FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' AND sql IS NOT NULL ORDER BY name",
        {}, [](const Row& r) -> SqlResult<std::pair<std::string, std::string>> {
            return std::pair{LK_TRY(r.text(0)), LK_TRY(r.text(1))};
        });
    if (!tables) return out;
    const fs::path scratch = sibling_path(scratch_near, "catalog-probe.tmp.sqlite3");
    for (const auto& [name, sql] : *tables) {
        const std::string quoted = quoted_name(name);
        auto columns = src->query_rows("SELECT name, hidden FROM pragma_table_xinfo(?1)", sql_params(name),
                                       [](const Row& r) -> SqlResult<std::pair<std::string, std::int64_t>> {
                                           return std::pair{LK_TRY(r.text(0)), LK_TRY(r.integer(1))};
                                       });
        if (!columns || std::ranges::none_of(*columns, [](const auto& c) { return c.second == 2 || c.second == 3; })) continue;
        std::string stored;
        for (const auto& [column, hidden] : *columns)
            if (hidden == 0) stored += (stored.empty() ? "" : ", ") + quoted_name(column);
        remove_catalog_file_set(scratch);
        bool fails = false;
        {
            auto probe = SqlConnection::open(scratch.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
            if (!probe) break;
            sqlite3_db_config(probe->handle(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
            sqlite3_db_config(probe->handle(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
            if (!create_as_stored(probe->handle(), sql)) continue;
            if (!probe->execute("ATTACH DATABASE ?1 AS picked", sql_params(sqlite_existing_file_uri(*source_name, "ro"))))
                continue;
            const bool copied = !stored.empty() && probe->exec(fmt::format("INSERT INTO main.{0}({1}) SELECT {1} FROM picked.{0} "
                                                                           "LIMIT 1",
                                                                           quoted, stored));
            (void)probe->exec("DETACH DATABASE picked");
            if (!copied) continue;
        }
        {
            auto reread = SqlConnection::open(scratch.string(), SQLITE_OPEN_READONLY);
            if (!reread) continue;
            sqlite3_db_config(reread->handle(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
            fails = !reread->exec("VACUUM INTO ':memory:'");
        }
        if (fails) out.push_back(utf8_lossy(name));
    }
    remove_catalog_file_set(scratch);
    return out;
}

}  // namespace

std::expected<void, std::string> write_catalog_meta(SqlConnection& db, std::string_view key,
                                                    std::optional<std::string_view> value) {
    auto r = value ? db.execute("INSERT INTO catalog_meta(key, value) VALUES(?1, ?2)\n"
                                "                 ON CONFLICT(key) DO UPDATE SET value=excluded.value",
                                sql_params(key, *value))
                   : db.execute("DELETE FROM catalog_meta WHERE key=?1", sql_params(key));
    if (!r) return std::unexpected(sql_error_text(r.error()));
    return {};
}

// ---- names and paths ----

bool is_same_catalog_file(const fs::path& a, const fs::path& b) {
    if (a.lexically_normal() == b.lexically_normal()) return true;
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
}

fs::path sibling_path(const fs::path& active, std::string_view file_name) {
    fs::path p = active;
    p.replace_filename(file_name);
    return p;
}

// ---- file primitives ----


std::expected<void, std::string> check_lumarko_catalog_file(const fs::path& path) {
    if (auto r = platform::check_user_document(path, platform::kCatalogueFileLimit); !r)
        return std::unexpected(fmt::format("{}. Der Katalog wurde nicht verändert.", r.error()));
    if (!is_whole_database_file(path)) return std::unexpected(std::string(kNotACatalogueText));
    auto db = open_catalog_connection(path, CatalogOpen::picked);
    if (!db) return std::unexpected(std::string(kNotACatalogueText));
    auto tables = db->query_int(
        "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name IN ('assets', 'catalog_meta')");
    bool readable = tables && *tables == 2 && db->query_int("SELECT COUNT(*) FROM assets") &&
                    db->query_rows("SELECT key, value FROM catalog_meta", {}, [](const Row& r) { return r.text(0); });
    if (!readable) return std::unexpected(std::string(kNotACatalogueText));
    // Every table is copied whole: one this program cannot write (a check or computed column
    // calling a function it lacks, a full-text table with an unknown tokenizer) would fail the
    // copy with a bare database code, so it is named here. Each table is made alone in memory and
    // a copy of its rows prepared there; nothing of the file runs.
    auto all_tables = db->query_rows(
        "SELECT name, sql FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' AND sql IS NOT NULL ORDER BY name",
        {}, [](const Row& r) -> SqlResult<std::pair<std::string, std::string>> {
            return std::pair{LK_TRY(r.text(0)), LK_TRY(r.text(1))};
        });
    if (!all_tables) return std::unexpected(std::string(kNotACatalogueText));
    std::vector<std::string> unusable;
    for (const auto& [name, sql] : *all_tables) {
        auto scratch = SqlConnection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        if (!scratch) return std::unexpected(std::string(kNotACatalogueText));
        sqlite3_db_config(scratch->handle(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
        std::string quoted = "\"";
        for (char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        quoted += "\"";
        // A write compiles its checks and computed columns; a full-text table takes rows only as a copy.
        const bool usable = create_as_stored(scratch->handle(), sql) && scratch->prepare(fmt::format("SELECT * FROM {}", quoted)) &&
                            (scratch->prepare(fmt::format("INSERT INTO {} DEFAULT VALUES", quoted)) ||
                             scratch->prepare(fmt::format("INSERT INTO {0} SELECT * FROM {0}", quoted)));
        if (!usable) unusable.push_back(utf8_lossy(name));
    }
    if (!unusable.empty())
        return std::unexpected(fmt::format(fmt::runtime(kTablesNeedAnotherProgramText), table_words(unusable)));
    return {};
}

void remove_catalog_leftovers(const fs::path& active, const fs::path& backups_dir) {
    for (auto name : {"catalog-add.tmp.sqlite3", "catalog-replace.tmp.sqlite3", "catalog-new.tmp.sqlite3",
                      "catalog-probe.tmp.sqlite3"})
        remove_catalog_file_set(sibling_path(active, name));
    // Unfinished backups never got their final name; their temporary files are all that is left.
    std::error_code ec;
    for (fs::directory_iterator it(backups_dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().find(".sqlite3.tmp-") != std::string::npos) (void)remove_file_if_present(it->path());
}

std::expected<void, std::string> checkpoint_catalog(const fs::path& path) {
    auto db = open_catalog_connection(path);
    if (!db) return std::unexpected(db.error());
    return sql_step(db->exec("PRAGMA wal_checkpoint(TRUNCATE);"));
}

std::expected<void, std::string> remove_file_if_present(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(io_text(ec));
    return {};
}

std::expected<void, std::string> copy_catalog_with_vacuum(const fs::path& source, const fs::path& target,
                                                          bool foreign_source, LeftOutRows* left_out) {
    if (left_out) *left_out = {};
    auto target_name = sqlite_file_name(target);
    if (!target_name) return std::unexpected(target_name.error());
    if (auto r = remove_file_if_present(target); !r) return r;
    for (auto suffix : kCompanions) (void)remove_file_if_present(with_suffix(target, suffix));
    if (foreign_source)
        if (auto r = check_lumarko_catalog_file(source); !r) return r;
    auto src = open_catalog_connection(source, foreign_source ? CatalogOpen::picked : CatalogOpen::own);
    if (!src) return std::unexpected(src.error());
    (void)src->exec("PRAGMA cache_size=-65536;");
    auto copied = src->execute("VACUUM INTO ?1", sql_params(*target_name));
    if (!copied) {
        std::string text = sql_error_text(copied.error());
        remove_catalog_file_set(target);
        if (foreign_source)
            if (auto tables = tables_the_copy_cannot_write(source, target); !tables.empty())
                return std::unexpected(fmt::format(fmt::runtime(kTablesNotCopyableText), table_words(tables)));
        return std::unexpected(std::move(text));
    }
    if (foreign_source) {
        // The copy becomes a catalogue of ours: nothing of the foreign file may run in it.
        auto db = open_catalog_connection(target);
        if (!db) return std::unexpected(db.error());
        auto dropped = drop_unsafe_foreign_parts(*db);
        if (!dropped) return std::unexpected(dropped.error());
        if (left_out) *left_out = *dropped;
        // Identities name thumbnail files: one that is no UUID gets a new one from the migration.
        std::string hex = "[0-9a-fA-F]", pattern;
        for (int n : {8, 4, 4, 4, 12}) {
            if (!pattern.empty()) pattern += "-";
            for (int i = 0; i < n; ++i) pattern += hex;
        }
        if (table_has_column(*db, "assets", "asset_uuid"))
            if (auto r = db->execute("UPDATE assets SET asset_uuid=NULL WHERE asset_uuid IS NOT NULL AND asset_uuid NOT GLOB ?1",
                                     sql_params(pattern));
                !r)
                return std::unexpected(sql_error_text(r.error()));
    }
    if (auto r = open_and_migrate_catalog(target); !r) return r;
    return checkpoint_catalog(target);
}

std::expected<void, std::string> install_catalog_file(const fs::path& active, const fs::path& temporary) {
    if (auto r = checkpoint_catalog(temporary); !r) return r;
    // Connections that are still open would write into the replaced file and lose their work.
    if (!CatalogConnection::begin_install(active, std::chrono::seconds(5)))
        return std::unexpected(
            "Der Katalog wird noch von einem anderen Vorgang benutzt. Der Katalog wurde nicht verändert.");
    struct GateEnd {
        const fs::path& p;
        ~GateEnd() { CatalogConnection::end_install(p); }
    } gate_end{active};
    const fs::path wal = active.string() + "-wal", shm = active.string() + "-shm";
    // Everything committed must be in the main file before its journal goes.
    if (fs::exists(active))
        if (auto r = checkpoint_catalog(active); !r) return r;
    (void)remove_file_if_present(wal);
    (void)remove_file_if_present(shm);
    if (auto r = rename_into_place(temporary, active); !r) return r;
    (void)remove_file_if_present(wal);
    (void)remove_file_if_present(shm);
    return open_and_migrate_catalog(active);
}

std::expected<std::pair<std::vector<ThumbnailFileEntry>, ThumbnailCacheTransfer>, std::string> collect_thumbnail_files(
    const fs::path& path) {
    auto db = open_catalog_connection(path);
    if (!db) return std::unexpected(db.error());
    auto rows = db->query_rows("SELECT asset_uuid, thumb_path, thumbnail_version FROM assets WHERE COALESCE(thumb_path, '') <> ''",
                               {}, [](const Row& r) -> SqlResult<ThumbnailFileEntry> {
                                   return ThumbnailFileEntry{LK_TRY(r.text(0)), LK_TRY(r.text(1)), LK_TRY(r.integer(2))};
                               });
    if (!rows) return std::unexpected(sql_error_text(rows.error()));
    std::vector<ThumbnailFileEntry> usable;
    ThumbnailCacheTransfer counts;
    for (auto& row : *rows) {
        std::string name = fs::path(row.thumb_path).filename().string();
        if (trim_ascii(row.asset_uuid).empty() || name.empty() || !check_utf8(name).valid || name != row.asset_uuid + ".jpg") {
            ++counts.invalid;
        } else if (!regular_file(row.thumb_path)) {
            ++counts.missing;
        } else {
            ++counts.available;
            usable.push_back(std::move(row));
        }
    }
    return std::pair{std::move(usable), counts};
}

std::expected<void, std::string> prepare_incoming_catalog(const fs::path& temporary, const fs::path& catalog_caches_dir,
                                                          const TrashReconciler& reconcile) {
    if (reconcile) {
        auto db = open_catalog_connection(temporary);
        if (!db) return std::unexpected(db.error());
        if (auto r = reconcile(*db, catalog_caches_dir); !r) return r;
    }
    return checkpoint_catalog(temporary);
}

// ---- save, save as, new ----

std::expected<std::optional<fs::path>, std::string> choose_catalog_save_path(Shell& shell, const fs::path& active) {
    DialogRequest request;
    request.kind = DialogKind::save_file;
    request.title = "Katalog speichern";
    request.filters = {{"Lumarko Katalog", {"sqlite3", "sqlite", "db"}}};
    {
        auto db = open_catalog_connection(active);
        if (!db) return std::unexpected(db.error());
        auto saved = get_catalog_meta(*db, "saved_path");
        if (!saved) return std::unexpected(saved.error());
        if (*saved && !trim_ascii(**saved).empty()) {
            fs::path p(**saved);
            if (p.has_parent_path()) request.default_path = p.parent_path().string();
            std::string name = p.filename().string();
            if (!name.empty() && check_utf8(name).valid) request.suggested_name = name;
        }
        if (request.suggested_name.empty()) {
            auto name = read_catalog_name(*db);
            request.suggested_name = sanitize_catalog_file_name(name ? *name : "Lumarko-Katalog") + ".sqlite3";
        }
    }
    auto chosen = shell.dialog(request);
    if (!chosen || chosen->empty()) return std::optional<fs::path>{};
    return std::optional<fs::path>(fs::path(chosen->front()));
}

std::expected<std::pair<std::int64_t, std::int64_t>, std::string> count_assets_and_collections(SqlConnection& db) {
    auto assets = db.query_int("SELECT COUNT(*) FROM assets");
    if (!assets) return std::unexpected(sql_error_text(assets.error()));
    auto nodes = db.query_int("SELECT COUNT(*) FROM nodes");
    if (!nodes) return std::unexpected(sql_error_text(nodes.error()));
    return std::pair{*assets, *nodes};
}

std::expected<void, std::string> check_remembered_path(const fs::path& path) {
    if (!check_utf8(path.string()).valid)
        return std::unexpected(fmt::format(
            "Der Dateipfad {} ist kein gültiger UTF-8-Text und kann nicht als Speicherort des Katalogs gemerkt werden. "
            "Bitte einen anderen Dateinamen wählen.",
            path_text(path)));
    return {};
}

std::expected<CatalogFileResult, std::string> save_catalog_copy(const fs::path& active, const fs::path& target) {
    if (is_same_catalog_file(active, target))
        return std::unexpected("Der aktive Katalog kann nicht auf sich selbst gespeichert werden");
    if (auto r = check_remembered_path(target); !r) return std::unexpected(r.error());
    if (auto r = checkpoint_catalog(active); !r) return std::unexpected(r.error());
    std::pair<std::int64_t, std::int64_t> counts;
    // The copy carries its own path; the active catalogue names it only once it is complete.
    auto written = write_whole_catalog_copy(active, target, [&](const fs::path& copy) -> std::expected<void, std::string> {
        {
            auto db = open_catalog_connection(copy);
            if (!db) return std::unexpected(db.error());
            if (auto r = write_catalog_meta(*db, "saved_path", path_text(target)); !r) return r;
            auto n = count_assets_and_collections(*db);
            if (!n) return std::unexpected(n.error());
            counts = *n;
        }
        return checkpoint_catalog(copy);
    });
    if (!written) return std::unexpected(written.error());
    {
        auto db = open_catalog_connection(active);
        if (!db) return std::unexpected(db.error());
        if (auto r = write_catalog_meta(*db, "saved_path", path_text(target)); !r) return std::unexpected(r.error());
    }
    return CatalogFileResult{path_text(target), std::nullopt, static_cast<std::uint64_t>(counts.first),
                             static_cast<std::uint64_t>(counts.second), std::nullopt, std::nullopt};
}

std::expected<CatalogFileResult, std::string> new_catalog_file(const fs::path& active, std::string_view name) {
    const fs::path temporary = sibling_path(active, "catalog-new.tmp.sqlite3");
    if (auto r = remove_file_if_present(temporary); !r) return std::unexpected(r.error());
    remove_catalog_file_set(temporary);
    if (auto r = open_and_migrate_catalog(temporary); !r) return std::unexpected(r.error());
    {
        auto db = open_catalog_connection(temporary);
        if (!db) return std::unexpected(db.error());
        if (auto r = write_catalog_meta(*db, "name", trim_ascii(name)); !r) return std::unexpected(r.error());
        if (auto r = write_catalog_meta(*db, "saved_path", std::nullopt); !r) return std::unexpected(r.error());
    }
    if (auto r = checkpoint_catalog(temporary); !r) return std::unexpected(r.error());
    if (auto r = install_catalog_file(active, temporary); !r) return std::unexpected(r.error());
    (void)remove_file_if_present(temporary);
    return CatalogFileResult{path_text(active), std::nullopt, 0, 0, std::nullopt, std::nullopt};
}

// ---- backups ----

std::string catalog_backup_prefix(const fs::path& catalog) {
    std::string base = "Katalog";
    if (auto db = open_catalog_connection(catalog)) {
        auto name = read_catalog_name(*db);
        auto saved = get_catalog_meta(*db, "saved_path");
        if (name && saved) {
            base = *name;
            if (*saved) {
                std::string stem = fs::path(**saved).stem().string();
                if (!stem.empty() && check_utf8(stem).valid) base = stem;
            }
        }
    }
    return sanitize_catalog_file_name(base) + std::string(kBackupSuffix);
}

std::expected<std::uint64_t, std::string> count_catalog_backups(const fs::path& folder, std::string_view prefix) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec == std::errc::no_such_file_or_directory) return 0;
    if (ec) return std::unexpected(io_text(ec));
    std::uint64_t n = 0;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (is_backup_of(*it, prefix)) ++n;
    }
    return n;
}

std::expected<fs::path, std::string> create_catalog_backup_file(const fs::path& active, const fs::path& backups_dir) {
    std::error_code ec;
    fs::create_directories(backups_dir, ec);
    if (ec) return std::unexpected(io_text(ec));
    const std::string stamp = local_time_stamp();
    fs::path target = backups_dir / (catalog_backup_prefix(active) + stamp + ".sqlite3");
    if (auto r = write_whole_catalog_copy(active, target, {}); !r) return std::unexpected(r.error());
    return target;
}

std::expected<CatalogBackupStatus, std::string> catalog_backup_status_of(const fs::path& active, const fs::path& backups_dir) {
    auto db = open_catalog_connection(active);
    if (!db) return std::unexpected(db.error());
    CatalogBackupStatus status;
    status.backup_prefix = catalog_backup_prefix(active);
    auto count = count_catalog_backups(backups_dir, status.backup_prefix);
    if (!count) return std::unexpected(count.error());
    status.count = *count;
    auto name = read_catalog_name(*db);
    if (!name) return std::unexpected(name.error());
    status.catalog_name = *name;
    auto saved = get_catalog_meta(*db, "saved_path");
    if (!saved) return std::unexpected(saved.error());
    status.saved_path = *saved;
    return status;
}

std::expected<std::uint64_t, std::string> prune_catalog_backups(const fs::path& backups_dir, std::string_view prefix) {
    if (prefix.size() < kBackupSuffix.size() || !prefix.ends_with(kBackupSuffix) || prefix == kBackupSuffix ||
        prefix.find('/') != std::string_view::npos || prefix.find('\\') != std::string_view::npos)
        return std::unexpected("Ungültige Zuordnung der Sicherheitskopien");
    std::error_code ec;
    fs::directory_iterator it(backups_dir, ec);
    if (ec == std::errc::no_such_file_or_directory) return 0;
    if (ec) return std::unexpected(io_text(ec));
    std::vector<std::pair<fs::file_time_type, fs::path>> backups;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (!is_backup_of(*it, prefix)) continue;
        std::error_code tec;
        auto t = it->last_write_time(tec);
        if (!tec) backups.emplace_back(t, it->path());
    }
    std::stable_sort(backups.begin(), backups.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (std::size_t i = 3; i < backups.size(); ++i) {
        fs::remove(backups[i].second, ec);
        if (ec) return std::unexpected(io_text(ec));
    }
    return count_catalog_backups(backups_dir, prefix);
}

// ---- statistics and clean-up ----

std::expected<std::string, std::string> catalog_stats_json(const fs::path& active, const fs::path& catalog_caches_dir,
                                                           const TrashReconciler& reconcile) {
    auto db = open_catalog_connection(active);
    if (!db) return std::unexpected(db.error());
    if (reconcile)
        if (auto r = reconcile(*db, catalog_caches_dir); !r) return std::unexpected(r.error());
    auto totals = query_catalog_totals(*db);
    if (!totals) return std::unexpected(sql_error_text(totals.error()));

    CatalogNavigation navigation;
    auto nodes = query_collection_nodes(*db);
    if (!nodes) return std::unexpected(sql_error_text(nodes.error()));
    navigation.nodes = std::move(*nodes);

    auto text_rows = [&](std::string_view sql) { return db->query_rows(sql, {}, [](const Row& r) { return r.text(0); }); };
    auto roots = text_rows("SELECT path FROM roots ORDER BY path COLLATE NOCASE");
    if (!roots) return std::unexpected(sql_error_text(roots.error()));
    auto slash = [](const std::string& p) { return PathKey(p).text(); };
    std::vector<std::string> root_list;
    for (auto& r : *roots) root_list.push_back(slash(r));
    std::stable_sort(root_list.begin(), root_list.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    std::set<std::string> folder_set(root_list.begin(), root_list.end());
    auto user_folders = text_rows("SELECT path FROM catalog_folders");
    if (!user_folders) return std::unexpected(sql_error_text(user_folders.error()));
    for (auto& f : *user_folders) {
        std::string p = slash(f);
        if (std::any_of(root_list.begin(), root_list.end(), [&](const std::string& r) { return path_is_within(p, r); }))
            folder_set.insert(p);
    }
    auto collected = query_collection_asset_count(*db);
    if (!collected) return std::unexpected(sql_error_text(collected.error()));
    navigation.folders = collect_stats_folder_entries(folder_set, root_list);
    navigation.collection_asset_count = *collected;
    auto nav_json = to_compact_json(navigation);
    if (!nav_json) return std::unexpected("JSON error: " + nav_json.error());
    // total_duration_seconds is always 0 here; only the filtered statistics sum durations.
    return fmt::format(R"({{"asset_count":{},"collection_count":{},"total_bytes":{},"total_duration_seconds":0,"navigation":{}}})",
                       totals->asset_count, totals->collection_count, totals->total_bytes, *nav_json);
}

std::expected<CatalogCleanupResult, std::string> list_cleanup_candidates(SqlConnection& db, std::string_view kind) {
    std::string_view condition;
    if (kind == "all") condition = "1=1";
    else if (kind == "empty") condition = "a.file_size=0";
    // An audio file without a cover has no fault to clean up; its record only saves attempts.
    else if (kind == "failures") condition = "f.asset_id IS NOT NULL AND f.error IS NOT ?1";
    else if (kind == "no-preview") condition = "COALESCE(a.thumb_path, '')=''";
    else return std::unexpected("Unbekannte Aufräumaktion");
    // Failures are few: their list starts from the failure rows, not from every asset.
    std::string sql = fmt::format(
        "SELECT a.id, a.path, f.error FROM {}\n"
        "WHERE a.trash_original_path IS NULL AND {} ORDER BY a.filename COLLATE NATURAL_FILENAME, a.id",
        kind == "failures" ? "thumbnail_failures f CROSS JOIN assets a ON a.id=f.asset_id"
                           : "assets a LEFT JOIN thumbnail_failures f ON f.asset_id=a.id",
        condition);
    const SqlParams params = kind == "failures" ? sql_params(kNoAlbumCoverText) : SqlParams{};
    auto rows = db.query_rows(sql, params, [](const Row& r) -> SqlResult<std::tuple<std::int64_t, std::string, std::optional<std::string>>> {
        return std::tuple{LK_TRY(r.integer(0)), LK_TRY(r.text(1)), LK_TRY(r.opt_text(2))};
    });
    if (!rows) return std::unexpected(sql_error_text(rows.error()));
    CatalogCleanupResult result;
    for (auto& [id, path, error] : *rows) {
        result.assetIds.push_back(id);
        if (kind == "failures" && error) result.errors.push_back(path + "\n" + *error);
    }
    return result;
}

}  // namespace lumarko
