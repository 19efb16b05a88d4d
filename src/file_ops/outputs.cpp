// Outputs derived from an asset: written whole under a temporary name and renamed into place,
// journalled from before their first byte until the catalogue has them.
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "base/crash_point.h"
#include "base/uuid.h"
#include "file_ops/file_ops.h"
#include "file_ops/internal.h"
#include "platform/process.h"

namespace lumarko {

namespace fs = std::filesystem;

namespace {

std::string errno_text(int err) { return platform::system_error_text(err); }

// A batch written through a connection of its own.
std::expected<std::string, std::string> journal_steps(SqlConnection& db, const std::vector<JournalStep>& steps) {
    auto batch = begin_journal_batch(db, steps);
    if (!batch) return std::unexpected(batch.error());
    return std::move(batch->id);
}

std::expected<std::string, std::string> journal_steps(const fs::path& catalog, const std::vector<JournalStep>& steps) {
    auto db = open_catalog_connection(catalog);
    if (!db) return std::unexpected(db.error());
    return journal_steps(*db, steps);
}

void forget(const fs::path& catalog, const std::string& batch) {
    if (batch.empty()) return;
    // Left when this fails: the next start then finds nothing to remove.
    if (auto db = open_catalog_connection(catalog)) (void)clear_journal_batch(*db, batch);
}

}  // namespace

std::string output_temp_name() { return ".lumarko-" + new_uuid_v4() + ".part"; }

OutputFile::OutputFile(fs::path catalog, std::optional<std::int64_t> source_id, fs::path folder, std::string_view form)
    : catalog_(std::move(catalog)), source_id_(source_id), folder_(std::move(folder)) {
    auto db = open_catalog_connection(catalog_);
    if (!db) return;
    // Written and placed only in the folder as the import reaches it, never through a link.
    auto reached = reach_catalog_folder(*db, folder_.string());
    if (reached) reached_ = std::move(*reached);
    else if (reached.error().kind == ReachEnd::refused) refusal_ = std::move(reached.error().text);
    if (refusal_) return;
    auto batch = journal_steps(*db, {{JournalKind::leftovers, std::nullopt, folder_.string(), std::string(form)}});
    if (batch) leftovers_batch_ = std::move(*batch);
}

OutputFile::~OutputFile() {
    if (!kept_ && !placed_.empty()) ::unlink(placed_.c_str());
    forget(catalog_, output_batch_);
    if (!temp_.empty()) ::unlink(temp_.c_str());
    forget(catalog_, leftovers_batch_);
}

std::expected<void, int> OutputFile::create_temp(std::string_view name, mode_t mode) {
    if (refusal_) return std::unexpected(ELOOP);
    const fs::path path = folder_ / name;
    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
    platform::Fd fd(reached_ ? ::openat(reached_.get(), std::string(name).c_str(), kFlags, mode)
                             : ::open(path.c_str(), kFlags, mode));
    if (!fd) return std::unexpected(errno);
    temp_ = path;
    return {};
}

void OutputFile::name_temp(std::string_view name) { temp_ = folder_ / name; }

std::function<void()> OutputFile::hand_over_temp() {
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
    return [catalog = catalog_, batch = std::exchange(leftovers_batch_, {})] { forget(catalog, batch); };
}

std::expected<bool, std::string> OutputFile::place(const fs::path& target) {
    if (refusal_) return std::unexpected(*refusal_);
    // Inside the reached folder the rename goes through its descriptor.
    const bool beside = reached_ && target.parent_path() == folder_ && temp_.parent_path() == folder_;
    const std::string folder_through = beside ? platform::folder_through(reached_) : std::string();
    const std::string temp_act = beside ? folder_through + "/" + temp_.filename().string() : temp_.string();
    const std::string target_act = beside ? folder_through + "/" + target.filename().string() : target.string();
    crash_point("output.whole");
    if (!flushed_) {
        platform::Fd whole(::open(temp_act.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (!whole || ::fsync(whole.get()) != 0) return std::unexpected(errno_text(errno));
        flushed_ = true;
    }
    // A name seen taken costs no journal entry: callers try thousands of names in a full folder.
    // The rename below still decides, for a name taken after this look.
    struct stat seen {};
    if (::lstat(target_act.c_str(), &seen) == 0) return false;
    auto batch = journal_steps(catalog_, {{JournalKind::output, source_id_, std::string(), target.string()}});
    if (!batch) return std::unexpected(batch.error());
    if (int err = file_ops_detail::rename_no_replace_errno(temp_act.c_str(), target_act.c_str())) {
        forget(catalog_, *batch);
        if (err == EEXIST) return false;
        return std::unexpected(errno_text(err));
    }
    temp_.clear();
    placed_ = target;
    output_batch_ = std::move(*batch);
    // The name must last through a crash as surely as the row that will name it.
    platform::Fd folder(::open(beside ? folder_through.c_str() : folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder) (void)::fsync(folder.get());
    crash_point("output.placed");
    return true;
}

ReservedOutput::~ReservedOutput() {
    if (!kept_) ::unlink(path_.c_str());
    if (db_ && !kept_) (void)clear_journal_batch(*db_, batch_);
}

std::expected<void, std::string> ReservedOutput::journal(SqlConnection& db, std::int64_t source_id) {
    auto batch = begin_journal_batch(db, {{JournalKind::output, source_id, std::string(), path_.string()}});
    if (!batch) return std::unexpected(batch.error());
    db_ = &db;
    batch_ = std::move(batch->id);
    return {};
}

}  // namespace lumarko
