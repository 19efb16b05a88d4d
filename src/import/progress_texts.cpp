// The import's progress texts: the steps of a folder import and a refresh as the record shows them.
#include <fmt/format.h>

#include "base/counts.h"
#include "import/import.h"

namespace lumarko {

namespace {

// Writes the stages of an import into the job's progress record: each report hands update_progress
// a callback that changes only the fields its stage owns. Values carry over between stages, so
// order matters. The new-files report sets discovered, which the per-file text uses as its total,
// and skipped, which the closing summary shows again. The finishing and error reports clear
// running; the cancel report does not.
constexpr std::string_view kImportCancelledText = "Import abgebrochen – bisherige Ergebnisse wurden gespeichert";


}  // namespace

ProgressResult report_import_scan_count(JobContext& context, ProgressSlot& slot, std::uint64_t count) {
    return update_progress(context, slot, true, [&](JobProgress& p) {
        // Replaces the stored value, so the caller passes the running total and not the increment
        // since the last report.
        p.discovered = count;
        p.message = fmt::format("Ermittle Dateien – {} bisher gefunden", count_text(count));
    });
}

ProgressResult report_import_scan_done(JobContext& context, ProgressSlot& slot, std::uint64_t count) {
    return update_progress(context, slot, true, [&](JobProgress& p) {
        p.discovered = count;
        p.message = fmt::format("{} gefunden", count_of(count, "Datei", "Dateien"));
    });
}

ProgressResult report_import_new_files(JobContext& context, ProgressSlot& slot, std::uint64_t listed, std::uint64_t new_files) {
    return update_progress(context, slot, true, [&](JobProgress& p) {
        // Overwrites the scan's total: with 120 listed and 20 new files, discovered becomes 20 and
        // skipped 100, so the per-file text counts up to 20 and not to 120.
        p.discovered = new_files;
        // The new files are a part of the listed ones; never let a bad count wrap around.
        p.skipped = listed > new_files ? listed - new_files : 0;
        p.message = fmt::format("{}; {} bereits katalogisiert", count_of(new_files, "neue Datei", "neue Dateien"), count_text(p.skipped));
    });
}

ProgressResult report_import_file_progress(JobContext& context, ProgressSlot& slot, std::uint64_t index, std::string_view file,
                                           bool emit) {
    return update_progress(context, slot, emit, [&](JobProgress& p) {
        // The index counts from zero: index 0 with 20 discovered files reads "1 von 20".
        p.processed = index + 1;
        p.current_file = std::string(file);
        p.message = fmt::format("Katalogisiere neue Dateien – {} von {}", count_text(p.processed), count_text(p.discovered));
    });
}

ProgressResult report_import_cancelled(JobContext& context, ProgressSlot& slot) {
    return update_progress(context, slot, true, [](JobProgress& p) {
        // Leaves running as it is; report_import_finished clears it and sets the same text again
        // when the cancel flag is still set.
        p.cancelled = true;
        p.message = kImportCancelledText;
    });
}

namespace {

// "1 Ordner konnte nicht gelesen werden", "1 Ordner und 2 Dateien konnten nicht gelesen werden".
std::string unreadable_text(std::size_t folders, std::size_t files) {
    // Needs at least one count above zero, which the caller checks; with two zeros the sentence
    // would have no subject.
    std::string subject;
    if (folders) subject = count_of(folders, "Ordner", "Ordner");
    if (folders && files) subject += " und ";
    if (files) subject += count_of(files, "Datei", "Dateien");
    // The verb follows the sum of both counts: one folder alone takes "konnte", one folder and one
    // file take "konnten".
    const bool one = folders + files == 1;
    return fmt::format("{} {} nicht gelesen werden", subject, one ? "konnte" : "konnten");
}

}  // namespace

ProgressResult report_import_finished(JobContext& context, ProgressSlot& slot, const std::atomic<bool>& cancel_flag,
                                      std::uint64_t queued_preview_tasks, std::span<const std::string> unreadable_folders,
                                      std::span<const std::string> unreadable_files) {
    return update_progress(context, slot, true, [&](JobProgress& p) {
        p.running = false;
        p.current_file.reset();
        // The flag is read once, so the stored state and the choice of text below cannot disagree
        // if it changes meanwhile.
        p.cancelled = cancel_flag.load();
        p.unreadable_paths.clear();
        // Folders come first and so take the limited places before files do. The limit applies to
        // this list only; the message below counts the full lists.
        for (auto list : {unreadable_folders, unreadable_files})
            for (const auto& path : list)
                if (p.unreadable_paths.size() < kShownUnreadablePaths) p.unreadable_paths.push_back(path);
        if (p.cancelled) {
            // A cancelled import gets neither the summary nor the note on unreadable entries, but
            // the paths gathered above stay in the record.
            p.message = kImportCancelledText;
            return;
        }
        p.message = fmt::format("Import abgeschlossen: {} neu, {} unverändert, {} Fehler; {} im Hintergrund",
                                count_text(p.imported), count_text(p.skipped), count_text(p.failed),
                                count_of(queued_preview_tasks, "Vorschauauftrag", "Vorschauaufträge"));
        if (!unreadable_folders.empty() || !unreadable_files.empty())
            p.message += "; " + unreadable_text(unreadable_folders.size(), unreadable_files.size());
    });
}

ProgressResult append_import_server_note(JobContext& context, ProgressSlot& slot, std::string_view note) {
    return update_progress(context, slot, true, [&](JobProgress& p) {
        // Appends to the message already there, so it has to follow the finishing report, which
        // assigns the text anew and would drop the note.
        p.message += fmt::format(" · Dateiserver: {}", note);
    });
}

ProgressResult report_refresh_not_started(JobContext& context, ProgressSlot& slot, std::string_view error, bool emit) {
    return update_progress(context, slot, emit, [&](JobProgress& p) {
        p.running = false;
        p.message = fmt::format("Aktualisierung nicht gestartet: {}", error);
    });
}

ProgressResult report_import_error(JobContext& context, ProgressSlot& slot, std::string_view error, bool emit) {
    return update_progress(context, slot, emit, [&](JobProgress& p) {
        // Counts and the current file stay as they were, so the record still shows how far the
        // import came.
        p.running = false;
        p.message = fmt::format("Importfehler: {}", error);
    });
}

}  // namespace lumarko
