// The editor preparation run: the picked files are queued and one thread makes their editor
// data (video facts, waveform, fifteen preview frames, cut points) one file after another.
#include <cerrno>
#include <ctime>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "audio_edit/audio_edit.h"
#include "base/failure_text.h"
#include "base/job_context.h"
#include "base/json/json.h"
#include "catalogue/catalogue.h"
#include "editor_data/editor_data.h"
#include "editor_prep/internal.h"
#include "video_edit/video_edit.h"

namespace fs = std::filesystem;

namespace lumarko {

using editor_prep::EditorPreparationItem;
using editor_prep::state;

namespace {

// Queues the picked files and works them off on one thread, until the queue is empty.
// queue_editor_preparation filters the assets, writes the run file, fills the queue and starts the
// thread when none is running; run_editor_preparation then pops one file at a time. Each file is
// offered to a file server first and computed here only when no server covers it. Both sides share
// one PreparationState, and its lock decides whether new files join the current run or need a new
// thread. Pause and cancel are noticed between the steps of a file, so every longer step is
// preceded by a check.
constexpr int kFrameCount = 15;
// The waveform of a video ends at 80 percent, the frames take it on to 90 and the cut points to
// 100. A sound file has nothing after its waveform, hence the weight of 100 below.
constexpr double kVideoWaveformWeight = 80;
constexpr double kAudioWaveformWeight = 100;
constexpr std::string_view kVideoInfoName = "video-info.json";
constexpr std::string_view kCurrentRunName = "current-run.json";
// Sent when a run starts and when it ends, so that windows ask for the status only while one runs.
constexpr std::string_view kStatusEvent = "editor-preparation-progress";

std::string file_error_text(const std::error_code& ec) { return platform::os_error_text(ec.value()); }

// Nanoseconds since 1970 as a decimal text.
std::expected<std::string, std::string> new_run_id() {
    // For example 1700000000 seconds and 5 nanoseconds give "1700000000000000005". The 128 bit
    // product cannot overflow, whatever a 64 bit second count holds.
    timespec now{};
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return std::unexpected(platform::os_error_text(errno));
    if (now.tv_sec < 0) return std::unexpected(std::string("Die Systemzeit liegt vor 1970"));
    unsigned __int128 ns = static_cast<unsigned __int128>(now.tv_sec) * 1000000000u +
                           static_cast<unsigned __int128>(now.tv_nsec);
    std::string digits;
    // The digits come out lowest first, so each goes in at the front; the loop runs at least once,
    // so zero would give "0" and not an empty text.
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(ns % 10)));
        ns /= 10;
    } while (ns != 0);
    return digits;
}

