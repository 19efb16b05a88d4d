// The application state, registered once by initialize_app and shared by every command.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "ai/ai.h"
#include "base/progress.h"

namespace lumarko {

struct AppState {
    // Paths of the data folder; they never change after registration.
    std::filesystem::path data_dir;
    std::filesystem::path catalog_path;
    std::filesystem::path catalog_caches_dir;
    std::filesystem::path backups_dir;
    std::filesystem::path sonolink_sync_path;

    // The image services' API keys, each read from the keyring once.
    ApiKeyCache openai_key{kOpenAiService};
    ApiKeyCache topaz_key{kTopazService};

    // Background jobs. Each record changes only under its own lock (see ProgressSlot); each flag
    // is a single atomic. Every job clears its own cancel flag when it starts; cancel commands
    // only set flags, so a cancel while nothing runs does not reach a later start.
    ProgressSlot import_status{JobKind::import};
    ProgressSlot thumbnail_status{JobKind::thumbnail};
    ProgressSlot analysis_status{JobKind::analysis};
    ProgressSlot location_status{JobKind::location};
    ProgressSlot party_silence_status{JobKind::party_silence};
    ProgressSlot loudness_status{JobKind::loudness};
    std::atomic<bool> import_cancel{false};
    std::atomic<bool> thumbnail_cancel{false};
    // Set when the thumbnail pass is started again while it runs; the pass takes it back with one
    // exchange at its end and then runs once more.
    std::atomic<bool> thumbnail_rescan{false};
    // Counts the user's cancels of the thumbnail pass (under its record's lock): an import skips
    // its thumbnail phase when one came while it ran.
    std::atomic<std::uint64_t> thumbnail_cancels{0};
    std::atomic<bool> analysis_cancel{false};
    std::atomic<bool> location_cancel{false};
    std::atomic<bool> party_silence_cancel{false};
    std::atomic<bool> loudness_cancel{false};
    std::atomic<bool> missing_search_cancel{false};
    // Set by the job starter from a job's start until its last phase has ended, and changed only
    // under the record's lock: between two phases a record may read "not running" while the job
    // still owns it.
    std::atomic<bool> import_active{false};
    std::atomic<bool> thumbnail_active{false};
    std::atomic<bool> analysis_active{false};
    std::atomic<bool> location_active{false};
    std::atomic<bool> party_silence_active{false};
    std::atomic<bool> loudness_active{false};
    struct RelinkSearchFlags {
        std::atomic<bool> busy{false};    // taken with one exchange by the search and by applying its plan
        std::atomic<bool> cancel{false};
    } relink_search;
};

}  // namespace lumarko
