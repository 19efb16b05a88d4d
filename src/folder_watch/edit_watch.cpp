// Edit watches: taking back what another program writes. This platform has no take-back, so the
// open commands' decision refuses it and the registry of edit watches stays empty; stopping
// goes through it all the same, as the commands expect.
#include <filesystem>
#include <memory>

#include "base/job_context.h"
#include "base/progress.h"
#include "folder_watch/internal.h"

namespace lumarko {

namespace {

constexpr std::string_view kNoTakeBackText = "Automatische Programm-Rückübernahme ist derzeit nur auf macOS verfügbar.";

struct EditWatchEntry {
    std::filesystem::path app_path;
    std::shared_ptr<std::atomic<bool>> stop;
};

// The edit watches of one running program.
struct EditWatches {
    PoisonLock<std::vector<EditWatchEntry>> entries;
};

PoisonLock<std::vector<EditWatchEntry>>& edit_registry(JobContext& context) {
    return context.area_state<EditWatches>().entries;
}

}  // namespace

std::expected<void, std::string> edit_watch_mode_for_app(std::string_view, std::optional<bool> watch_outputs) {
    if (watch_outputs.value_or(false)) return std::unexpected(std::string(kNoTakeBackText));
    return {};
}

std::expected<std::uint64_t, std::string> stop_edit_watches_for_path(JobContext& context, std::string_view app_path) {
    std::vector<EditWatchEntry> taken;
    {
        auto guard = edit_registry(context).lock();
        if (!guard) return std::unexpected(std::string(kEditWatchUnavailableText));
        auto& entries = **guard;
        const std::filesystem::path app(app_path);
        std::vector<EditWatchEntry> kept;
        for (EditWatchEntry& e : entries) (e.app_path == app ? taken : kept).push_back(std::move(e));
        entries = std::move(kept);
    }
    for (EditWatchEntry& e : taken) e.stop->store(true);
    return taken.size();
}

namespace folder_watch_detail {

std::expected<void, std::string> stop_all_edit_watches(JobContext& context) {
    auto guard = edit_registry(context).lock();
    if (!guard) return std::unexpected(std::string(kEditWatchUnavailableText));
    for (EditWatchEntry& e : **guard) e.stop->store(true);
    (*guard)->clear();
    return {};
}

}  // namespace folder_watch_detail

}  // namespace lumarko
