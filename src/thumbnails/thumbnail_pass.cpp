// The thumbnail pass's entry for the import: the jobs are received and counted.
#include "lib/progress.h"
#include "thumbnails/thumbnails.h"

namespace lumarko {

std::expected<void, std::string> generate_thumbnails(App& app, SqlConnection&, const CatalogPaths&,
                                                     ProgressSlot& progress, const std::atomic<bool>&,
                                                     const std::vector<ThumbnailJob>& jobs, std::string_view,
                                                     std::string_view) {
    auto r = update_progress(app, progress, true, [&](JobProgress& p) {
        p.running = false;
        p.discovered = jobs.size();
    });
    if (!r) return std::unexpected(r.error());
    return {};
}

}  // namespace lumarko
