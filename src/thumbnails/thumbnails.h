// Thumbnails, previews and similarity: what other areas may call.
#pragma once

#include <atomic>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "import/import.h"

namespace lumarko {

// The thumbnail pass over the import's jobs. Until thumbnails are rendered it takes the jobs
// over and counts them on the thumbnail record, which it leaves idle.
std::expected<void, std::string> generate_thumbnails(App& app, SqlConnection& db, const CatalogPaths& paths,
                                                     ProgressSlot& progress, const std::atomic<bool>& cancel,
                                                     const std::vector<ThumbnailJob>& jobs,
                                                     std::string_view phase_message, std::string_view done_message);

}  // namespace lumarko