// Written beside itself and renamed over the old file, so a reader never sees half of it.
std::expected<void, std::string> write_current_run(const fs::path& root, const std::string& run_id,
                                                   const std::vector<std::string>& sources) {
    nlohmann::json doc = {{"id", run_id}, {"sources", sources}};
    // File names on Linux may hold bytes that are not UTF-8. The replace handler puts a substitute
    // character there, where the default handler would throw.
    const std::string text = doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const fs::path target = root / kCurrentRunName;
    // The temporary file lies in the same folder as the target, because rename cannot cross file
    // systems. The process id keeps two processes from writing into the same one.
    const fs::path temp = root / fmt::format(".{}.{}.tmp", kCurrentRunName, ::getpid());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(platform::os_error_text(errno));
    std::size_t done = 0;
    int err = 0;
    while (done < text.size()) {
        // A write may take fewer bytes than offered, so the loop goes on behind the part already
        // written; an interrupted call is simply repeated.
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            err = errno;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // The content is forced to disk before the rename, otherwise a power cut could leave the new
    // name on an empty file. Only the first error is kept, the descriptor is closed in every case,
    // and after an error the old run file stays as it was.
    if (!err && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && !err) err = errno;
    if (!err && ::rename(temp.c_str(), target.c_str()) != 0) err = errno;
    if (err) {
        ::unlink(temp.c_str());
        return std::unexpected(platform::os_error_text(err));
    }
    return {};
}

// Paths name the same file when their components agree; a trailing separator does not count.
bool same_source(const fs::path& a, const fs::path& b) {
    // "/a/b/" becomes "/a/b", while "/" alone keeps its one character. Only the texts are
    // compared: links are not followed.
    auto trimmed = [](const fs::path& p) {
        std::string s = p.string();
        while (s.size() > 1 && s.back() == '/') s.pop_back();
        return fs::path(s);
    };
    return trimmed(a) == trimmed(b);
}

// The caller holds the lock. The file being worked on has already left the queue, so it is
// compared separately; otherwise picking it again would prepare it twice.
bool is_queued_locked(const editor_prep::PreparationState& s, const fs::path& source) {
    if (s.current_source && same_source(*s.current_source, source)) return true;
    for (const auto& item : s.queue)
        if (same_source(item.source, source)) return true;
    return false;
}

bool is_audio_or_video(const std::string& path) {
    if (is_video_path(path)) return true;
    std::string ext = fs::path(path).extension().string();
    return !ext.empty() && is_audio_extension(ext);
}

// The waveform's share of the file's percent: its fraction times the weight, at most 99.
WaveformReporter report_waveform_progress(editor_prep::PreparationState& s, double weight) {
    // The reporter keeps a reference to the state and must not outlive it. With weight 80 a
    // fraction of 0.5 reports 40; with weight 100 a fraction of 1 reports 99, so that 100 appears
    // only once the waveform is stored.
    return [&s, weight](double, const std::vector<float>&, double fraction) {
        raise_file_percent(s, std::min(fraction * weight, 99.0));
    };
}

// Reads back what prepare_locally stored earlier for the same file. Any failure to read gives the
// one text for missing facts, while a parse error is passed on as it is.
std::expected<VideoEditInfo, std::string> read_stored_info(const EditorDataEntry& entry) {
    auto bytes = read_capped_file(entry.folder, kVideoInfoName, kVideoInfoReadCap);
    if (!bytes) return std::unexpected(std::string("Videoangaben fehlen"));
    return from_json_text<VideoEditInfo>(*bytes);
}

// Works from cheap to costly and reuses what is already stored: a complete package ends it at
// once, stored video facts spare the probe and a stored waveform spares the extraction. An error
// leaves the results written so far in place, so a later run can pick them up.
std::expected<void, std::string> prepare_locally(editor_prep::PreparationState& s, MediaCaches& caches,
                                                 const EditorPreparationItem& item, const CancelFlag& cancel) {
    auto entry = editor_data_key(item.editor_data_root, item.source);
    if (!entry) return std::unexpected(entry.error());
    const bool video = is_video_path(item.source.string());
    if (load_prepared_package(entry->folder, video)) {
        set_preparation_stage(s, "Lokal verfügbar");
        return {};
    }
    if (auto w = wait_while_paused(s); !w) return w;
    set_preparation_stage(s, "Medien prüfen");

    double duration = 0;
    // Stays true for sound files; only a video whose facts name no audio track skips the waveform.
    bool has_sound = true;
    if (video) {
        std::optional<VideoEditInfo> info = read_current_video_info(*entry, cancel);
        if (!info) {
            auto probed = probe_video_edit_info(item.source, cancel);
            if (!probed) return std::unexpected(probed.error());
            info = std::move(*probed);
        }
        // Written also when the facts came from the store, since the cut point step reads them
        // from this file again.
        auto text = to_compact_json(*info);
        if (!text) return std::unexpected(text.error());
        if (auto w = write_editor_data_file(*entry, kVideoInfoName, *text); !w) return w;
        duration = info->duration;
        has_sound = info->has_audio;
    } else {
        auto probed = probe_audio_duration(item.source.string(), cancel);
        if (!probed) return std::unexpected(probed.error());
        duration = *probed;
    }
    const double weight = video ? kVideoWaveformWeight : kAudioWaveformWeight;

    if (auto w = wait_while_paused(s); !w) return w;
    if (has_sound && !read_waveform(*entry)) {
        set_preparation_stage(s, "Wellenform vorbereiten");
        auto waveform = extract_audio_waveform(item.source.string(), std::nullopt, std::nullopt,
                                               report_waveform_progress(s, weight), cancel,
                                               &*entry, duration, weight);
        if (!waveform) return std::unexpected(waveform.error());
        // A cancel during the extraction is caught here, before the waveform is stored as a
        // finished one.
        if (auto stop = check_conversion_cancelled(cancel)) return std::unexpected(std::move(*stop));
        if (auto w = write_waveform(*entry, *waveform); !w) return w;
    }
    // Reached also when the waveform was skipped or already there, so the percent starts the next
    // step from the same value.
    raise_file_percent(s, weight);
    if (!video) {
        raise_file_percent(s, 100);
        return {};
    }

    for (int i = 0; i < kFrameCount; ++i) {
        if (auto w = wait_while_paused(s); !w) return w;
        set_preparation_stage(s, fmt::format("Vorschaubilder {}/{}", i + 1, kFrameCount));
        // Each frame is taken from the middle of one of fifteen equal parts. In a video of 60
        // seconds the parts last 4 seconds, so the frames lie at 2, 6 and so on up to 58.
        auto frame = load_video_frame_data_url(caches, item.source, (i + 0.5) * duration / kFrameCount,
                                               item.editor_data_root, cancel);
        if (!frame) return std::unexpected(frame.error());
        // The first frame gives 80.67, shown as 80, and the fifteenth gives 90.
        raise_file_percent(s, 80 + (i + 1) * 10.0 / kFrameCount);
    }

    if (auto w = wait_while_paused(s); !w) return w;
    set_preparation_stage(s, "Schnittpunkte vorbereiten");
    auto info = read_stored_info(*entry);
    if (!info) return std::unexpected(info.error());
    auto cut_points = load_or_build_cutpoints(caches, item.source, *info, item.editor_data_root, cancel);
    if (!cut_points) return std::unexpected(cut_points.error());
    raise_file_percent(s, 100);
    return {};
}

// Yes when the file went to a file server.
std::expected<bool, std::string> prepare_file(editor_prep::PreparationState& s, MediaCaches& caches,
                                              const EditorPreparationItem& item, const CancelFlag& cancel) {
    if (auto stop = check_conversion_cancelled(cancel)) return std::unexpected(std::move(*stop));
    auto step = editor_prep::prepare_on_file_server(s, item);
    // An error of the server step fails the file; local work is done only when the step reports
    // that no server applies.
    if (!step) return std::unexpected(step.error());
    if (*step == editor_prep::ServerStep::handed_over) return true;
    if (auto local = prepare_locally(s, caches, item, cancel); !local) return std::unexpected(local.error());
    return false;
}

void run_editor_preparation(JobContext& context, MediaCaches& caches) {
    auto& s = state(context);
    // The media runs of this thread run at idle priority, yield and stop with the preparation.
    PreparationRunScope runs(s);
    // Filled under the lock when the run ends, so the closing event describes this run even if
    // another one starts before it is sent.
    EditorPreparationStatus ended;
    for (;;) {
        EditorPreparationItem item;
        CancelFlag cancel;
        {
            std::lock_guard g(s.lock);
            // The empty queue is seen and running cleared under one lock. A call that queues files
            // therefore either comes first and its files are still taken, or it finds no run and
            // starts a new thread; no file is left behind in between.
            if (s.queue.empty()) {
                s.current_source.reset();
                s.status.running = false;
                // The cancel outranks the rest, and a single file handed to a server is enough for
                // the server text, even if others were prepared here.
                if (s.cancel_flag && s.cancel_flag->load()) s.status.stage = "Abgebrochen";
                else if (s.status.submitted > 0) s.status.stage = "An Dateiserver übergeben";
                else s.status.stage = "Fertig";
                s.cancel_flag.reset();
                ended = s.status;
                break;
            }
            // The file leaves the queue and becomes the current source in the same locked step, so
            // is_queued_locked finds it at any moment.
            item = std::move(s.queue.front());
            s.queue.pop_front();
            s.status.file_percent = 0;
            s.status.stage = "Medien prüfen";
            s.current_source = item.source;
            s.status.filename = item.source.filename().string();
            cancel = s.cancel_flag;
        }
        std::expected<bool, std::string> outcome;
        // An exception becomes the failure of this one file, and the run goes on with the next.
        try {
            outcome = prepare_file(s, caches, item, cancel);
        } catch (const std::exception& e) {
            outcome = std::unexpected(exception_cause_text(e));
        }
        std::lock_guard g(s.lock);
        s.current_source.reset();
        // A file finished after a cancel is not counted, neither as completed nor as failed. The
        // next round then finds the cleared queue and closes the run.
        if (cancel && cancel->load()) continue;
        // Completed includes the failures: three files of which one failed give completed 3 and
        // failed 1. The error text is that of the latest failure.
        ++s.status.completed;
        if (outcome && *outcome) ++s.status.submitted;
        if (!outcome) {
            ++s.status.failed;
            s.status.error = outcome.error();
        }
    }
    context.emit(kStatusEvent, serialize_preparation_status(ended));
}

}  // namespace

