// The trim and region-export jobs: cut with the audio cutting core, then catalogue each new
// file after its source with the source's descriptive metadata.
#include "audio_export/audio_export.h"

#include <chrono>
#include <fstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "audio_edit/audio_edit.h"
#include "video_edit/video_edit.h"
#include "base/crash_point.h"
#include "base/job_context.h"
#include "catalogue/catalogue.h"
#include "file_journal/file_journal.h"
#include "file_ops/file_ops.h"
#include "import/import.h"
#include "platform/temp_folder.h"

namespace lumarko {

namespace {

namespace fs = std::filesystem;
using steady = std::chrono::steady_clock;

constexpr std::string_view kNotAudio = "Bitte eine Audiodatei wählen";
constexpr std::string_view kSummaryVersion = "9.4.10";

// Whole milliseconds, cut off rather than rounded: 1.9 ms gives 1. The steady clock never runs
// backwards, so the difference is not negative and the cast to unsigned cannot wrap.
std::uint64_t ms_since(steady::time_point from) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - from).count());
}

// The opened catalogue and the asset's stored path, which must name an audio file.
struct AudioSource {
    // Stays open for the whole job: the export number, the journal batches and the new rows all go
    // through this one connection.
    CatalogConnection db;
    std::string path;
    // The source's folder as reached below its root, where cuts beside it are placed.
    platform::Fd folder;
};

// Looks up the stored path, checks its extension and then tries to reach its folder. Both jobs
// call it first, so a wrong asset ends them before anything is written.
std::expected<AudioSource, std::string> open_audio_source(const CatalogPaths& paths, std::int64_t asset_id) {
    auto db = open_catalog_connection(paths.catalog_file);
    if (!db) return std::unexpected(db.error());
    auto path = query_asset_path_row(*db, asset_id);
    if (!path) return std::unexpected(sql_error_text(path.error()));
    auto ext = path_extension(*path);
    // The order matters: the optional must hold a value before it is read, and only valid UTF-8
    // goes on to the extension check. A path without an extension gets the same answer as one that
    // is not audio.
    if (!ext || !is_valid_utf8(*ext) || !is_audio_extension(*ext)) return std::unexpected(std::string(kNotAudio));
    platform::Fd folder;
    // Only a refusal ends the job here. After any other failure to reach the file the folder stays
    // a default-constructed Fd, and the cut is still handed a pointer to it.
    if (auto reached = reach_catalog_file(*db, *path)) folder = std::move(reached->folder);
    else if (reached.error().kind == ReachEnd::refused) return std::unexpected(std::move(reached.error().text));
    return AudioSource{std::move(*db), std::move(*path), std::move(folder)};
}

// Root, import and the new row's id of a file just written.
std::expected<std::int64_t, std::string> catalogue_cut(SqlConnection& db, const CatalogPaths& paths,
                                                       const fs::path& file) {
    // The root comes first because the import takes it as an argument. Of the import's outcomes
    // only a failed one stops here; the id returned comes from the last step, not from the import.
    auto root = ensure_root_for_file(db, file.string());
    if (!root) return std::unexpected(root.error());
    ImportOutcome imported = import_file(db, paths, *root, file.string());
    if (imported.kind == ImportOutcome::Kind::failed) return std::unexpected(imported.error);
    return add_export_to_catalogue(db, file);
}

// Two different assets play a part: the metadata is copied from the source, while the link goes to
// the anchor. With source 10 and an earlier cut 21 as anchor, the new cut 22 gets the metadata of
// 10 and is linked to 21.
std::expected<void, std::string> inherit_from_source(SqlConnection& db, std::int64_t source_id, std::int64_t anchor,
                                                     std::int64_t derived_id) {
    if (auto copied = copy_source_metadata(db, source_id, derived_id); !copied) return copied;
    return link_derived_to_source(db, anchor, derived_id);
}

DerivedAsset derived_audio(const fs::path& file, std::int64_t id) {
    return DerivedAsset{utf8_lossy(file.string()), id, 1, 0, 0};
}

