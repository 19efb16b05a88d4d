// Moving and renaming catalogued files with their rows in step, the move into a folder with a
// per-file clash choice, and outside files dropped into a source folder and catalogued there.
#include <filesystem>
#include <map>
#include <unordered_set>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/crash_point.h"
#include "base/messages.h"
#include "base/path_locks.h"
#include "platform/folder_argument.h"
#include "base/text.h"
#include "base/uuid.h"
#include "catalogue/catalogue.h"
#include "file_journal/file_journal.h"
#include "file_ops/file_ops.h"
#include "import/catalogue_reads.h"
#include "import/import.h"
#include "platform/process.h"

namespace lumarko {

namespace {

// Moves files on disk and keeps their catalogue rows in step. Renaming and the move into a folder
// build pairs of old and new paths for one shared mover; the resolved move treats a single file
// with a choice for a name clash, and the external drop moves uncatalogued files in and imports
// them. Each route locks both ends, writes its intent to the file journal, moves on disk, and then
// changes the rows inside a savepoint that also settles the journal entries of the moves. If a
// step fails, the rows roll back first and the files are moved back after that. What is left in
// the journal is for the next start.
constexpr std::string_view kInTrash = "Die Datei liegt bereits im Papierkorb.";
constexpr std::string_view kUnknownAction = "Unbekannte Konfliktauswahl";

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

// Keeps the many error returns below in one short form.
std::string sql_text(const SqlError& e) { return sql_error_text(e); }

// Something at the path, a dangling link included.
bool exists_no_follow(const std::string& path) {
    // False covers every lstat failure, so a path inside a folder that may not be searched also
    // counts as free.
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0;
}
// c_str() ends at the first NUL, so without the find() a path with one inside would be tested as
// its shorter front part. stat follows links: a link to a regular file passes.
bool is_regular_file(const std::string& path) {
    struct stat st{};
    return path.find('\0') == std::string::npos && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The components that name something; "" and "." do not.
std::vector<std::string_view> components(std::string_view path) {
    // "/a//b/./c/" gives "/", "a", "b", "c", so two spellings of one path compare equal; ".." is
    // kept as it stands. The views point into the argument and must not outlive it.
    std::vector<std::string_view> out;
    if (!path.empty() && path.front() == '/') out.emplace_back("/");
    for (std::size_t i = 0; i <= path.size();) {
        auto j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        auto part = path.substr(i, j - i);
        if (!part.empty() && part != ".") out.push_back(part);
        i = j + 1;
    }
    return out;
}

// The stored path must lie where it reads: absolute, without "." or ".." in it.
bool is_plain_absolute(std::string_view path) {
    // Starts after the leading slash and compares whole parts: "/a/../b" is refused, while
    // "/a/..b" and the doubled slash in "/a//b" pass.
    if (path.empty() || path.front() != '/') return false;
    for (std::size_t i = 1; i <= path.size();) {
        auto j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        auto part = path.substr(i, j - i);
        if (part == "." || part == "..") return false;
        i = j + 1;
    }
    return true;
}

// Adds a slash only where one is needed: "/" and "x.jpg" give "/x.jpg", "/a" and "x.jpg" give
// "/a/x.jpg".
std::string join_folder(std::string_view folder, std::string_view name) {
    std::string out(folder);
    if (out.empty() || out.back() != '/') out += '/';
    out += name;
    return out;
}

// Works on the text alone: "/a/b/" gives "/a", "/a" gives "/", and "a" gives an empty string. "/"
// and the empty path have no parent and give nullopt.
std::optional<std::string> parent_text(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path.empty() || path == "/") return std::nullopt;
    auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return std::string();
    return std::string(path.substr(0, slash == 0 ? 1 : slash));
}

// Empty for a name without an extension and for one that is not valid UTF-8, since the result goes
// into a text column.
std::string stored_extension(std::string_view name) {
    auto ext = path_extension(name);
    if (!ext || !is_valid_utf8(*ext)) return {};
    return ascii_lower(*ext);
}

std::expected<bool, std::string> is_trashed(SqlConnection& db, std::int64_t id) {
    // A row counts as trashed as soon as trash_original_path is set, whatever it holds.
    auto v = db.query_int("SELECT trash_original_path IS NOT NULL FROM assets WHERE id=?1", sql_params(id));
    if (!v) return std::unexpected(sql_text(v.error()));
    return *v != 0;
}

// A refused target folder: relative, dotted or outside every root.
std::expected<std::int64_t, std::string> root_of_folder(SqlConnection& db, const std::string& folder) {
    // Tested on the text first, so the root lookup is given only absolute paths without dots.
    if (!is_plain_absolute(folder)) return fail(kDestinationOutsideRoots);
    auto root = root_for_destination(db, folder);
    if (!root) return std::unexpected(std::move(root).error().text);
    return *root;
}

// Everything the row update needs that can be known beforehand. It is worked out before the first
// file moves, so afterwards only size and time are still to be read.
struct PlanEntry {
    AssetFileMove move;
    std::int64_t root_id = 0;
    std::string filename;
    std::string extension;
};

// A place of the move reached below its root; a link on the way refuses the whole batch.
std::expected<platform::PlaceBeneath, std::string> reach_move_end(SqlConnection& db, const std::string& path,
                                                                  const std::string& missing_text) {
    auto place = reach_catalog_file(db, path);
    if (place) return std::move(*place);
    // Only a missing place takes the caller's wording; a refusal keeps its own text, which tells
    // the reason.
    if (place.error().kind == ReachEnd::missing) return std::unexpected(missing_text);
    return std::unexpected(std::move(place.error().text));
}

// Moves the file between its two ends as reached just now below their roots; the folders are
// held only for this one move, so a batch of any size keeps two descriptors open.
std::expected<void, std::string> move_reached(SqlConnection& db, const std::string& from, const std::string& to) {
    // Both ends are reached anew, even though planning has already reached them: those results
    // were only a test, and folders may have changed since.
    auto source = reach_move_end(db, from, "Datei nicht gefunden: " + from);
    if (!source) return std::unexpected(source.error());
    auto destination = reach_move_end(db, to, "Zielordner nicht gefunden: " + std::filesystem::path(to).parent_path().string());
    if (!destination) return std::unexpected(destination.error());
    return move_file_without_replace(*source, *destination, from, to);
}

// Undoes the finished moves, the latest first. If an end can no longer be reached below its root,
// the plain paths are tried instead. Errors are dropped, so the caller reports the failure that
// started the undo.
void move_back(SqlConnection& db, const std::vector<const AssetFileMove*>& done) {
    for (auto it = done.rbegin(); it != done.rend(); ++it)
        if (!move_reached(db, (*it)->new_path, (*it)->old_path))
            (void)move_file_without_replace((*it)->new_path, (*it)->old_path);
}

// Both ends of every move, so three moves give six keys. The mover and the external drop build
// their lock from this.
std::vector<PathKey> lock_keys(const std::vector<AssetFileMove>& moves) {
    std::vector<PathKey> keys;
    keys.reserve(2 * moves.size());
    for (const auto& m : moves) {
        keys.emplace_back(m.old_path);
        keys.emplace_back(m.new_path);
    }
    return keys;
}

// The mover. `caller_batch` names the journal batch of a caller that wrote the moves into the
// journal itself and holds a transaction of its own; without it the mover writes its own batch
// and clears it with the rows.
std::expected<std::vector<AssetFileMove>, std::string> move_asset_files_journaled(
    SqlConnection& db, const std::vector<AssetFileMove>& moves, const std::string* caller_batch) {
    // Taken before the checks and held until return, so they stay true against other code locking
    // the same paths. resolve_file_move already holds its two paths when it gets here, so
    // lock_paths has to allow a nested lock.
    const PathLock lock = lock_paths(lock_keys(moves));
    std::vector<PlanEntry> plan;
    std::unordered_set<std::string> targets;
    std::map<std::string, std::int64_t> root_of_parent;
    auto read = db.prepare("SELECT path, trash_original_path IS NOT NULL FROM assets WHERE id=?1");
    if (!read) return std::unexpected(sql_text(read.error()));
    for (const auto& m : moves) {
        // A move onto itself is dropped, also when only the spelling differs, as in "/a//b" and
        // "/a/b". The returned list can therefore be shorter than the one passed in.
        if (components(m.old_path) == components(m.new_path)) continue;
        if (!is_regular_file(m.old_path)) return std::unexpected("Datei nicht gefunden: " + m.old_path);
        if (exists_no_follow(m.new_path)) return std::unexpected("Ziel existiert bereits: " + m.new_path);
        auto parent = parent_text(m.new_path);
        if (!parent) return fail("Zielordner konnte nicht bestimmt werden");
        if (auto usable = platform::check_outside_folder(*parent, "Zielordner nicht gefunden: " + *parent); !usable)
            return std::unexpected(usable.error());
        // Two sources with one target would both pass the test for an existing file above, because
        // nothing has moved yet.
        if (!targets.insert(m.new_path).second) return fail("Mehrere Medien hätten denselben Zielpfad");
        auto stored = read_single_row(*read, sql_params(m.asset_id), [](const Row& r) -> SqlResult<std::pair<std::string, bool>> {
            return std::pair{LK_TRY(r.text(0)), LK_TRY(r.integer(1)) != 0};
        });
        if (!stored) return std::unexpected(sql_text(stored.error()));
        // The caller read the path before the lock was taken. If the row has changed since, the
        // move would act on an outdated view, so the batch is refused.
        if (stored->first != m.old_path) return fail("Katalogpfad hat sich geändert; bitte Ansicht aktualisieren");
        if (stored->second) return fail(kInTrash);
        if (!is_plain_absolute(m.new_path)) return fail(kDestinationOutsideRoots);
        auto known_root = root_of_parent.find(*parent);
        // One root lookup per parent folder: a hundred files going into the same folder ask the
        // catalogue once.
        if (known_root == root_of_parent.end()) {
            auto root = root_for_destination(db, m.new_path);
            if (!root) return std::unexpected(std::move(root).error().text);
            known_root = root_of_parent.emplace(*parent, *root).first;
        }
        auto name = path_final_name(m.new_path);
        // The name is stored in the filename column as text, so one that is not UTF-8 is refused
        // while the disk is still unchanged.
        if (!name || !is_valid_utf8(*name)) return std::unexpected(file_name_error());
        // Checked here so that a refusal comes before the first file moves.
        if (auto from = reach_move_end(db, m.old_path, "Datei nicht gefunden: " + m.old_path); !from)
            return std::unexpected(from.error());
        if (auto to = reach_move_end(db, m.new_path, "Zielordner nicht gefunden: " + *parent); !to)
            return std::unexpected(to.error());
        plan.push_back({m, known_root->second, std::string(*name), stored_extension(*name)});
    }
    // Every move was a move onto itself; this is a success with nothing to report, and no journal
    // batch is written.
    if (plan.empty()) return std::vector<AssetFileMove>{};

    // The batch's intent reaches the catalogue before the first file moves; the rows' commit
    // clears it, and the next start moves back what a crash left in between.
    std::optional<JournalBatch> journal;
    // Only the presence of caller_batch counts here. With it, beginning and clearing the batch
    // both stay with the caller.
    if (!caller_batch) {
        std::vector<JournalStep> steps;
        steps.reserve(plan.size());
        for (const auto& p : plan) steps.push_back({JournalKind::file_move, p.move.asset_id, p.move.old_path, p.move.new_path});
        auto begun = begin_journal_batch(db, steps);
        if (!begun) return std::unexpected(begun.error());
        journal = std::move(*begun);
    }
    // Does nothing for a caller's batch, because `journal` is empty then.
    auto forget_journal = [&] {
        if (journal) (void)clear_journal_batch(db, journal->id);
    };

    // Points into `plan`, which must not grow, shrink or be moved from while an undo is still
    // possible.
    std::vector<const AssetFileMove*> done;
    for (const auto& p : plan) {
        if (auto moved = move_reached(db, p.move.old_path, p.move.new_path); !moved) {
            // The files go back before the journal is cleared, so a crash in the middle of the
            // undo still leaves the entries for the next start.
            move_back(db, done);
            forget_journal();
            return std::unexpected(moved.error());
        }
        done.push_back(&p.move);
        crash_point("file-moves.file");
    }

    // Run as a lambda so that every early return ends the savepoint and rolls the rows back before
    // move_back touches the files.
    auto rows = [&]() -> std::expected<void, std::string> {
        auto sp = Savepoint::begin(db, "asset_file_moves");
        if (!sp) return std::unexpected(sql_text(sp.error()));
        auto update = db.prepare(
            "UPDATE assets SET root_id=?1, path=?2, filename=?3, extension=?4, file_size=?5, modified_at=?6 WHERE id=?7");
        if (!update) return std::unexpected(sql_text(update.error()));
        for (const auto& p : plan) {
            struct stat st{};
            auto arrived = reach_move_end(db, p.move.new_path, "Datei nicht gefunden: " + p.move.new_path);
            if (!arrived) return std::unexpected(arrived.error());
            // Read through the folder just reached and without following a link, so size and time
            // belong to the entry that arrived there.
            if (::fstatat(arrived->folder.get(), arrived->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                return std::unexpected(platform::system_error_text(errno));
            // Whole seconds, and nothing below zero: a file dated before 1970 is stored with 0.
            std::int64_t mtime = st.st_mtim.tv_sec < 0 ? 0 : static_cast<std::int64_t>(st.st_mtim.tv_sec);
            auto bound = update->bind(sql_params(p.root_id, p.move.new_path, p.filename, p.extension,
                                                 static_cast<std::int64_t>(st.st_size), mtime, p.move.asset_id));
            if (!bound) return std::unexpected(sql_text(bound.error()));
            auto stepped = update->step();
            // Reset before the result is looked at, so a failed step does not leave the statement
            // active while the savepoint rolls back.
            update->reset();
            if (!stepped) return std::unexpected(sql_text(stepped.error()));
        }
        if (journal)
            if (auto cleared = clear_journal_batch(db, journal->id); !cleared) return std::unexpected(sql_text(cleared.error()));
        crash_point("file-moves.rows");
        if (auto r = sp->release(); !r) return std::unexpected(sql_text(r.error()));
        return {};
    }();
    if (!rows) {
        move_back(db, done);
        forget_journal();
        return std::unexpected(rows.error());
    }
    std::vector<AssetFileMove> out;
    out.reserve(plan.size());
    // Moving out of the plan breaks the pointers in `done`, which is fine only here, after the
    // last possible undo.
    for (auto& p : plan) out.push_back(std::move(p.move));
    return out;
}

}  // namespace

std::expected<std::vector<AssetFileMove>, std::string> apply_asset_file_moves(SqlConnection& db,
                                                                              const std::vector<AssetFileMove>& moves) {
    return move_asset_files_journaled(db, moves, nullptr);
}

// `wanted` is the complete new name with its extension; nothing of the old name is added. The file
// stays in its folder, and the shared mover does the rest, including the test for an existing
// target.
std::expected<AssetFileMove, std::string> rename_asset_file(const std::filesystem::path& catalog, std::int64_t id,
                                                            std::string_view wanted) {
    // Trimmed before the tests, so a name of nothing but spaces counts as empty, and a leading
    // space cannot hide a leading dot.
    std::string name(trim_unicode(wanted));
    if (name.empty()) return fail("Dateiname darf nicht leer sein");
    // "\" would read as a separator in the path key; control characters as in folder names.
    bool bad = name.front() == '.' || name.find_first_of("/:\\") != std::string::npos ||
               std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
    if (bad) return fail("Dateiname ist nicht gültig");
    auto db = open_catalog_connection(catalog);
    if (!db) return std::unexpected(db.error());
    auto stored = query_asset_path_row(*db, id);
    if (!stored) return std::unexpected(sql_text(stored.error()));
    auto parent = parent_text(*stored);
    if (!parent) return fail("Übergeordneter Ordner konnte nicht bestimmt werden");
    auto moved = apply_asset_file_moves(*db, {AssetFileMove{id, *stored, join_folder(*parent, name)}});
    if (!moved) return std::unexpected(moved.error());
    // Renaming a file to the name it already has ends here: the mover drops such a move and
    // returns an empty list.
    if (moved->size() != 1) return std::unexpected(rename_failed_error());
    return moved->front();
}

// All files move or none: they form one batch, and a single refused file refuses the rest. Files
// that already lie in the folder are left out of the result.
std::expected<std::vector<AssetFileMove>, std::string> move_assets_to_folder(const std::filesystem::path& catalog,
                                                                             const std::vector<std::int64_t>& ids,
                                                                             const std::string& folder) {
    if (auto usable = platform::check_outside_folder(folder, "Zielordner nicht gefunden: " + folder); !usable)
        return std::unexpected(usable.error());
    auto db = open_catalog_connection(catalog);
    if (!db) return std::unexpected(db.error());
    std::vector<AssetFileMove> moves;
    for (auto id : ids) {
        // Read without a lock; the mover compares this path with the row again once it holds one.
        auto stored = query_asset_path_row(*db, id);
        if (!stored) return std::unexpected(sql_text(stored.error()));
        auto name = path_final_name(*stored);
        if (!name) return std::unexpected(file_name_error());
        moves.push_back({id, *stored, join_folder(folder, *name)});
    }
    return apply_asset_file_moves(*db, moves);
}

// ---- The resolved move ----

namespace {

// The journal entries of one resolved move: the set-aside file of a replace, then the move.
struct ResolvedJournal {
    // Holds entry ids beside the batch because the two entries end differently: the move's entry
    // goes with the rows, the set-aside file's entry only once that file is gone.
    JournalBatch batch;
    // Set only when a file is being replaced.
    std::optional<std::int64_t> backup_entry;
    std::int64_t move_entry = 0;
};

// Makes the move and all its row changes in one savepoint. On an error the rows are as before, but
// an outside file may already lie at the destination; resolve_file_move then puts it back.
std::expected<AssetFileMove, std::string> commit_resolved_move(SqlConnection& db, const CatalogPaths& paths,
                                                               std::int64_t root_id, std::optional<std::int64_t> asset_id,
                                                               const std::string& source, const std::string& destination,
                                                               bool replacing, const ResolvedJournal& journal) {
    auto sp = Savepoint::begin(db, "file_conflict");
    if (!sp) return std::unexpected(sql_text(sp.error()));
    auto changed = [&]() -> std::expected<AssetFileMove, std::string> {
        const PathKey key(destination);
        if (replacing) {
            // The replaced file's row goes first, so that the destination path belongs to the
            // arriving file alone. If a later step fails, the rollback brings the row back.
            if (auto r = db.execute("DELETE FROM assets WHERE path=?1", sql_params(key.text())); !r)
                return std::unexpected(sql_text(r.error()));
        }
        std::optional<AssetFileMove> done;
        if (asset_id) {
            // The mover opens its own savepoint inside this one, and the batch id keeps it from
            // writing a second journal batch.
            auto moved = move_asset_files_journaled(db, {AssetFileMove{*asset_id, source, destination}}, &journal.batch.id);
            if (!moved) return std::unexpected(moved.error());
            // The mover returns an empty list when it takes both ends for the same path.
            if (moved->empty()) return fail("Keine Datei verschoben");
            done = moved->front();
        } else {
            // Tested again because resolve_file_move looked before it had the lock, and another
            // file may have arrived since.
            if (exists_no_follow(destination)) return fail("Ziel wurde inzwischen belegt. Bitte erneut versuchen.");
            if (auto moved = move_file_without_replace(source, destination); !moved) return std::unexpected(moved.error());
            crash_point("file-moves.file");
            auto imported = import_file(db, paths, root_id, destination);
            // Only a failed import stops the move; after any other outcome the row is found by its
            // path.
            if (imported.kind == ImportOutcome::Kind::failed) return std::unexpected(imported.error);
            auto id = query_asset_id_by_path(db, key);
            if (!id) return std::unexpected(sql_text(id.error()));
            done = AssetFileMove{*id, source, destination};
        }
        // With the rows the move leaves the journal; a replaced file still waits for its removal.
        auto cleared = clear_journal_entry(db, journal.move_entry);
        // Marked inside the savepoint, so the entry reads as committed exactly when the new rows
        // do.
        if (cleared && journal.backup_entry) cleared = mark_journal_entry(db, *journal.backup_entry, kJournalCommitted);
        if (!cleared) return std::unexpected(sql_text(cleared.error()));
        return *done;
    }();
    if (!changed) return changed;  // the savepoint rolls back as it goes
    if (auto r = sp->release(); !r) return std::unexpected(sql_text(r.error()));
    return changed;
}

// "Foto.JPG" -> ("Foto", ".JPG"); ".hidden" and "README" have no suffix.
std::pair<std::string, std::string> stem_and_suffix(std::string_view name) {
    // Splits at the last dot, so "archiv.tar.gz" gives the stem "archiv.tar".
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {std::string(name), {}};
    return {std::string(name.substr(0, dot)), dotted_extension_text(std::string(name.substr(dot + 1)))};
}

}  // namespace

// Moves one file, catalogued or from outside, and settles a name clash by `action`. A reply
// without `moved` means nothing was done: the file is already there, "skip" met a clash, or "ask"
// met one and set `conflict`. Without a clash all four actions simply move. If both are given,
// asset_id wins over source_path.
std::expected<ResolvedFolderMove, std::string> resolve_file_move(SqlConnection& db, const CatalogPaths& paths,
                                                                 std::optional<std::int64_t> asset_id,
                                                                 std::optional<std::string> source_path,
                                                                 const std::string& target_folder,
                                                                 std::string_view action) {
    if (action != "ask" && action != "skip" && action != "replace" && action != "keep_both") return fail(kUnknownAction);
    std::string source;
    if (asset_id) {
        auto stored = query_asset_path_row(db, *asset_id);
        if (!stored) return std::unexpected(sql_text(stored.error()));
        source = *stored;
        auto trashed = is_trashed(db, *asset_id);
        if (!trashed) return std::unexpected(trashed.error());
        if (*trashed) return fail(kInTrash);
    } else if (source_path) {
        source = *source_path;
    } else {
        return fail("Quelldatei fehlt");
    }
    if (!is_regular_file(source) || !platform::check_outside_folder(target_folder))
        return fail("Quelldatei oder Zielordner nicht gefunden");
    auto root = root_of_folder(db, target_folder);
    if (!root) return std::unexpected(root.error());
    // Refused before a replaced file is set aside; the move itself acts on what it reaches.
    if (auto reached = reach_catalog_folder(db, target_folder); !reached && reached.error().kind == ReachEnd::refused)
        return std::unexpected(std::move(reached.error().text));
    // An outside source need not lie below a root, so only a catalogued one is tested for links on
    // its way.
    if (asset_id)
        if (auto reached = reach_catalog_file(db, source); !reached && reached.error().kind == ReachEnd::refused)
            return std::unexpected(std::move(reached.error().text));
    auto name_view = path_final_name(source);
    if (!name_view) return fail("Dateiname fehlt");
    std::string name(*name_view);
    std::string destination = join_folder(target_folder, name);

    // The reply carries readable text, in which invalid bytes may be replaced; `source` and
    // `destination` keep the real bytes for the work on disk.
    ResolvedFolderMove reply{false, utf8_lossy(source), utf8_lossy(destination), std::nullopt, false};
    {
        std::error_code e1, e2;
        auto a = std::filesystem::canonical(source, e1);
        auto b = std::filesystem::canonical(destination, e2);
        // If both paths lead to the same file, there is nothing to move. Normally the destination
        // does not exist yet, so only e2 is set and the work goes on; if neither can be resolved,
        // the unchanged reply is returned.
        if ((e1 && e2) || (!e1 && !e2 && a == b)) return reply;
    }
    if (!asset_id) {
        auto ext = path_extension(name);
        if (!ext || !is_supported_media_extension(ascii_lower(*ext))) return fail("Nicht unterstütztes Dateiformat");
        auto known = query_move_target_cataloged(db, PathKey(source));
        if (!known) return std::unexpected(sql_text(known.error()));
        // A catalogued file moved as an outside one would leave its row pointing at the old place.
        if (*known) return fail("Datei ist bereits im Katalog. Bitte aus dem Raster verschieben.");
    }

    std::optional<std::string> backup;
    if (exists_no_follow(destination)) {
        if (action == "ask") {
            reply.conflict = true;
            return reply;
        }
        if (action == "skip") return reply;
        if (action == "keep_both") {
            auto [stem, suffix] = stem_and_suffix(name);
            // Counts up from 1: with "Foto.JPG" and "Foto (1).JPG" present, the file becomes "Foto
            // (2).JPG".
            for (std::int64_t n = 1;; ++n) {
                std::string candidate = join_folder(target_folder, fmt::format("{} ({}){}", stem, n, suffix));
                auto taken = query_keep_both_target_cataloged(db, PathKey(candidate));
                if (!taken) return std::unexpected(sql_text(taken.error()));
                // The name must be free in both places, because a row can still hold a path whose
                // file is gone from disk.
                if (!*taken && !exists_no_follow(candidate)) {
                    destination = candidate;
                    break;
                }
            }
        } else {
            struct stat st{};
            if (::lstat(destination.c_str(), &st) != 0) return std::unexpected(platform::system_error_text(errno));
            // lstat does not follow links, so a link at the destination is refused here like a
            // folder, even if it points to a regular file.
            if (!S_ISREG(st.st_mode))
                return fail("Das Ziel ist keine reguläre Datei. Bitte überspringen oder beide behalten.");
            // The set-aside folder lies beside the file it will hold, so setting aside and putting
            // back are short renames within the target folder.
            backup = join_folder(target_folder, ".lumarko-ersetzen-" + random_name_chars(6));
        }
    }
    // "keep_both" may have chosen another name since the reply was filled in.
    reply.destination = utf8_lossy(destination);

    // Written before anything on disk changes; the next start puts back what a crash left.
    const PathLock lock = lock_paths({PathKey(source), PathKey(destination)});
    std::vector<JournalStep> steps;
    // The backup step must stay in front of the move: the entry ids below are taken by position.
    if (backup) steps.push_back({JournalKind::replace_backup, std::nullopt, destination, *backup});
    steps.push_back({JournalKind::file_move, asset_id, source, destination});
    auto begun = begin_journal_batch(db, steps);
    if (!begun) return std::unexpected(begun.error());
    // The last entry is always the move. Without a backup it is also the first, which is why
    // backup_entry is filled only when there is one.
    ResolvedJournal journal{*begun, std::nullopt, begun->entries.back()};
    if (backup) journal.backup_entry = begun->entries.front();
    if (backup) {
        auto set_aside = [&]() -> std::expected<void, std::string> {
            // mkdir fails if the name is already taken, so an existing folder is not used by
            // mistake. The file goes inside under a fixed name, which the undo below relies on.
            if (::mkdir(backup->c_str(), 0700) != 0) return std::unexpected(platform::system_error_text(errno));
            if (auto r = rename_path(destination, *backup + "/original"); !r) {
                ::rmdir(backup->c_str());
                return std::unexpected(r.error());
            }
            return {};
        }();
        // The destination is still in place here, so the whole batch can be dropped.
        if (!set_aside) {
            (void)clear_journal_batch(db, journal.batch.id);
            return std::unexpected(set_aside.error());
        }
    }

    auto committed = commit_resolved_move(db, paths, *root, asset_id, source, destination, backup.has_value(), journal);
    if (committed) {
        reply.moved = *committed;
        reply.replaced = backup.has_value();
        if (backup) {
            std::error_code ec;
            std::filesystem::remove_all(*backup, ec);
            // If the old file cannot be removed, the move still counts as done, and the entry
            // marked as committed stays in the journal. Without a backup the batch had only the
            // move's entry, which went with the rows.
            if (!ec) (void)clear_journal_batch(db, journal.batch.id);
        }
        return reply;
    }
    std::vector<std::string> notes;
    // True only if the file is still at the destination; the mover usually has taken a catalogued
    // one back itself. This must come before the backup is restored, because the original needs
    // the destination free.
    if (::access(source.c_str(), F_OK) != 0 && exists_no_follow(destination)) {
        if (auto back = move_file_without_replace(destination, source); !back) notes.push_back(back.error());
    }
    if (backup) {
        // The folder is removed only after its file is back. If that fails, the message names the
        // folder so that the user can find the original.
        if (auto back = move_file_without_replace(*backup + "/original", destination); back)
            ::rmdir(backup->c_str());
        else
            notes.push_back(fmt::format("{}; Sicherheitskopie: {}", back.error(), *backup));
    }
    // What could not be put back stays in the journal for the next start to try again.
    if (notes.empty()) {
        (void)clear_journal_batch(db, journal.batch.id);
        // Everything is back where it was, so the caller gets just the error that stopped the
        // move.
        return std::unexpected(committed.error());
    }
    std::string joined;
    for (const auto& n : notes) joined += (joined.empty() ? "" : "; ") + n;
    // Gives the first error and then what could not be restored, because the files are now not
    // where they were before.
    return std::unexpected(fmt::format("{}; Wiederherstellung: {}", committed.error(), joined));
}

// ---- Outside files dropped into a folder ----

std::expected<std::vector<AssetFileMove>, std::string> move_external_files_to_folder(
    const std::filesystem::path& catalog, const CatalogPaths& paths, const std::vector<std::string>& sources,
    const std::string& folder) {
    // An empty drop succeeds without looking at the folder or opening the catalogue.
    if (sources.empty()) return std::vector<AssetFileMove>{};
    if (auto usable = platform::check_outside_folder(folder, "Zielordner nicht gefunden: " + folder); !usable)
        return std::unexpected(usable.error());
    auto db = open_catalog_connection(catalog);
    if (!db) return std::unexpected(db.error());
    // The root id is needed later, when each arrived file is imported under it.
    auto root = root_of_folder(*db, folder);
    if (!root) return std::unexpected(root.error());
    // The files arrive in the folder as reached below its root, never through a link.
    auto reached = reach_catalog_folder(*db, folder);
    if (!reached && reached.error().kind == ReachEnd::refused) return std::unexpected(std::move(reached.error().text));
    if (!reached) return std::unexpected("Zielordner nicht gefunden: " + folder);
    const std::string arrival = platform::folder_through(*reached) + "/";
    // The renames use this path through the reached folder, while journal, rows and reply use the
    // plain new_path. path_final_name cannot come back empty here, as new_path ends in a name it
    // has already returned.
    auto arrives_at = [&](const AssetFileMove& p) { return arrival + std::string(*path_final_name(p.new_path)); };

    std::vector<AssetFileMove> plan;
    for (const auto& s : sources) {
        // This loop checks every source before the first file moves, so one unsuitable file
        // refuses the whole drop with the disk unchanged.
        if (!is_regular_file(s)) return std::unexpected("Keine Bilddatei: " + s);
        auto ext = path_extension(s);
        if (!ext || !is_valid_utf8(*ext) || !is_supported_media_extension(ascii_lower(*ext)))
            return std::unexpected("Nicht unterstütztes Bildformat: " + s);
        // Compares the path text only, so it catches the same path listed twice.
        for (const auto& p : plan)
            if (p.old_path == s) return fail("Dasselbe Bild wurde mehrfach abgelegt");
        auto known = db->query_int("SELECT EXISTS(SELECT 1 FROM assets WHERE path=?1)",
                                   sql_params(PathKey(s).text()));
        if (!known) return std::unexpected(sql_text(known.error()));
        if (*known)
            return fail("Ein abgelegtes Medium ist bereits im Katalog. Bitte zum Verschieben Medien aus dem Raster ziehen.");
        auto name = path_final_name(s);
        if (!name) return std::unexpected(file_name_error());
        std::string destination = join_folder(folder, *name);
        if (exists_no_follow(destination)) return std::unexpected("Zieldatei existiert bereits: " + destination);
        // "/a/x.jpg" and "/b/x.jpg" would both become x.jpg in the folder, and the test on disk
        // cannot see that because neither has arrived yet.
        for (const auto& p : plan)
            if (p.new_path == destination) return fail("Mehrere Medien hätten denselben Zielnamen");
        // The id 0 holds the place until the import below fills in the real one.
        plan.push_back({0, s, destination});
    }

    const PathLock lock = lock_paths(lock_keys(plan));
    std::vector<JournalStep> steps;
    // No asset id, because these files have no row yet.
    for (const auto& p : plan) steps.push_back({JournalKind::file_move, std::nullopt, p.old_path, p.new_path});
    auto journal = begin_journal_batch(*db, steps);
    if (!journal) return std::unexpected(journal.error());
    // Points into `plan`; the import loop below changes only asset_id in its entries, so the paths
    // are still right for an undo.
    std::vector<const AssetFileMove*> done;
    auto undo = [&] {
        // The latest move goes back first, and the journal is cleared only after the last one, so
        // a crash during the undo leaves the entries in place.
        for (auto it = done.rbegin(); it != done.rend(); ++it) (void)rename_path(arrives_at(**it), (*it)->old_path);
        (void)clear_journal_batch(*db, journal->id);
    };
    for (const auto& p : plan) {
        if (auto moved = rename_path(p.old_path, arrives_at(p)); !moved) {
            undo();
            return std::unexpected("Verschieben fehlgeschlagen: " + moved.error());
        }
        done.push_back(&p);
        crash_point("file-moves.file");
    }
    // One savepoint for every import: a failure leaves no row of this call behind.
    auto imported = [&]() -> std::expected<void, std::string> {
        auto sp = Savepoint::begin(*db, "external_drop");
        if (!sp) return std::unexpected(sql_text(sp.error()));
        for (auto& p : plan) {
            // Imported by the plain path, since that is what the row has to store, not the path
            // through the reached folder.
            auto outcome = import_file(*db, paths, *root, p.new_path);
            if (outcome.kind == ImportOutcome::Kind::failed) return std::unexpected(outcome.error);
            auto id = query_asset_id_by_path(*db, PathKey(p.new_path));
            if (!id) return std::unexpected(sql_text(id.error()));
            p.asset_id = *id;
        }
        // Inside the savepoint, so the new rows and the end of the journal batch take effect
        // together.
        if (auto r = clear_journal_batch(*db, journal->id); !r) return std::unexpected(sql_text(r.error()));
        if (auto r = sp->release(); !r) return std::unexpected(sql_text(r.error()));
        return {};
    }();
    if (!imported) {
        // The lambda has returned, so its savepoint is already rolled back: no row names a file
        // that is now being taken away again.
        undo();
        return std::unexpected(imported.error());
    }
    // In the order of `sources`, with the new asset ids filled in.
    return plan;
}

}  // namespace lumarko