std::expected<EditorPreparationStatus, std::string> queue_editor_preparation(JobContext& context,
                                                                             const fs::path& catalog_file,
                                                                             const fs::path& editor_root,
                                                                             std::span<const std::int64_t> asset_ids,
                                                                             const fs::path& settings_path) {
    // The catalogue is read before the lock is taken, so a slow query does not hold up the status
    // or the running thread. Other kinds of files are dropped silently; only a selection with
    // nothing left is an error.
    std::vector<std::string> kept;
    {
        auto db = open_catalog_connection(catalog_file);
        if (!db) return std::unexpected(db.error());
        for (std::int64_t id : asset_ids) {
            auto path = query_asset_path_row(*db, id);
            if (!path) return std::unexpected(sql_error_text(path.error()));
            if (is_audio_or_video(*path)) kept.push_back(std::move(*path));
        }
    }
    if (kept.empty()) return std::unexpected(std::string("Bitte Ton- oder Videodateien auswählen"));

    auto& s = state(context);
    // Held while the file is written and the thread started, so two calls never both start one.
    std::unique_lock g(s.lock);
    // A cancelled run still has to finish its current file. Files added now would fall under its
    // cancel flag, so the call is refused until running is cleared.
    if (s.status.running && s.cancel_flag && s.cancel_flag->load())
        return std::unexpected(std::string("Bitte den Abbruch der Vorbereitung abwarten"));
    // Only a new run starts with fresh counters and its own cancel flag; files that join a running
    // one add to its total.
    if (!s.status.running) {
        s.status = EditorPreparationStatus{};
        s.paused = false;
        s.cancel_flag = std::make_shared<std::atomic<bool>>(false);
    }
    auto run_id = new_run_id();
    if (!run_id) return std::unexpected(run_id.error());
    s.status.run_id = *run_id;
    s.status.sources = kept;
    std::error_code ec;
    fs::create_directories(editor_root, ec);
    if (ec) return std::unexpected(file_error_text(ec));
    if (auto w = write_current_run(editor_root, *run_id, kept); !w) return std::unexpected(w.error());
    for (const auto& path : kept) {
        // A file picked twice, or still waiting from an earlier call, is queued and counted once.
        if (is_queued_locked(s, path)) continue;
        s.queue.push_back({path, editor_root, settings_path});
        ++s.status.total;
    }
    bool started = !s.status.running;
    if (started) {
        // Set before the thread starts. The new thread needs this same lock for its first file and
        // so waits until the call lets go of it.
        s.status.running = true;
        try {
            // Joined by the context's owner, which cancels the run first (see terminate_preparation_process).
            context.threads().start([work = JobContext::BackgroundWork(context), &context, &caches = context.media_caches()] {
                run_editor_preparation(context, caches);
            });
        } catch (const std::system_error& e) {
            // Without a thread nobody would empty the queue or clear running, and later calls
            // would only add files to a run that does not exist.
            s.status.running = false;
            s.queue.clear();
            return std::unexpected(fmt::format("Editorvorbereitung konnte nicht gestartet werden: {}",
                                               platform::os_error_text(e.code().value())));
        }
    }
    EditorPreparationStatus copy = s.status;
    copy.paused = false;
    copy.waiting_for_user = false;
    g.unlock();
    if (started) context.emit(kStatusEvent, serialize_preparation_status(copy));
    return copy;
}

}  // namespace lumarko
