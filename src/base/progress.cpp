// The progress updaters with their fixed German messages, and the record's JSON form.
#include "base/progress.h"

#include <fmt/format.h>

#include "base/job_context.h"
#include "base/json/json.h"
#include "base/counts.h"

namespace lumarko {

// Changes a job's progress record and announces the result. The report and count functions each
// hand update_progress a small change; it runs that under the slot's lock, copies the record and,
// if asked, emits the copy once the lock is free. The copy then goes through the event name of the
// slot's kind and the JSON form to the job context. A poisoned slot ends this path early with an
// error text, and nothing is changed or emitted.
JobProgress new_job_progress() { return JobProgress{}; }

std::string job_progress_json(const JobProgress& p) { return payload_text(p); }
// The overload that emit_progress_event picks for this payload type.
std::string payload_json(const JobProgress& p) { return payload_text(p); }

void emit_event_text(JobContext& context, std::string_view event, const std::string& payload_json_text) {
    context.emit(event, payload_json_text);
}

std::string_view progress_event_name(JobKind kind) {
    switch (kind) {
        case JobKind::import: return "import-progress";
        case JobKind::thumbnail: return "thumbnail-progress";
        case JobKind::analysis: return "analysis-progress";
        case JobKind::location: return "location-progress";
        case JobKind::loudness: return "loudness-progress";
        case JobKind::party_silence: return "party-silence-progress";
    }
    // Reached only by a value outside the enumerators; a new job kind needs a case here and in
    // progress_lock_poisoned_text.
    return "";
}

std::string_view progress_lock_poisoned_text(JobKind kind) {
    switch (kind) {
        case JobKind::import: return "import progress lock poisoned";
        case JobKind::thumbnail: return "thumbnail progress lock poisoned";
        case JobKind::analysis: return "analysis progress lock poisoned";
        case JobKind::location: return "location progress lock poisoned";
        case JobKind::loudness: return "loudness progress lock poisoned";
        case JobKind::party_silence: return "party silence progress lock poisoned";
    }
    return "";
}

std::expected<JobProgress, LockPoisoned> snapshot_progress(ProgressSlot& slot) {
    // The lambda returns by value, so the copy is finished before the lock is released.
    return slot.with([](JobProgress& p) { return p; });
}

void emit_progress(JobContext& context, JobKind kind, const JobProgress& copy) {
    emit_progress_event(context, progress_event_name(kind), copy);
}

// The change must not use the same slot again, because its mutex is not recursive. If it throws,
// the exception reaches the caller and the slot stays poisoned, so later updates fail. It runs
// before this function returns, which is why the callers below can capture views and locals by
// reference.
ProgressResult update_progress(JobContext& context, ProgressSlot& slot, bool emit,
                               const std::function<void(JobProgress&)>& change) {
    auto copy = slot.with([&](JobProgress& p) {
        change(p);
        return p;
    });
    if (!copy) return std::unexpected(std::string(progress_lock_poisoned_text(slot.kind())));
    // The lock is already released here, so emitting cannot hold up other users of the record.
    if (emit) emit_progress(context, slot.kind(), *copy);
    return {};
}

std::optional<std::string> path_file_name(std::string_view path) {
    // Walk back over separators and "." components, as a path's component list would.
    std::size_t end = path.size();
    while (true) {
        while (end > 0 && path[end - 1] == '/') --end;
        // Nothing but separators and "." was left, as for "", "///" or "/.".
        if (end == 0) return std::nullopt;
        std::size_t start = path.rfind('/', end - 1);
        start = start == std::string_view::npos ? 0 : start + 1;
        std::string_view component = path.substr(start, end - start);
        if (component == ".") {
            if (start == 0) return std::nullopt;
            // Drops the "." and looks again: "/a/b/./" is cut to "/a/b/" and yields "b".
            end = start;
            continue;
        }
        if (component == "..") return std::nullopt;
        return std::string(component);
    }
}

ProgressResult report_server_catalogue_progress(JobContext& context, ProgressSlot& slot, std::uint64_t done, std::uint64_t total,
                                                bool emit) {
    return update_progress(context, slot, emit, [&](JobProgress& p) {
        // Only the message changes; done and total do not touch the record's own counters.
        p.message = fmt::format("Dateiserver bereitet Katalogdaten vor – {} von {}", count_text(done), count_text(total));
    });
}

ProgressResult report_media_check_item(JobContext& context, ProgressSlot& slot, std::uint64_t processed, std::string_view path,
                                       std::string_view label, bool emit) {
    return update_progress(context, slot, emit, [&](JobProgress& p) {
        // Set before the message, which reads it back. It is an absolute count, not a step, and
        // discovered must already hold the total.
        p.processed = processed;
        // A path without a file name clears the field, so the previous item's name does not
        // linger.
        p.current_file = path_file_name(path);
        p.message = fmt::format("{} – {} von {}", label, count_text(p.processed), count_text(p.discovered));
    });
}

ProgressResult report_media_check_finished(JobContext& context, ProgressSlot& slot, std::optional<std::string_view> error,
                                           bool emit) {
    return update_progress(context, slot, emit, [&](JobProgress& p) {
        // Ends the job in both outcomes. The counters stay, and without an error the closing
        // message is built from processed.
        p.running = false;
        p.current_file.reset();
        p.message = error ? fmt::format("Metadatenfehler: {}", *error)
                          : fmt::format("Fehlende Angaben für {} geprüft", count_of(p.processed, "Medium", "Medien"));
    });
}

ProgressResult report_thumbnail_error(JobContext& context, ProgressSlot& slot, std::string_view error, bool emit) {
    // Only running and the message change: the counters and current file keep their last values,
    // and failed is not raised. The analysis, location and party silence errors work the same way.
    return update_progress(context, slot, emit, [&](JobProgress& p) {
        p.running = false;
        p.message = fmt::format("Thumbnail-Fehler: {}", error);
    });
}

ProgressResult report_analysis_error(JobContext& context, ProgressSlot& slot, std::string_view error, bool emit) {
    return update_progress(context, slot, emit, [&](JobProgress& p) {
        p.running = false;
        p.message = fmt::format("Analysefehler: {}", error);
    });
}

ProgressResult report_location_error(JobContext& context, ProgressSlot& slot, std::string_view error, bool emit) {
    return update_progress(context, slot, emit, [&](JobProgress& p) {
        p.running = false;
        p.message = fmt::format("Adressabgleich fehlgeschlagen: {}", error);
    });
}

ProgressResult report_loudness_item(JobContext& context, ProgressSlot& slot, std::string_view file, std::int64_t asset_id) {
    return update_progress(context, slot, true, [&](JobProgress& p) {
        p.current_asset_id = asset_id;
        p.current_file = std::string(file);
        // The item is announced before it is counted, hence the + 1: with processed at 0 and 12
        // discovered, the first reads "1 von 12".
        p.message = fmt::format("Lautheit wird analysiert – {} von {}", count_text(p.processed + 1), count_text(p.discovered));
    });
}

ProgressResult count_loudness_result(JobContext& context, ProgressSlot& slot, bool success) {
    // Follows report_loudness_item once per item; a second call would count it twice. Each result
    // raises processed and exactly one of imported or failed, while message and current file still
    // name the item just finished.
    return update_progress(context, slot, true, [&](JobProgress& p) {
        p.processed += 1;
        if (success)
            p.imported += 1;
        else
            p.failed += 1;
    });
}

ProgressResult report_party_silence_error(JobContext& context, ProgressSlot& slot, std::string_view error, bool emit) {
    return update_progress(context, slot, emit, [&](JobProgress& p) {
        p.running = false;
        p.message = fmt::format("Audioblenden-Analyse fehlgeschlagen: {}", error);
    });
}

}  // namespace lumarko