// A cut file catalogued after its source in one savepoint, or removed: an output is in the
// catalogue or gone. `batch` is its journal batch, cleared with the rows.
std::expected<std::int64_t, std::string> catalogue_or_remove(SqlConnection& db, const CatalogPaths& paths,
                                                             const fs::path& file, std::int64_t source_id,
                                                             std::int64_t anchor, const std::string* batch,
                                                             std::uint64_t* catalog_ms = nullptr,
                                                             std::uint64_t* info_ms = nullptr) {
    // At this point the file is on disk without a row. A region's journal batch already names it;
    // a trim has no batch.
    crash_point("output.written");
    // Run on the spot as a lambda, so every early return destroys the savepoint object before the
    // failure branch below removes the file and clears the batch.
    auto done = [&]() -> std::expected<std::int64_t, std::string> {
        auto sp = Savepoint::begin(db, "audio_output");
        if (!sp) return std::unexpected(sql_error_text(sp.error()));
        const auto cataloguing = steady::now();
        auto id = catalogue_cut(db, paths, file);
        if (!id) return id;
        if (catalog_ms) *catalog_ms = ms_since(cataloguing);
        const auto linking = steady::now();
        if (auto linked = inherit_from_source(db, source_id, anchor, *id); !linked) return std::unexpected(linked.error());
        if (info_ms) *info_ms = ms_since(linking);
        // Cleared before the release, so that the new rows and the end of the batch take effect
        // together. Cleared afterwards, a crash in between would leave a batch that still names a
        // catalogued file.
        if (batch)
            if (auto cleared = clear_journal_batch(db, *batch); !cleared) return std::unexpected(sql_error_text(cleared.error()));
        if (auto released = sp->release(); !released) return std::unexpected(sql_error_text(released.error()));
        return id;
    }();
    // A failed release lands here too. The times go back to 0, even when cataloguing itself had
    // finished, because none of that work counts.
    if (!done) {
        if (catalog_ms) *catalog_ms = 0;
        if (info_ms) *info_ms = 0;
        ::unlink(file.c_str());
        // The file goes before its batch, so a crash between the two still leaves the journal
        // naming it. The result is ignored to keep the first error as the answer.
        if (batch) (void)clear_journal_batch(db, *batch);
    }
    return done;
}

}  // namespace

std::expected<DerivedAsset, std::string> run_trim_audio_job(const CatalogPaths& paths, std::int64_t asset_id,
                                                            double start, double end) {
    auto source = open_audio_source(paths, asset_id);
    if (!source) return std::unexpected(source.error());
    ExportTiming timing;
    // No target and no duration are handed over, unlike in the region export, so the name is known
    // only from the returned path. The later steps must use that path.
    auto cut = cut_audio_span(source->path, start, end, true, std::nullopt, std::nullopt, timing, CutFileTime::written,
                              &source->folder);
    if (!cut) return std::unexpected(cut.error());
    // The asset is both metadata source and anchor, as a trim makes a single file.
    auto id = catalogue_or_remove(source->db, paths, *cut, asset_id, asset_id, nullptr);
    if (!id) return std::unexpected(id.error());
    return derived_audio(*cut, *id);
}

