// Small operations other areas call: the filmstrip's frame times and the settling test of a
// file that a folder watch has seen change.
#include "editor_data/editor_data.h"

#include <sys/stat.h>

namespace lumarko {

namespace {

// A future instant counts as no time passed.
bool rested(std::chrono::steady_clock::time_point since, std::chrono::steady_clock::time_point now) {
    return now >= since && now - since >= kSettleTime;
}

}  // namespace

std::vector<double> compute_filmstrip_times(double start, double end, std::size_t first, std::size_t last) {
    std::vector<double> times;
    for (std::size_t i = first; i < last; ++i)
        times.push_back(start + (static_cast<double>(i) + 0.25) * (end - start) / 8);
    return times;
}

std::optional<FileObservation> observe_pending_file(const std::filesystem::path& path) {
    struct stat st {};
    // lstat: a link is not the file it points to.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return std::nullopt;
    return FileObservation{static_cast<std::uint64_t>(st.st_size),
                           std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)};
}

bool settle_pending_file(PendingFile& pending, const std::filesystem::path& path,
                         std::chrono::steady_clock::time_point now) {
    const auto seen = observe_pending_file(path);
    if (!seen) {
        if (pending.signature_present) {
            pending.signature_present = false;
            pending.stable_since = now;
            pending.counter = 0;
        }
    } else if (!pending.signature_present || pending.size != seen->size || pending.modified != seen->modified) {
        pending.signature_present = true;
        pending.size = seen->size;
        pending.modified = seen->modified;
        pending.stable_since = now;
        pending.counter = 0;
    }
    return rested(pending.stable_since, now) && rested(pending.last_event, now);
}

}  // namespace lumarko
