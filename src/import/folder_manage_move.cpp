// Renaming, moving and creating source folders on disk with every stored path below them, and
// pointing the catalogue at a folder that was moved outside the program.
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>

#include <fmt/format.h>
#include <sqlite3.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "base/crash_point.h"
#include "base/path_locks.h"
#include "base/text.h"
#include "import/catalogue_reads.h"
#include "platform/folder_argument.h"
#include "catalogue/catalogue.h"
#include "file_journal/file_journal.h"
#include "file_ops/file_ops.h"
#include "editor_data/editor_data.h"
#include "import/import.h"
#include "platform/process.h"

namespace lumarko {

namespace {

namespace fs = std::filesystem;

// Changes where catalogued folders lie while keeping the disk and the stored paths in step.
// Renaming and moving each work out a target path and hand it to move_catalogued_folder, which
// writes a journal batch, renames on disk and then lets rewrite_folder_prefix change the rows and
// drop the batch in one transaction. reassign_folder_paths is for a folder that already lies
// elsewhere, so it rewrites rows without renaming the folder. Both ways share the test for a known
// folder and the list of path columns. Creating a subfolder makes the directory first and its
// catalogue row second.
constexpr std::string_view kNameEmpty = "Ordnername darf nicht leer sein";
constexpr std::string_view kNameInvalid = "Ordnername ist nicht gültig";
constexpr std::string_view kNotInCatalog = "Ordner ist nicht im Katalog";
constexpr std::string_view kNoTargetParent = "Zielordner konnte nicht bestimmt werden";
constexpr std::string_view kNoParent = "Übergeordneter Ordner konnte nicht bestimmt werden";
constexpr std::string_view kNoName = "Ordnername konnte nicht bestimmt werden";
constexpr std::string_view kIntoItself = "Ordner kann nicht in sich selbst verschoben werden";
constexpr std::string_view kHoldsProgramData =
    "Der Ordner enthält den Datenordner von Lumarko (Katalog und Zwischenspeicher) und kann darum nicht umbenannt "
    "oder verschoben werden";
constexpr std::string_view kNotAbsolute = "Bitte lokale Ordner mit vollständigem Pfad auswählen";
constexpr std::string_view kNested = "Alter und neuer Ordner dürfen nicht ineinander liegen";
constexpr std::string_view kDestinationUnreachable = "Der neue Speicherort ist kein erreichbarer Ordner";
constexpr std::string_view kDestinationCatalogued =
    "Der Zielordner oder einer seiner Unterordner ist bereits im Katalog. Eine Zusammenführung ist nicht möglich.";
constexpr std::string_view kNoFileFound =
    "Im gewählten Ordner wurde keine der katalogisierten Dateien unter ihrem bisherigen relativen Pfad gefunden. "
    "Bitte den verschobenen Ordner selbst auswählen.";

bool exists_at(const std::string& path) {
    std::error_code ec;
    // A dangling link counts too: the rename must never replace anything.
    return fs::exists(path, ec) || fs::is_symlink(path, ec);
}

// Adds a slash only where one is missing: "/x" and "a" give "/x/a", while "/" and "a" give "/a"
// and not "//a".
std::string folder_manage_move_join_folder(std::string_view folder, std::string_view name) {
    std::string out(folder);
    if (out.empty() || out.back() != '/') out += '/';
    out += name;
    return out;
}

// Code points as ICU reads them; an invalid sequence gives a negative value.
template <class F>
void for_each_code_point(std::string_view s, F&& f) {
    // U8_NEXT works on bytes, and unsigned ones keep the values above 127 from turning negative.
    auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    std::int32_t n = static_cast<std::int32_t>(s.size()), i = 0;
    while (i < n) {
        // The callback gets the byte range of the code point as start and end. In "aß" the letter
        // "a" covers 0 to 1 and "ß" covers 1 to 3. U8_NEXT moves i forward by at least one byte
        // even on invalid input, so the loop ends.
        std::int32_t at = i;
        UChar32 c;
        U8_NEXT(p, i, n, c);
        f(at, i, c);
    }
}

// New folders and moved folders only go inside a source root ("..", resolved first, cannot
// lead out of it).
std::expected<void, std::string> parent_in_catalog(SqlConnection& db, const std::string& parent) {
    // A relative path cannot lie in a source root and is refused before the roots are looked up.
    if (!parent.starts_with('/')) return std::unexpected(std::string(kNotInCatalog));
    auto root = root_for_destination(db, parent);
    if (root) return {};
    // Only a parent outside the roots gets the fixed text. Other lookup failures keep their own
    // message, so that a database error is not reported as a folder missing from the catalogue.
    if (root.error().kind == RootLookupFailure::outside_roots) return std::unexpected(std::string(kNotInCatalog));
    return std::unexpected(std::move(root).error().text);
}

// Expects a query that yields one integer, such as SELECT EXISTS; any value other than 0 counts as
// true.
std::expected<bool, std::string> exists_query(SqlConnection& db, const std::string& sql, const SqlParams& params) {
    auto v = db.query_int(sql, params);
    if (!v) return std::unexpected(sql_error_text(v.error()));
    return *v != 0;
}

// Whether an asset below the folder, a root at it or a catalogue folder at or below it makes
// the folder known; byte-exact, unlike a LIKE test, so "/x/a" never speaks for "/x/A".
std::expected<bool, std::string> folder_known(SqlConnection& db, const std::string& key) {
    // "0" is the byte right after "/", so the range holds just the paths that begin with the
    // folder and a slash. For "/x/a" it runs from "/x/a/" to "/x/a0": "/x/a/1.jpg" lies inside,
    // "/x/ab" and "/x/a-1" lie outside.
    for (const char* sql : {"SELECT EXISTS(SELECT 1 FROM assets WHERE path > ?1 || '/' AND path < ?1 || '0')",
                            "SELECT EXISTS(SELECT 1 FROM roots WHERE path=?1)"}) {
        auto known = exists_query(db, sql, sql_params(key));
        // Leaves on an error as well as on the first hit; only a clear "no" goes on to the next
        // table.
        if (!known || *known) return known;
    }
    return exists_query(db, "SELECT EXISTS(SELECT 1 FROM catalog_folders WHERE " + sql_path_in_folder("path", 1) + ")",
                        sql_params(key));
}

// Every stored folder path at or below `old_key` gets `new_key` in front of its rest; the
// tests are byte-exact, so "/x/A" leaves "/x/AB" and "/x/a" alone.
SqlResult<void> rewrite_stored_paths(SqlConnection& db, const std::string& old_key, const std::string& new_key) {
    // Both the rename and the reassignment rely on this list. A new column that stores a file or
    // folder path has to be added here, or its rows would keep pointing at the old place.
    static constexpr std::pair<std::string_view, std::string_view> kColumns[] = {
        {"assets", "path"},           {"assets", "trash_original_path"}, {"roots", "path"},
        {"catalog_folders", "path"},  {"excluded_folders", "path"},      {"folder_asset_order", "folder_path"},
    };
    for (const auto& [table, column] : kColumns) {
        const std::string col(column);
        // Table and column names cannot be bound in SQL, so they are formatted in from the fixed
        // list, while the two paths stay bound. substr counts from 1 and, like length, in
        // characters, so umlauts do no harm. With "/x/A" becoming "/y/B", "/x/A/1.jpg" keeps its
        // rest from character 5, "/1.jpg", and turns into "/y/B/1.jpg". The folder's own row has
        // an empty rest and becomes "/y/B".
        std::string sql = fmt::format("UPDATE {0} SET {1}=?1 || substr({1}, length(?2) + 1) WHERE {2}", table, col,
                                      sql_path_in_folder(col, 2));
        if (auto r = db.execute(sql, sql_params(new_key, old_key)); !r) return std::unexpected(r.error());
    }
    return {};
}

// Falls back to the whole key when the path has no final name or when that name is not valid
// UTF-8.
std::string display_name_of(const std::string& key) {
    auto name = path_final_name(key);
    if (name && is_valid_utf8(*name)) return std::string(*name);
    return key;
}

// Whether the folder holds the folder of the open catalogue file (the program's data folder):
// moving it would take the catalogue away from under every connection.
bool holds_program_data(SqlConnection& db, const std::string& folder) {
    const char* file = sqlite3_db_filename(db.handle(), "main");
    // SQLite gives no name or an empty one for a database without a file, such as one in memory;
    // then there is no data folder to protect.
    if (!file || !*file) return false;
    std::error_code ec;
    // Both paths are resolved before they are compared, since a symbolic link in either one could
    // hide that the data folder lies inside. weakly_canonical also accepts a path whose last parts
    // do not exist.
    const fs::path data = fs::weakly_canonical(fs::path(file).parent_path(), ec);
    if (ec) return false;
    const fs::path moved = fs::weakly_canonical(fs::path(folder), ec);
    if (ec) return false;
    return PathKey::of(data).is_within(PathKey::of(moved));
}

}  // namespace

// Callers must go on with the returned text, not with their own: "  Urlaub " comes back as
// "Urlaub", and the checks apply to the trimmed form only.
std::expected<std::string, std::string> validate_folder_name(std::string_view name) {
    std::string_view trimmed = trim_unicode(name);
    if (trimmed.empty()) return std::unexpected(std::string(kNameEmpty));
    // This refuses "." and ".." along with hidden names.
    if (trimmed.front() == '.') return std::unexpected(std::string(kNameInvalid));
    bool bad = false;
    for_each_code_point(trimmed, [&](std::int32_t, std::int32_t, UChar32 c) {
        // A slash would turn one name into several levels, so "a/b" is refused. A negative value
        // is an invalid UTF-8 sequence, and the control characters include NUL.
        if (c < 0 || c == '/' || c == ':' || c == '\\' || u_charType(c) == U_CONTROL_CHAR) bad = true;
    });
    if (bad) return std::unexpected(std::string(kNameInvalid));
    return std::string(trimmed);
}

// Changes only rows, so the folder must already lie at the new path or be put there by the caller.
// Without a journal batch only the paths and the root's display name are written.
std::expected<void, std::string> rewrite_folder_prefix(SqlConnection& db, std::string_view old_path,
                                                       std::string_view new_path,
                                                       std::optional<std::string_view> journal_batch) {
    auto tx = Transaction::begin_immediate(db);
    if (!tx) return std::unexpected(sql_error_text(tx.error()));
    const std::string o(old_path), n(new_path);
    // The root that is the old folder itself is named after its new place; roots below keep theirs.
    if (auto r = db.execute("UPDATE roots SET display_name=?1 WHERE path=?2", sql_params(display_name_of(n), o)); !r)
        return std::unexpected(sql_error_text(r.error()));
    if (auto r = rewrite_stored_paths(db, o, n); !r) return std::unexpected(sql_error_text(r.error()));
    // Clearing the batch in the same transaction ties it to the new paths: either both become
    // permanent, or the batch is still there together with the old paths.
    if (journal_batch)
        if (auto r = clear_journal_batch(db, *journal_batch); !r) return std::unexpected(sql_error_text(r.error()));
    // A stop at this point leaves the folder renamed on disk, the catalogue with its old paths and
    // the journal batch in place.
    crash_point("folder-move.rows");
    if (auto c = tx->commit(); !c) return std::unexpected(sql_error_text(c.error()));
    return {};
}

// Returns the new path in its key form. The checks come before the journal and the rename, so a
// refused move changes neither the disk nor the catalogue.
std::expected<std::string, std::string> move_catalogued_folder(SqlConnection& db, std::string_view old_path,
                                                               std::string_view new_path) {
    // As keys, so that the disk and the stored paths name the same place.
    const PathKey old_key(utf8_lossy(old_path)), new_key(utf8_lossy(new_path));
    const std::string &o = old_key.text(), &n = new_key.text();
    // An unchanged path is a success with nothing to do; without this line the folder itself would
    // be reported as an existing target.
    if (o == n) return n;
    if (auto usable = platform::check_outside_folder(o, fmt::format("Ordner nicht gefunden: {}", o)); !usable)
        return std::unexpected(usable.error());
    if (holds_program_data(db, o)) return std::unexpected(std::string(kHoldsProgramData));
    if (exists_at(n)) return std::unexpected(fmt::format("Ziel existiert bereits: {}", n));
    // A single rename does not create missing levels, so the parent of the target must be there
    // already.
    const std::string parent = fs::path(n).parent_path().string();
    if (parent.empty()) return std::unexpected(std::string(kNoTargetParent));
    if (auto usable = platform::check_outside_folder(parent, fmt::format("Zielordner nicht gefunden: {}", parent)); !usable)
        return std::unexpected(usable.error());
    auto known = folder_known(db, o);
    if (!known) return std::unexpected(known.error());
    if (!*known) return std::unexpected(std::string(kNotInCatalog));

    // Disk first: the catalogue follows only a rename that happened, and a failed rewrite
    // puts the folder back. The journal says so before the rename, for a crash in between.
    const PathLock lock = lock_paths({old_key, new_key});
    auto journal = begin_journal_batch(db, {{JournalKind::folder_move, std::nullopt, o, n}});
    if (!journal) return std::unexpected(journal.error());
    // Nothing has moved if the rename fails, so the batch has no more to tell. The result of
    // clearing it is dropped in favour of the rename error, which is what the caller needs to see.
    if (auto moved = rename_path(o, n); !moved) {
        (void)clear_journal_batch(db, journal->id);
        return std::unexpected(moved.error());
    }
    crash_point("folder-move.renamed");
    if (auto rewritten = rewrite_folder_prefix(db, o, n, journal->id); !rewritten) {
        // The batch is cleared only if the folder really went back. If that fails too, the folder
        // stays at the new place and the journal keeps the record of it.
        if (rename_path(n, o)) (void)clear_journal_batch(db, journal->id);
        return std::unexpected(rewritten.error());
    }
    return n;
}

// The parent is not checked against the roots here, so a root itself can be renamed even though
// its parent lies outside the catalogue. move_catalogued_folder still demands that the folder is
// known.
std::expected<std::string, std::string> rename_source_folder(const std::filesystem::path& catalog_file,
                                                             std::string_view path, std::string_view name) {
    auto trimmed = validate_folder_name(name);
    if (!trimmed) return std::unexpected(trimmed.error());
    const std::string folder = PathKey(path).text();
    auto slash = folder.rfind('/');
    if (folder == "/" || slash == std::string::npos) return std::unexpected(std::string(kNoParent));
    // A slash at position 0 means the parent is "/", which an empty substring would lose. "/a"
    // renamed to "b" gives "/b"; "/x/a" has its last slash at 2 and gives "/x/b".
    const std::string target = folder_manage_move_join_folder(slash == 0 ? "/" : std::string_view(folder).substr(0, slash), *trimmed);
    auto db = open_catalog_connection(catalog_file);
    if (!db) return std::unexpected(db.error());
    return move_catalogued_folder(*db, folder, target);
}

std::expected<std::string, std::string> move_source_folder(const std::filesystem::path& catalog_file,
                                                           std::string_view path, std::string_view target_parent) {
    // A text ending in "." or ".." names no folder of its own, whatever it resolves to.
    std::string_view sent = path;
    while (sent.size() > 1 && sent.back() == '/') sent.remove_suffix(1);
    if (sent == "." || sent == ".." || sent.ends_with("/.") || sent.ends_with("/.."))
        return std::unexpected(std::string(kNoName));
    const PathKey folder_key(path), parent_key(target_parent);
    const std::string &folder = folder_key.text(), &parent = parent_key.text();
    // Nothing moves into itself; the empty text is refused the same way.
    if (folder_key.empty() || parent_key.is_within(folder_key)) return std::unexpected(std::string(kIntoItself));
    auto name = path_final_name(folder);
    if (!name) return std::unexpected(std::string(kNoName));
    // The folder keeps its name: "/x/a" moved into "/y" becomes "/y/a". If the target parent is
    // the present one, the target equals the folder and the move ends as a success without a
    // rename.
    const std::string target = folder_manage_move_join_folder(parent, *name);
    auto db = open_catalog_connection(catalog_file);
    if (!db) return std::unexpected(db.error());
    if (auto inside = parent_in_catalog(*db, parent); !inside) return std::unexpected(inside.error());
    return move_catalogued_folder(*db, folder, target);
}

std::expected<std::string, std::string> create_source_subfolder(const std::filesystem::path& catalog_file,
                                                                std::string_view parent_path, std::string_view name) {
    auto trimmed = validate_folder_name(name);
    if (!trimmed) return std::unexpected(trimmed.error());
    const std::string parent = PathKey(parent_path).text();
    if (auto usable = platform::check_outside_folder(parent, fmt::format("Ordner nicht gefunden: {}", parent)); !usable)
        return std::unexpected(usable.error());
    const std::string target = folder_manage_move_join_folder(parent, *trimmed);
    // Checked early for a clear message; create_directory below still has the last word.
    if (exists_at(target)) return std::unexpected(fmt::format("Ordner existiert bereits: {}", target));
    auto db = open_catalog_connection(catalog_file);
    if (!db) return std::unexpected(db.error());
    if (auto inside = parent_in_catalog(*db, parent); !inside) return std::unexpected(inside.error());
    std::error_code ec;
    // create_directory returns false without an error when the directory is already there, which
    // is why the two cases get different texts.
    if (!fs::create_directory(target, ec) || ec)
        return std::unexpected(ec ? platform::system_error_text(ec.value()) : fmt::format("Ordner existiert bereits: {}", target));
    if (auto r = db->execute("INSERT OR IGNORE INTO catalog_folders(path, created_at) VALUES(?1, ?2)",
                             sql_params(target, now_unix_seconds()));
        !r)
        return std::unexpected(remove_created_folder_error(target, r.error()));
    return target;
}

// The folder was moved by other means, so the old path need not exist any more while the new one
// must be reachable. All row changes share one transaction that is committed at the very end.
std::expected<std::string, std::string> reassign_folder_paths(SqlConnection& db, std::string_view old_path,
                                                              std::string_view new_path,
                                                              const std::optional<fs::path>& editor_data_root) {
    // ".." is resolved so that no stored path ever carries it.
    const PathKey old_folder(old_path), new_folder(new_path);
    const std::string &old_key = old_folder.text(), &new_key = new_folder.text();
    if (old_key == new_key) return new_key;
    if (!old_key.starts_with('/') || !new_key.starts_with('/')) return std::unexpected(std::string(kNotAbsolute));
    // With one folder inside the other, old and new paths would overlap and a prefix could no
    // longer tell them apart.
    if (new_folder.is_within(old_folder) || old_folder.is_within(new_folder)) return std::unexpected(std::string(kNested));
    if (auto usable = platform::check_outside_folder(new_key, std::string(kDestinationUnreachable)); !usable)
        return std::unexpected(usable.error());

    // The write lock is taken before the two lookups, so no other connection can change the
    // catalogue between these checks and the rewrite.
    auto tx = Transaction::begin_immediate(db);
    if (!tx) return std::unexpected(sql_error_text(tx.error()));
    auto old_known = folder_known(db, old_key);
    if (!old_known) return std::unexpected(old_known.error());
    if (!*old_known) return std::unexpected(std::string(kNotInCatalog));
    auto new_known = folder_known(db, new_key);
    if (!new_known) return std::unexpected(new_known.error());
    // The new place must be unknown; otherwise rewritten paths could meet rows that already carry
    // the same path.
    if (*new_known) return std::unexpected(std::string(kDestinationCatalogued));

    auto below = db.query_rows("SELECT path FROM assets WHERE path > ?1 || '/' AND path < ?1 || '0'",
                               sql_params(old_key), [](const Row& r) { return r.text(0); });
    if (!below) return std::unexpected(sql_error_text(below.error()));
    // One file found at its old relative place is proof enough that this is the moved folder.
    if (!below->empty() && !any_rebased_file_exists(*below, old_key.size(), new_key))
        return std::unexpected(std::string(kNoFileFound));

    if (auto r = rewrite_stored_paths(db, old_key, new_key); !r)
        return std::unexpected(folder_assignment_save_error(sql_error_text(r.error())));
    const std::string display = display_name_of(new_key);
    // Searches by the new path because the roots have been rewritten by now; it changes nothing if
    // the folder was not a root itself.
    if (auto r = db.execute("UPDATE roots SET display_name=?1 WHERE path=?2", sql_params(display, new_key)); !r)
        return std::unexpected(sql_error_text(r.error()));
    // A folder that used to lie below a root may now lie outside them all and then becomes a root
    // of its own. This must come before the assets get their root_id, so that the search has a
    // root to find. With the roots "/n" and "/n/a", the file "/n/a/1.jpg" matches both and goes to
    // the longer one.
    if (!root_for_folder(db, new_key))
        if (auto r = db.execute("INSERT INTO roots(path, display_name) VALUES(?1, ?2)", sql_params(new_key, display)); !r)
            return std::unexpected(sql_error_text(r.error()));
    // Each moved asset belongs to the innermost root that holds it.
    if (auto r = db.execute("UPDATE assets SET root_id=(SELECT id FROM roots WHERE assets.path=roots.path OR "
                            "substr(assets.path, 1, length(roots.path) + 1)=roots.path || '/' "
                            "ORDER BY length(roots.path) DESC LIMIT 1) "
                            "WHERE path > ?1 || '/' AND path < ?1 || '0'",
                            sql_params(new_key));
        !r)
        return std::unexpected(sql_error_text(r.error()));
    // If the old folder had a row of its own, the rewrite has already carried it here, and IGNORE
    // keeps it with its creation time.
    if (auto r = db.execute("INSERT OR IGNORE INTO catalog_folders(path, created_at) VALUES(?1, 0)", sql_params(new_key));
        !r)
        return std::unexpected(sql_error_text(r.error()));
    // A failure here rolls the catalogue back; files already carried stay in the cache.
    if (editor_data_root)
        if (auto r = relocate_editor_data(*editor_data_root, old_key, new_key); !r) return std::unexpected(r.error());
    if (auto c = tx->commit(); !c) return std::unexpected(sql_error_text(c.error()));
    return new_key;
}

// Reduces the check to yes or no and drops its error text.
bool check_folder_available(std::string_view path) { return platform::check_outside_folder(path).has_value(); }

}  // namespace lumarko
