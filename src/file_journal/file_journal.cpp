// The rows of the file operation journal.
#include "file_journal/file_journal.h"

#include "base/uuid.h"
#include "catalogue/catalogue.h"
#include "platform/temp_folder.h"

namespace lumarko {

namespace {

// Writes, marks, clears and reads the journal rows that announce file operations.
// begin_journal_batch commits all steps under one batch text before the caller touches a file; the
// caller later marks or clears them by batch, by entry or by output path. The batch text also
// carries the run lock of the writing process, which journal_batch_owner takes out again.
// JournalLeftovers wraps a batch for temporary files and clears it when it is destroyed.
constexpr std::pair<JournalKind, std::string_view> kKindNames[] = {
    {JournalKind::file_move, "file_move"},   {JournalKind::folder_move, "folder_move"},
    {JournalKind::trash, "trash"},           {JournalKind::restore, "restore"},
    {JournalKind::replace_backup, "replace_backup"}, {JournalKind::in_place, "in_place"},
    {JournalKind::output, "output"},         {JournalKind::leftovers, "leftovers"},
};

constexpr std::string_view kInsideTransaction =
    "Interner Fehler: Das Dateiprotokoll wurde innerhalb einer Transaktion begonnen";

// These names are stored in the rows and compared in SQL, as 'output' is in clear_journal_output,
// so changing one would orphan the rows already written.
std::string_view journal_kind_name(JournalKind kind) {
    for (const auto& [k, name] : kKindNames)
        if (k == kind) return name;
    return "file_move";
}

// An unknown name gives no kind instead of a default, which lets read_journal tell such rows
// apart.
std::optional<JournalKind> journal_kind_of(std::string_view name) {
    for (const auto& [k, n] : kKindNames)
        if (n == name) return k;
    return std::nullopt;
}

// A batch's text is its UUID, followed by a blank and the owner's run lock where the process has
// one; entries of older versions are the UUID alone.
constexpr std::size_t kUuidLength = 36;

std::string new_batch_text() {
    std::string batch = new_uuid_v4();
    // Without a run lock (none taken, or its folder cannot be written) the batch has no owner: a
    // start then settles it only while it sees no other process on the catalogue.
    if (auto owner = platform::own_run_lock()) batch += ' ' + *owner;
    return batch;
}

}  // namespace

std::optional<std::string> journal_batch_owner(std::string_view batch) {
    // The length is tested first, so the character at index 36 exists. A UUID alone (36) or with a
    // bare blank (37) has no owner; from 38 characters on, the rest behind the blank is the owner.
    if (batch.size() <= kUuidLength + 1 || batch[kUuidLength] != ' ' || !is_uuid_text(batch.substr(0, kUuidLength)))
        return std::nullopt;
    return std::string(batch.substr(kUuidLength + 1));
}

std::expected<JournalBatch, std::string> begin_journal_batch(SqlConnection& db, const std::vector<JournalStep>& steps) {
    if (db.in_transaction()) return std::unexpected(std::string(kInsideTransaction));
    JournalBatch batch{new_batch_text(), {}};
    // Without steps the caller still gets a batch id, and no transaction is opened; clearing such
    // a batch later deletes nothing.
    if (steps.empty()) return batch;
    // An immediate transaction takes SQLite's write lock at the start, so a busy catalogue shows
    // up here and not halfway through the rows.
    auto tx = Transaction::begin_immediate(db);
    if (!tx) return std::unexpected(sql_error_text(tx.error()));
    auto insert = db.prepare(
        "INSERT INTO file_journal(batch, kind, asset_id, from_path, to_path, created_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
    if (!insert) return std::unexpected(sql_error_text(insert.error()));
    // Read once, so all rows of the batch bear the same time.
    const std::int64_t now = now_unix_seconds();
    batch.entries.reserve(steps.size());
    for (const JournalStep& s : steps) {
        if (auto b = insert->bind(sql_params(batch.id, journal_kind_name(s.kind), s.asset_id, s.from, s.to, now)); !b)
            return std::unexpected(sql_error_text(b.error()));
        auto stepped = insert->step();
        // Reset before the result is looked at, so the statement is ready for the next row's
        // values in either case.
        insert->reset();
        if (!stepped) return std::unexpected(sql_error_text(stepped.error()));
        // Taken right after each insert, so entries[i] is the row of steps[i] and a caller can
        // mark or clear a single step.
        batch.entries.push_back(db.last_insert_rowid());
    }
    // The batch is handed out only after the commit, so a caller that holds one can rely on its
    // rows being in the catalogue before it changes a file.
    if (auto c = tx->commit(); !c) return std::unexpected(sql_error_text(c.error()));
    return batch;
}

// Deleting a batch whose rows are already gone is no error; the number of deleted rows is not
// reported.
SqlResult<void> clear_journal_batch(SqlConnection& db, std::string_view batch) {
    auto r = db.execute("DELETE FROM file_journal WHERE batch=?1", sql_params(batch));
    if (!r) return std::unexpected(r.error());
    return {};
}

SqlResult<void> clear_journal_entry(SqlConnection& db, std::int64_t entry) {
    auto r = db.execute("DELETE FROM file_journal WHERE id=?1", sql_params(entry));
    if (!r) return std::unexpected(r.error());
    return {};
}

// The path is compared as text, so it must be spelled exactly as in the step. Entries of other
// kinds that name the same path stay.
SqlResult<void> clear_journal_output(SqlConnection& db, std::string_view path) {
    auto r = db.execute("DELETE FROM file_journal WHERE kind='output' AND to_path=?1", sql_params(path));
    if (!r) return std::unexpected(r.error());
    return {};
}

// Gives all rows of the batch the same state; mark_journal_entry does it for one row when the
// steps of a batch advance separately.
SqlResult<void> mark_journal_batch(SqlConnection& db, std::string_view batch, std::string_view state) {
    auto r = db.execute("UPDATE file_journal SET state=?1 WHERE batch=?2", sql_params(state, batch));
    if (!r) return std::unexpected(r.error());
    return {};
}

SqlResult<void> mark_journal_entry(SqlConnection& db, std::int64_t entry, std::string_view state) {
    auto r = db.execute("UPDATE file_journal SET state=?1 WHERE id=?2", sql_params(state, entry));
    if (!r) return std::unexpected(r.error());
    return {};
}

JournalLeftovers JournalLeftovers::begin(SqlConnection& db, const std::vector<std::string>& folders,
                                         std::string_view form) {
    std::vector<JournalStep> steps;
    // One step for each folder, without an asset: the folder goes into `from` and the form of the
    // temporary names into `to`.
    for (const auto& f : folders) steps.push_back({JournalKind::leftovers, std::nullopt, f, std::string(form)});
    auto batch = begin_journal_batch(db, steps);
    // An object without a connection stands for entries that could not be written; its destructor
    // then has nothing to clear and the writer notices no difference.
    if (!batch) return JournalLeftovers(nullptr, {});
    // Only a pointer to the connection is kept, so the connection must outlive this object.
    return JournalLeftovers(&db, std::move(batch->id));
}

JournalLeftovers::~JournalLeftovers() {
    // Left in place when this fails: the next start then looks into the folders for nothing.
    if (db_) (void)clear_journal_batch(*db_, batch_);
}

SqlResult<std::vector<JournalEntry>> read_journal(SqlConnection& db) {
    // Ids rise in the order of writing, so sorting by them keeps the steps of a batch in sequence.
    return db.query_rows(
        "SELECT id, batch, kind, asset_id, from_path, to_path, state, created_at FROM file_journal ORDER BY id",
        {}, [](const Row& r) -> SqlResult<JournalEntry> {
            JournalEntry e;
            e.id = LK_TRY(r.integer(0));
            e.batch = LK_TRY(r.text(1));
            // A kind this version does not know is left to the version that wrote it.
            auto kind = journal_kind_of(LK_TRY(r.text(2)));
            e.known = kind.has_value();
            // For an unknown kind file_move is a mere filler, so a reader must look at `known`
            // before it acts on the kind.
            e.step.kind = kind.value_or(JournalKind::file_move);
            e.step.asset_id = LK_TRY(r.opt_integer(3));
            e.step.from = LK_TRY(r.text(4));
            e.step.to = LK_TRY(r.text(5));
            e.state = LK_TRY(r.text(6));
            e.created_at = LK_TRY(r.integer(7));
            return e;
        });
}

}  // namespace lumarko
