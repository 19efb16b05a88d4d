// The journal of file operations: what a batch is about to do on disk, written and committed
// before the first file changes and cleared in the transaction that commits the rows. What a
// killed process leaves in it is settled at the next start (file_ops/settle).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sql/sqlite.h"

namespace lumarko {

enum class JournalKind {
    file_move,       // a file from `from` to `to`; with an asset its row names `from` until committed
    folder_move,     // a source folder renamed from `from` to `to`
    trash,           // the asset's file at `from` on its way into the trash
    restore,         // the asset's file from the trash (`from`) back to `to`
    replace_backup,  // the file at `from` set aside in the folder `to` while a move replaces it
    in_place,        // a new version of `from` written to `to`, moved over it once the row says so
    output,          // a new file at `to` derived from the asset, kept only when catalogued
    leftovers,       // temporary files of the form `to` that a writer may leave in the folder `from`
};

struct JournalStep {
    JournalKind kind = JournalKind::file_move;
    std::optional<std::int64_t> asset_id;
    std::string from;
    std::string to;
};

struct JournalEntry {
    std::int64_t id = 0;
    std::string batch;
    JournalStep step;
    std::string state;  // "" until the caller marks it (for instance "committed")
    std::int64_t created_at = 0;
    bool known = true;  // false for a kind of another version, which is left alone
};

struct JournalBatch {
    std::string id;  // names the process that wrote it, see journal_batch_owner
    std::vector<std::int64_t> entries;  // in the order of the steps
};

// The state of an entry whose rows are committed while its files still have a step to go.
inline constexpr std::string_view kJournalCommitted = "committed";

// The forms of `leftovers`: the only names the settling removes there.
inline constexpr std::string_view kPartFileForm = "part";            // ".lumarko-<uuid>.part"
inline constexpr std::string_view kMoveTempForm = "move-temp";       // ".tmp" and six letters or digits
inline constexpr std::string_view kAudioCutTempForm = "audio-cut";   // ".audio-schnitt-" six more, an extension
inline constexpr std::string_view kVideoCutTempForm = "video-cut";   // ".video-schnitt-" six more, an extension
inline constexpr std::string_view kMp4TempForm = "mp4-temp";         // ".mp4-<uuid>.mp4"
inline constexpr std::string_view kM4aTempForm = "m4a-temp";         // ".m4a-" six more, ".m4a"

// Writes the steps as one batch and commits them. Refused on a connection inside a transaction:
// there the entries would reach the disk only with the caller's own commit, too late.
std::expected<JournalBatch, std::string> begin_journal_batch(SqlConnection& db, const std::vector<JournalStep>& steps);
// Inside the caller's transaction, so the entries go exactly when the rows change.
SqlResult<void> clear_journal_batch(SqlConnection& db, std::string_view batch);
SqlResult<void> clear_journal_entry(SqlConnection& db, std::int64_t entry);
// The `output` entry of a file, within the transaction that catalogues it.
SqlResult<void> clear_journal_output(SqlConnection& db, std::string_view path);
SqlResult<void> mark_journal_batch(SqlConnection& db, std::string_view batch, std::string_view state);
SqlResult<void> mark_journal_entry(SqlConnection& db, std::int64_t entry, std::string_view state);
// The run lock (platform::own_run_lock) of the process that wrote the batch; none for batches of
// older versions, which named no owner.
std::optional<std::string> journal_batch_owner(std::string_view batch);
// Every entry, oldest first (a batch's entries are written together, in step order).
SqlResult<std::vector<JournalEntry>> read_journal(SqlConnection& db);

// A batch of `leftovers` entries for the folders a writer puts its temporary files in while it
// runs, cleared when dropped: the writer's own failure paths remove their files, a crash leaves
// them to the next start. Where the catalogue cannot take the entries (its disk is full) the
// writer goes on without them; only the clean-up after a crash is lost.
class JournalLeftovers {
public:
    static JournalLeftovers begin(SqlConnection& db, const std::vector<std::string>& folders, std::string_view form);
    JournalLeftovers(JournalLeftovers&& o) noexcept : db_(std::exchange(o.db_, nullptr)), batch_(std::move(o.batch_)) {}
    JournalLeftovers& operator=(JournalLeftovers&&) = delete;
    ~JournalLeftovers();

private:
    JournalLeftovers(SqlConnection* db, std::string batch) : db_(db), batch_(std::move(batch)) {}
    SqlConnection* db_;
    std::string batch_;
};

}  // namespace lumarko