// Each region is journalled, cut and catalogued by itself, so a later failure leaves the earlier
// outputs in place.
std::expected<RegionExportResult, std::string> run_audio_region_export_job(JobContext& context,
                                                                           const CatalogPaths& paths,
                                                                           const std::vector<AudioRegion>& regions,
                                                                           const std::string& job_id,
                                                                           std::int64_t asset_id, bool reencode) {
    const auto job_start = steady::now();
    auto source = open_audio_source(paths, asset_id);
    if (!source) return std::unexpected(source.error());
    const auto probing = steady::now();
    auto duration = probe_audio_duration(source->path);
    if (!duration) return std::unexpected(duration.error());
    // All regions are checked before a number is reserved or a file written, so one bad region
    // stops the export without leaving anything behind.
    if (auto valid = validate_export_regions(regions, *duration); !valid) return std::unexpected(valid.error());
    const std::uint64_t source_probe_ms = ms_since(probing);
    const auto reserving = steady::now();
    // Reserved once, outside the loop, since every file name of this export is built from it.
    auto number = reserve_export_number(source->db, asset_id, source->path);
    if (!number) return std::unexpected(number.error());
    const std::uint64_t reservation_ms = ms_since(reserving);

    RegionExportResult result;
    nlohmann::json records = nlohmann::json::array();
    // Starts at the source and moves to each new output: for asset 10 with outputs 21 and 22, the
    // anchors are 10 and then 21.
    std::int64_t anchor = asset_id;
    for (const AudioRegion& region : regions) {
        const auto region_start = steady::now();
        ExportTiming timing;
        std::uint64_t catalog_ms = 0, info_ms = 0;
        const fs::path target = region_export_path(source->path, *number, region.number, reencode);
        // A lambda, so that every failure inside still reaches the record written below.
        auto write_region = [&]() -> std::expected<std::int64_t, std::string> {
            // Before the cut: a crash leaves a finished file without row, or the cut's temporary
            // file, to the next start.
            const auto temp_folder = platform::private_temp_folder();
            std::vector<JournalStep> steps{{JournalKind::output, asset_id, source->path, target.string()}};
            if (temp_folder)
                steps.push_back({JournalKind::leftovers, std::nullopt, temp_folder->string(), std::string(kAudioCutTempForm)});
            auto journal = begin_journal_batch(source->db, steps);
            if (!journal) return std::unexpected(journal.error());
            // Like a video region, the file keeps its source's time and so sorts beside it.
            auto file = cut_audio_span(source->path, region.start, region.end, reencode, target, *duration, timing,
                                       CutFileTime::source, &source->folder);
            // The failed cut's batch is closed here because catalogue_or_remove, which otherwise
            // clears it, is not reached.
            if (!file) {
                (void)clear_journal_batch(source->db, journal->id);
                return std::unexpected(file.error());
            }
            auto id = catalogue_or_remove(source->db, paths, *file, asset_id, anchor, &journal->id, &catalog_ms, &info_ms);
            if (!id) return id;
            // Added only once catalogued, so the size of this list is the number of completed
            // regions in the events and the summary.
            result.outputs.push_back(derived_audio(*file, *id));
            return id;
        };
        auto written = write_region();
        // Recorded before the error check, so the failing region appears as well. If the third of
        // five regions fails, there are three records and two completed outputs.
        records.push_back({{"catalog_ms", catalog_ms},
                           {"info_ms", info_ms},
                           {"region", region.number},
                           {"success", written.has_value()},
                           {"total_ms", ms_since(region_start)},
                           {"writing", export_timing_value(timing)}});
        if (!written) {
            result.error = fmt::format("Export von Bereich {} fehlgeschlagen: {}", region.number, written.error());
            break;
        }
        anchor = *written;
        context.emit("audio-region-export-progress",
                     payload_json(RegionExportProgress{job_id, result.outputs.size(), regions.size()}));
    }

    nlohmann::json summary = {{"completed", result.outputs.size()},
                              {"error", result.error ? nlohmann::json(*result.error) : nlohmann::json()},
                              {"job_id", job_id},
                              {"reencode", reencode},
                              {"regions", std::move(records)},
                              {"reservation_ms", reservation_ms},
                              {"source_probe_ms", source_probe_ms},
                              {"version", kSummaryVersion}};
    // Set last to cover the whole job except writing the summary itself. The dump replaces invalid
    // UTF-8, which would otherwise make it throw.
    summary["total_ms"] = ms_since(job_start);
    // A summary that cannot be written costs the export nothing.
    std::ofstream(paths.cache_root / "audio-export-last.json", std::ios::binary | std::ios::trunc)
        << summary.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    // A failed region still comes back as a value, so callers must look at the result's error as
    // well.
    return result;
}

}  // namespace lumarko
