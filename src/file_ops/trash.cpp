// Trashing assets into the desktop trash and back, and keeping the trash marks in line with
// what the file manager restored or emptied meanwhile.
#include <cerrno>
#include <cstring>
#include <set>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>

#include "base/crash_point.h"
#include "base/failure_text.h"
#include "base/path_locks.h"
#include "file_ops/snapshot_records.h"
#include "base/records/trash_records.h"
#include "file_ops/file_ops.h"
#include "file_ops/internal.h"
#include "platform/trash.h"
#include "thumbnails/thumbnails.h"

namespace lumarko {

namespace fs = std::filesystem;

namespace {

// Asks without throwing, and any failure of the check comes back as false: a missing file, an
// unreadable folder and a directory all look alike here. A link is followed, so what it points to
// decides the answer.
bool regular_file(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// Answers false as well when the folder cannot be checked, which the callers treat the same as a
// folder that is not there.
bool folder_exists(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

std::expected<void, std::string> drop_from_catalog(SqlConnection& db, const CatalogPaths& paths, std::int64_t id) {
    auto r = delete_assets_from_catalog(db, paths, {id});
    if (!r) return std::unexpected(r.error());
    return {};
}

// Drops the value of a database result and keeps only whether it worked, with the error turned
// into text, so SQL errors fit the string errors used throughout these functions.
template <class T>
std::expected<void, std::string> sql_done(const SqlResult<T>& r) {
    if (!r) return std::unexpected(sql_error_text(r.error()));
    return {};
}

// Only the text after the last dot counts, in any case: "a.PSD" gives "psd" and matches,
// "a.psd.jpg" gives "jpg" and does not. A name whose only dot is the first character, such as
// ".psd", has no extension.
bool has_psd_extension(const fs::path& p) {
    const std::string name = p.filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    std::string ext = name.substr(dot + 1);
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == "psd";
}

// A trashed PSD loses its cached pictures: they were made from a file no longer in the lists.
std::expected<void, std::string> forget_psd_pictures(SqlConnection& db, const CatalogPaths& paths, std::int64_t id) {
    // The snapshot has to be read first: it holds the uuid and thumbnail path by which the cached
    // files are found, and the UPDATE at the end clears that path. A row that is gone is no error,
    // since nothing is left to forget.
    auto snapshot = load_asset_snapshot(db, id);
    if (!snapshot) return std::unexpected(sql_error_text(snapshot.error()));
    if (!*snapshot) return {};
    auto dirs = ensure_catalog_cache_dirs(paths, db);
    if (!dirs) return std::unexpected(dirs.error());
    std::optional<fs::path> thumb;
    if ((*snapshot)->thumb_path) thumb = fs::path(*(*snapshot)->thumb_path);
    delete_asset_cache_files(dirs->first, dirs->second, id, (*snapshot)->asset_uuid, thumb);
    return sql_done(db.execute("UPDATE assets SET thumb_path=NULL, thumbnail_version=0 WHERE id=?1", sql_params(id)));
}

}  // namespace

namespace file_ops_detail {

// Yields the present place in the trash first and the original place second. The query filters on
// the mark, so an unknown id and an asset that is not trashed both end in the same message.
std::expected<std::pair<std::string, std::string>, std::string> query_trashed_asset_paths(SqlConnection& db, std::int64_t id) {
    return missing_row_as(
        db.query_row("SELECT path, trash_original_path FROM assets WHERE id=?1 AND trash_original_path IS NOT NULL",
                     sql_params(id),
                     [](const Row& r) -> SqlResult<std::pair<std::string, std::string>> {
                         return std::pair{LK_TRY(r.text(0)), LK_TRY(r.text(1))};
                     }),
        "Die Datei liegt nicht im Papierkorb.");
}

// An id without a row gives the no-row error, not false; callers must not take a missing asset for
// an untrashed one.
SqlResult<bool> query_asset_trashed(SqlConnection& db, std::int64_t id) {
    return db.query_row("SELECT trash_original_path IS NOT NULL FROM assets WHERE id=?1", sql_params(id), [](const Row& r) { return r.flag(0); });
}

}  // namespace file_ops_detail

namespace file_ops_detail {

// Finishes or takes back one journal step that a crash left open, judging by where the file lies
// now and not by how far the step got. Entries without an asset id, or whose row has gone, count
// as settled. An error means that the database failed, not that the file was missing.
std::expected<void, std::string> settle_trash_entry(SqlConnection& db, const CatalogPaths& paths,
                                                    platform::TrashIndex& trash, const JournalEntry& e) {
    if (!e.step.asset_id) return {};
    const std::int64_t id = *e.step.asset_id;
    auto row = absent_when_missing(db.query_row(
        "SELECT path, trash_original_path FROM assets WHERE id=?1", sql_params(id),
        [](const Row& r) -> SqlResult<std::pair<std::string, std::optional<std::string>>> {
            return std::pair{LK_TRY(r.text(0)), LK_TRY(r.opt_text(1))};
        }));
    if (!row) return std::unexpected(sql_error_text(row.error()));
    if (!*row) return {};
    const auto& [path, original] = **row;

    if (e.step.kind == JournalKind::trash) {
        // With the mark set, the row already names the trashed copy. Leaving here also makes it
        // harmless to settle the same entry twice.
        if (original) return {};  // marked already
        const std::string& from = e.step.from;
        if (regular_file(from)) {
            // Not moved: a note written for the move is all that is left of it.
            for (const fs::path& info : trash.find(from).orphan_infos) ::unlink(info.c_str());
            return {};
        }
        // The newest trashed copy of that place that no other row claims is this asset's file.
        for (const fs::path& file : trash.find(from).files) {
            // Two files trashed from the same place, say /p/a.jpg, leave two copies with that
            // origin. The copy that another asset's row already names is passed over, so two rows
            // never end up sharing one file through this step.
            auto claimed = db.query_int("SELECT EXISTS(SELECT 1 FROM assets WHERE path=?1)", sql_params(file.string()));
            if (!claimed) return std::unexpected(sql_error_text(claimed.error()));
            if (*claimed) continue;
            auto marked = db.execute("UPDATE assets SET path=?1, trash_original_path=?2 WHERE id=?3",
                                     sql_params(file.string(), from, id));
            if (!marked) return std::unexpected(sql_error_text(marked.error()));
            if (has_psd_extension(from)) return forget_psd_pictures(db, paths, id);
            return {};
        }
        // Neither the old place nor the trash has an unclaimed copy. The row stays as it is, and
        // the entry still counts as settled.
        return {};
    }

    // A restore: the file back at its place finishes it; one still in the trash leaves it undone.
    const std::string& stored = e.step.from;
    const std::string& target = e.step.to;
    // All three signs are needed: the mark still set means the row was never committed, the file
    // at the target and nothing in the trash mean the move was done. If a file still lies in the
    // trash, the row goes on pointing there and stays restorable.
    if (original && regular_file(target) && !regular_file(stored)) {
        auto r = db.execute("UPDATE assets SET path=?1, trash_original_path=NULL WHERE id=?2", sql_params(target, id));
        if (!r) return std::unexpected(sql_error_text(r.error()));
    }
    // Runs whether or not the row was changed above. After a crash between the commit and the
    // removal of the note, the row is already right and this is the only work left.
    if (!regular_file(stored)) (void)platform::remove_trash_info(stored);
    return {};
}

}  // namespace file_ops_detail

// Looks at the text of the path and then for the file. A trash on a volume that is not mounted
// also answers true, so a caller that deletes rows has to check that the folder itself is there,
// as reconcile_trashed_assets does.
bool is_emptied_from_user_trash(std::string_view path) {
    return platform::lies_in_trash_files(path) && !regular_file(std::string(path));
}

// Works through the ids one by one and stops at the first error; assets handled before it stay
// trashed, as each has its own transaction. The count covers moved files and also rows dropped
// because their file was already gone.
std::expected<std::int64_t, std::string> trash_assets(SqlConnection& db, const CatalogPaths& paths,
                                                      const std::vector<std::int64_t>& asset_ids) {
    std::set<std::int64_t> seen;
    std::int64_t count = 0;
    for (std::int64_t id : asset_ids) {
        // A repeated id is skipped silently: {5, 5, 7} handles two assets. Without this the second
        // 5 would be refused as already in the trash.
        if (!seen.insert(id).second) continue;
        auto path = db.query_row("SELECT path FROM assets WHERE id=?1", sql_params(id),
                                 [](const Row& r) { return r.text(0); });
        if (!path) {
            if (path.error().is_no_row()) return std::unexpected(std::string("Bild nicht im Katalog gefunden"));
            return std::unexpected(sql_error_text(path.error()));
        }
        auto trashed = file_ops_detail::query_asset_trashed(db, id);
        if (!trashed) return std::unexpected(sql_error_text(trashed.error()));
        if (*trashed) return std::unexpected(std::string("Die Datei liegt bereits im Papierkorb."));
        // Held to the end of this pass of the loop, so it covers the check, the move, the row and,
        // if need be, the way back.
        const PathLock lock = lock_paths({PathKey(*path)});
        // The file is taken from the folder reached below its root, never through a link.
        auto place = reach_catalog_file(db, *path);
        struct stat st{};
        // Brings two findings together: a folder that is missing on the way and a file that is
        // missing in its folder both end as ENOENT. A refused or failed reach returns at once,
        // because it does not show that the file is gone.
        int err = 0;
        if (!place) {
            if (place.error().kind == ReachEnd::refused) return std::unexpected(std::move(place.error().text));
            if (place.error().kind == ReachEnd::failed)
                return std::unexpected("Datei konnte nicht geprüft werden: " + *path + ": " + place.error().text);
            err = ENOENT;
        } else if (::fstatat(place->folder.get(), place->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            err = errno;
        }
        if (err != 0) {
            if (err != ENOENT)
                return std::unexpected("Datei konnte nicht geprüft werden: " + *path + ": " + system_cause_text(err));
            // With no file there is nothing to move to the trash, so the row is removed for good
            // and the asset counts as done.
            if (auto r = drop_from_catalog(db, paths, id); !r) return std::unexpected(r.error());
            ++count;
            continue;
        }
        if (S_ISDIR(st.st_mode))
            return std::unexpected(std::string(
                "Es werden nur ausgewählte Dateien gelöscht; Verzeichnisse bitte im Dateimanager entfernen."));
        // Written before the file goes: a crash between the move and the row is settled at the
        // next start from where the file is then.
        auto journal = begin_journal_batch(db, {{JournalKind::trash, id, *path, std::string()}});
        if (!journal) return std::unexpected(journal.error());
        auto moved = platform::move_to_trash(*place, *path);
        // The file is still at its place, so the entry is cleared and leaves nothing to settle.
        if (!moved) {
            (void)clear_journal_batch(db, journal->id);
            return std::unexpected(moved.error());
        }
        crash_point("trash.moved");
        // The new path, the mark and the clearing of the journal entry are committed together.
        // Until that commit the entry stands, so there is no moment at which the file has moved
        // and neither the row nor the journal knows of it.
        auto marked = [&]() -> SqlResult<void> {
            auto tx = LK_TRY(Transaction::begin_immediate(db));
            LK_TRY(db.execute("UPDATE assets SET path=?1, trash_original_path=?2 WHERE id=?3",
                              sql_params(moved->string(), *path, id)));
            LK_TRY(clear_journal_batch(db, journal->id));
            return tx.commit();
        }();
        // The entry is cleared only if the file really went back. If it did not, the entry
        // remains, and settle_trash_entry can look up the trashed copy by its old path and mark
        // the row then.
        if (!marked) {
            // The row still names the old place: the file goes back there.
            if (platform::restore_from_trash(*moved, place->through())) (void)clear_journal_batch(db, journal->id);
            return std::unexpected(sql_error_text(marked.error()));
        }
        // Done after the commit: an error here is reported, but the file stays in the trash and
        // the row stays marked.
        if (has_psd_extension(*path))
            if (auto r = forget_psd_pictures(db, paths, id); !r) return std::unexpected(r.error());
        ++count;
    }
    return count;
}

// Each asset is restored by itself, and the first error ends the run with the earlier ones already
// back. The row switches to the original path only once the file is there, and the file goes back
// into the trash if that switch fails.
std::expected<std::int64_t, std::string> restore_trashed_assets(SqlConnection& db,
                                                                const std::vector<std::int64_t>& asset_ids) {
    std::int64_t count = 0;
    for (std::int64_t id : asset_ids) {
        auto row = file_ops_detail::query_trashed_asset_paths(db, id);
        if (!row) return std::unexpected(row.error());
        const auto& [stored, original] = *row;
        if (!regular_file(stored)) return std::unexpected(std::string("Die Datei ist nicht mehr im Papierkorb."));
        const fs::path target(original);
        // The original path must name both a folder and a file: "a.jpg" has no folder and "/p/"
        // has no file name, so neither can be a target.
        if (!target.has_parent_path() || target.filename().empty())
            return std::unexpected(std::string("Der ursprüngliche Ordner ist ungültig."));
        // Both ends of the move are locked in one call, since a failed commit sends the file back
        // the other way.
        const PathLock lock = lock_paths({PathKey(stored), PathKey(original)});
        // The file goes back into the folder reached below its root, never through a link.
        auto place = reach_catalog_file(db, original);
        if (!place) {
            if (place.error().kind == ReachEnd::missing)
                return std::unexpected("Der ursprüngliche Ordner fehlt: " + target.parent_path().string());
            // A reach can fail for the plain reason that the folder is not there; the user is then
            // told that and not the technical cause.
            if (place.error().kind == ReachEnd::failed && !folder_exists(target.parent_path()))
                return std::unexpected("Der ursprüngliche Ordner fehlt: " + target.parent_path().string());
            return std::unexpected(std::move(place.error().text));
        }
        struct stat seen{};
        // Success of the call means that something has the name, be it a file, a folder or a link
        // that leads nowhere. The restore then stops before the journal is written, and nothing is
        // overwritten.
        if (::fstatat(place->folder.get(), place->name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) == 0)
            return std::unexpected("Am ursprünglichen Ort existiert bereits eine Datei: " + original);
        auto journal = begin_journal_batch(db, {{JournalKind::restore, id, stored, original}});
        if (!journal) return std::unexpected(journal.error());
        if (auto r = platform::move_out_of_trash(stored, place->through()); !r) {
            (void)clear_journal_batch(db, journal->id);
            return std::unexpected(r.error());
        }
        crash_point("restore.moved");
        // The trash's note of the file goes only after the row is committed: until then the file
        // can go back into the trash under it.
        auto r = [&]() -> SqlResult<void> {
            // The entry is marked as committed here and not cleared, unlike in trash_assets: the
            // trash's note still has to go, and the entry must outlive a crash before that
            // happens.
            auto tx = LK_TRY(Transaction::begin_immediate(db));
            LK_TRY(db.execute("UPDATE assets SET path=?1, trash_original_path=NULL WHERE id=?2", sql_params(original, id)));
            LK_TRY(mark_journal_batch(db, journal->id, kJournalCommitted));
            return tx.commit();
        }();
        if (!r) {
            // If the way back fails too, the entry stays. The file is then at the target with the
            // mark still set, which settle_trash_entry completes as a restore.
            if (platform::move_out_of_trash(place->through(), stored)) (void)clear_journal_batch(db, journal->id);
            return std::unexpected(sql_error_text(r.error()));
        }
        crash_point("restore.committed");
        (void)platform::remove_trash_info(stored);
        (void)clear_journal_batch(db, journal->id);
        ++count;
    }
    return count;
}

// Compares each marked row with the disk. A file still in the trash is left alone, a file back at
// its original place loses the mark, and a file in neither place loses its row, provided the trash
// folder can be seen.
std::expected<void, std::string> reconcile_trashed_assets(SqlConnection& db, const fs::path& catalog_caches_dir) {
    const CatalogPaths paths{{}, catalog_caches_dir, {}};
    auto trashed = db.query_rows("SELECT id, path, trash_original_path FROM assets WHERE trash_original_path IS NOT NULL", {},
                                 [](const Row& r) -> SqlResult<std::tuple<std::int64_t, std::string, std::string>> {
                                     return std::tuple{LK_TRY(r.integer(0)), LK_TRY(r.text(1)), LK_TRY(r.text(2))};
                                 });
    if (!trashed) return std::unexpected(sql_error_text(trashed.error()));
    for (const auto& [id, path, original] : *trashed) {
        // The paths are compared first because a marked row may name its original place as its
        // path. Such a row goes on to the next test, which clears the mark if the file is there.
        if (path != original && regular_file(path)) continue;
        if (regular_file(original)) {
            auto r = db.execute("UPDATE assets SET path=?1, trash_original_path=NULL WHERE id=?2", sql_params(original, id));
            if (!r) return std::unexpected(sql_error_text(r.error()));
            continue;
        }
        // A folder that is not there (a volume not mounted) tells nothing about the file.
        if (!folder_exists(fs::path(path).parent_path())) continue;
        if (auto r = drop_from_catalog(db, paths, id); !r) return r;
    }
    // Rows left in a trash folder by older versions or outside moves.
    auto live = db.query_rows("SELECT id, path FROM assets WHERE +trash_original_path IS NULL AND " LK_IN_TRASH_FOLDER,
                              {}, [](const Row& r) -> SqlResult<std::pair<std::int64_t, std::string>> {
                                  return std::pair{LK_TRY(r.integer(0)), LK_TRY(r.text(1))};
                              });
    if (!live) return std::unexpected(sql_error_text(live.error()));
    // The folder test has the same purpose as above: a row goes only when its trash folder is
    // there and the file in it is not.
    for (const auto& [id, path] : *live)
        if (is_emptied_from_user_trash(path) && folder_exists(fs::path(path).parent_path()))
            if (auto r = drop_from_catalog(db, paths, id); !r) return r;
    return {};
}

}  // namespace lumarko
