// Progress records of the six catalogue jobs, the poisonable lock that guards shared state in
// every area, and the updaters through which jobs change their record and announce it.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/json/record.h"

namespace lumarko {

class JobContext;

// A mutex around a value that breaks for good when an exception leaves a critical section: the
// value may then be half changed, so nobody may read or change it again.
struct LockPoisoned {};
// What a command answers when the lock it needs is broken.
inline constexpr std::string_view poisoned_lock_text = "poisoned lock: another task failed inside";

template <class T>
class PoisonLock {
public:
    PoisonLock() = default;
    explicit PoisonLock(T value) : value_(std::move(value)) {}
    PoisonLock(const PoisonLock&) = delete;
    PoisonLock& operator=(const PoisonLock&) = delete;

    class Guard {
    public:
        Guard(Guard&& other) noexcept
            : owner_(other.owner_), lock_(std::move(other.lock_)), uncaught_(other.uncaught_) {}
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (lock_.owns_lock() && std::uncaught_exceptions() > uncaught_)
                owner_->poisoned_.store(true);
        }
        T& operator*() const { return owner_->value_; }
        T* operator->() const { return &owner_->value_; }

    private:
        friend class PoisonLock;
        explicit Guard(PoisonLock& owner)
            : owner_(&owner), lock_(owner.mutex_), uncaught_(std::uncaught_exceptions()) {}
        PoisonLock* owner_;
        std::unique_lock<std::mutex> lock_;
        int uncaught_;
    };

    // A broken lock is released again at once and answers LockPoisoned.
    std::expected<Guard, LockPoisoned> lock() {
        Guard guard(*this);
        if (poisoned_.load()) return std::unexpected(LockPoisoned{});
        return guard;
    }

    // Runs fn(value) under the lock and hands back its result.
    template <class F>
    auto with(F&& fn) -> std::expected<std::invoke_result_t<F&, T&>, LockPoisoned> {
        auto guard = lock();
        if (!guard) return std::unexpected(LockPoisoned{});
        if constexpr (std::is_void_v<std::invoke_result_t<F&, T&>>) {
            fn(**guard);
            return {};
        } else {
            return fn(**guard);
        }
    }

    bool poisoned() const { return poisoned_.load(); }

private:
    std::mutex mutex_;
    std::atomic<bool> poisoned_{false};
    T value_{};
};

// The progress of one catalogue job kind; also the payload of its progress event.
struct JobProgress {
    bool running = false;
    bool cancelled = false;
    std::optional<std::string> root;
    std::uint64_t discovered = 0;
    std::uint64_t processed = 0;
    std::uint64_t imported = 0;
    std::uint64_t skipped = 0;
    std::uint64_t failed = 0;
    std::optional<std::string> current_file;
    std::optional<std::int64_t> current_asset_id;
    std::string message = "Bereit";
    // Folders and files an import could not read, for the panel to show (at most
    // kShownUnreadablePaths; the message gives the whole count).
    std::vector<std::string> unreadable_paths;

    bool operator==(const JobProgress&) const = default;
};
LK_RECORD(JobProgress, LK_M(running), LK_M(cancelled), LK_M(root), LK_M(discovered), LK_M(processed),
          LK_M(imported), LK_M(skipped), LK_M(failed), LK_M(current_file), LK_M(current_asset_id), LK_M(message),
          LK_M(unreadable_paths))
inline constexpr std::size_t kShownUnreadablePaths = 1000;

// The idle record: nothing running, counters 0, message "Bereit".
JobProgress new_job_progress();

// Compact JSON of the record, every member written, absent values as null.
std::string job_progress_json(const JobProgress& progress);

enum class JobKind { import, thumbnail, analysis, location, loudness, party_silence };

std::string_view progress_event_name(JobKind kind);         // "import-progress", …
std::string_view progress_lock_poisoned_text(JobKind kind);  // "import progress lock poisoned", …

// One record slot of the application state. Rule: change it only under its lock, take a copy,
// release the lock, then emit the copy; never hold it while emitting or while taking another lock.
class ProgressSlot : public PoisonLock<JobProgress> {
public:
    explicit ProgressSlot(JobKind kind) : PoisonLock<JobProgress>(new_job_progress()), kind_(kind) {}
    JobKind kind() const { return kind_; }

private:
    JobKind kind_;
};

// Failure of an updater: only a broken record lock, with the kind's text; the job must end.
using ProgressResult = std::expected<void, std::string>;

// A copy of the record taken under its lock.
std::expected<JobProgress, LockPoisoned> snapshot_progress(ProgressSlot& slot);

// Sends a copy as the kind's event to all windows.
void emit_progress(JobContext& context, JobKind kind, const JobProgress& copy);

// The one general updater: changes the record under its lock, copies it and, when asked, emits
// the copy after unlocking. Job starts and other one-off changes of the areas go through it.
[[nodiscard]] ProgressResult update_progress(JobContext& context, ProgressSlot& slot, bool emit,
                                             const std::function<void(JobProgress&)>& change);

// The last component of a path as a file name, absent for a root, "." or "..".
std::optional<std::string> path_file_name(std::string_view path);

// The file server's catalogue preparation, shown in the import record.
[[nodiscard]] ProgressResult report_server_catalogue_progress(JobContext& context, ProgressSlot& slot, std::uint64_t done,
                                                              std::uint64_t total, bool emit);
[[nodiscard]] ProgressResult report_media_check_item(JobContext& context, ProgressSlot& slot, std::uint64_t processed,
                                                     std::string_view path, std::string_view label, bool emit);
[[nodiscard]] ProgressResult report_media_check_finished(JobContext& context, ProgressSlot& slot,
                                                         std::optional<std::string_view> error, bool emit);

// Thumbnail record.
inline constexpr std::string_view kThumbnailRestartText = "Prüfe während des Aktualisierens hinzugekommene Vorschaubilder …";
[[nodiscard]] ProgressResult report_thumbnail_error(JobContext& context, ProgressSlot& slot, std::string_view error, bool emit);

// The other records.
[[nodiscard]] ProgressResult report_analysis_error(JobContext& context, ProgressSlot& slot, std::string_view error, bool emit);
[[nodiscard]] ProgressResult report_location_error(JobContext& context, ProgressSlot& slot, std::string_view error, bool emit);
[[nodiscard]] ProgressResult report_loudness_item(JobContext& context, ProgressSlot& slot, std::string_view file,
                                                  std::int64_t asset_id);
[[nodiscard]] ProgressResult count_loudness_result(JobContext& context, ProgressSlot& slot, bool success);
[[nodiscard]] ProgressResult report_party_silence_error(JobContext& context, ProgressSlot& slot, std::string_view error,
                                                        bool emit);





// Compact JSON of a payload record, every member written, absent values as null. Each area
// declares the overload of its own payloads beside them.
std::string payload_json(const JobProgress& payload);

// Sends one payload under its event name to all windows; a failure to emit does not stop the work.
void emit_event_text(JobContext& context, std::string_view event, const std::string& payload_json_text);
template <class Payload>
void emit_progress_event(JobContext& context, std::string_view event, const Payload& payload) {
    emit_event_text(context, event, payload_json(payload));
}

}  // namespace lumarko
