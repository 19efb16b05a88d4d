// The waveform of an audio or video asset: 51,200 peaks of its first audio stream at 8 kHz mono,
// from "waveform.bin", a small memory cache or FFmpeg, resumable from a saved partial state.
#include <fcntl.h>

#include <chrono>
#include <cmath>
#include <future>
#include <list>
#include <mutex>

#include <fmt/format.h>

#include "audio_edit/audio_edit.h"
#include "base/failure_text.h"
#include "base/job_context.h"
#include "base/text.h"
#include "catalogue/catalogue.h"
#include "sql/sqlite.h"
#include "editor_data/editor_data.h"
#include "video_edit/video_edit.h"

namespace lumarko {

namespace {

namespace fs = std::filesystem;
using clock = std::chrono::steady_clock;

constexpr std::size_t kPeaks = 51200;
constexpr double kRate = 8000;
constexpr std::string_view kWaveformBadSpan = "Ungültiger Wellenformausschnitt";
constexpr auto kEventGap = std::chrono::milliseconds(250);
constexpr auto kPartialSaveGap = std::chrono::seconds(1);

struct CacheEntry {
    fs::path path;
    std::uintmax_t size = 0;
    fs::file_time_type modified;
    WaveformResult waveform;
};

// Held in the media caches: the last whole-file waveforms, least recently used first.
struct WaveformMemory {
    std::mutex mutex;  // guards entries
    std::list<CacheEntry> entries;
};

std::string seconds_text(double s) { return fmt::format("{:.9f}", s); }

}  // namespace

namespace {

using DurationResult = std::expected<double, std::string>;

// The duration of the source: given, or worked out by FFprobe beside the decode. FFprobe's own
// start-up costs about a third of decoding a ten-minute song, so the whole-file waveform does
// not wait for it; the samples that come first wait for the duration instead.
struct DurationSource {
    std::optional<double> known;
    std::shared_future<DurationResult> pending;  // when `known` is empty
};

bool ready(const std::shared_future<DurationResult>& f) {
    return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

std::expected<WaveformResult, std::string> decode_waveform(const std::string& source, std::optional<double> start,
                                                           std::optional<double> end, const WaveformReporter& report,
                                                           const CancelFlag& cancel, const EditorDataEntry* entry,
                                                           const DurationSource& source_duration, double progress_scale) {
    // Pending: a whole file with no partial state, so nothing before the run needs the duration.
    const bool pending = !source_duration.known;
    double duration = source_duration.known.value_or(0);
    const double from = start.value_or(0);
    double span = 0;
    if (!pending) {
        double to = end.value_or(duration);
        if (!std::isfinite(to)) return std::unexpected(std::string(kWaveformBadSpan));
        if (!std::isnan(duration)) to = std::min(to, duration);
        if (!std::isfinite(from) || from < 0 || !std::isfinite(to) || !(from < to))
            return std::unexpected(std::string(kWaveformBadSpan));
        span = to - from;
    }
    // The probe's failure comes first, as when it ran before the decode.
    auto probe_failure = [&]() -> std::optional<std::string> {
        if (!pending) return std::nullopt;
        const DurationResult& d = source_duration.pending.get();
        if (!d) return d.error();
        return std::nullopt;
    };

    std::vector<float> peaks(kPeaks, 0.0f);
    std::uint64_t resumed = 0, first = 0;
    if (entry && !pending) {
        if (auto partial = read_partial_waveform(*entry, duration)) {
            resumed = partial->samples_done;
            first = resumed >= 4000 ? resumed - 4000 : 0;
            peaks = std::move(partial->peaks);
        }
    }
    auto cmd = ffmpeg_tool_command("ffmpeg");
    if (!cmd) {
        if (auto failed = probe_failure()) return std::unexpected(*failed);
        return std::unexpected(cmd.error());
    }
    cmd->args = {"-v", "error", "-nostdin"};
    cmd->nice = kEditorAnalysisNice;
    // The editor preparation's decode stays on one core beside the user's work.
    if (preparation_runs_of_this_thread())
        cmd->args.insert(cmd->args.end(), {"-threads", "1", "-filter_threads", "1"});
    if (start || first > 0) cmd->args.insert(cmd->args.end(), {"-ss", seconds_text(from + first / kRate)});
    cmd->args.insert(cmd->args.end(), {"-i", tool_path_argument(source)});
    if (end) cmd->args.insert(cmd->args.end(), {"-t", seconds_text(span)});
    cmd->args.insert(cmd->args.end(), {"-map", "0:a:0", "-vn", "-ac", "1", "-ar", "8000", "-f", "s16le", "pipe:1"});

    auto watchdog = std::make_shared<DataWatchdog>();
    auto step_of = [progress_scale](double f) {
        return static_cast<int>(std::clamp(std::floor(progress_scale * f), 0.0, 255.0));
    };
    auto consumer = [&](platform::Fd fd) -> std::expected<std::vector<float>, std::string> {
        std::uint64_t i = first;
        double total = 0;
        int last_step = 0;
        clock::time_point last_event, last_save;
        bool folding = false;
        bool changed = false;  // peaks changed since the last event
        auto begin = [&] {
            total = span * kRate;
            const double f0 = resumed ? resumed / total : 0;
            last_step = step_of(f0);
            last_event = last_save = clock::now();
            folding = true;
            if (report) report(duration, peaks, f0);
        };
        auto fold = [&](const char* buf, std::size_t whole) -> std::expected<void, std::string> {
            for (std::size_t p = 0; p < whole; p += 2) {
                const auto s = static_cast<std::int16_t>(static_cast<unsigned char>(buf[p]) |
                                                         (static_cast<unsigned char>(buf[p + 1]) << 8));
                auto k = static_cast<std::size_t>(std::trunc(static_cast<double>(i) / total * kPeaks));
                k = std::min(k, kPeaks - 1);
                peaks[k] = std::max(peaks[k], std::fabs(static_cast<float>(s) * 0x1p-15f));
                ++i;
                changed = true;
                if (i % 4096 != 0) continue;
                watchdog->stamp();
                const double f = std::min(i / total, 0.999);
                const int step = step_of(f);
                // A partial save at a step change, at most once a second: each one is a synced
                // file of 200 KiB, and a hundred of them weighed more than the decoding.
                if (step > last_step && clock::now() - last_save >= kPartialSaveGap) {
                    if (entry) {
                        auto saved = write_partial_waveform(*entry, duration, i, peaks);
                        if (!saved) return std::unexpected(saved.error());
                    }
                    last_step = step;
                    last_save = clock::now();
                }
                // One event per 250 ms at most: each carries all peaks.
                if (report && changed && clock::now() - last_event >= kEventGap) {
                    report(duration, peaks, f);
                    last_event = clock::now();
                    changed = false;
                }
            }
            return {};
        };
        // Samples that came before the duration, and the start of folding once it is there.
        std::vector<char> early;
        auto take_duration = [&]() -> std::expected<void, std::string> {
            const DurationResult& d = source_duration.pending.get();
            if (!d) return std::unexpected(d.error());
            duration = span = *d;
            begin();
            const std::size_t whole = early.size() & ~std::size_t(1);
            auto done = fold(early.data(), whole);
            early.erase(early.begin(), early.begin() + static_cast<std::ptrdiff_t>(whole));
            return done;
        };
        if (!pending) begin();
        // A wide pipe and large reads: FFmpeg goes on while an event is written, and a busy
        // machine does not wake this thread for every few kilobytes.
        ::fcntl(fd.get(), F_SETPIPE_SZ, 1 << 20);
        std::vector<char> buffer(1 << 16);
        char* buf = buffer.data();
        std::size_t carry = 0;
        for (;;) {
            auto got = platform::read_some(fd.get(), buf + carry, buffer.size() - carry);
            if (!got) return std::unexpected(got.error());
            if (*got == 0) break;
            const std::size_t have = carry + *got;
            if (!folding) {
                watchdog->stamp();
                early.insert(early.end(), buf, buf + have);
                carry = 0;
                if (!ready(source_duration.pending)) continue;
                if (auto taken = take_duration(); !taken) return std::unexpected(taken.error());
                if (!early.empty()) buf[carry++] = early.back();
                early.clear();
                continue;
            }
            const std::size_t whole = have & ~std::size_t(1);
            if (auto done = fold(buf, whole); !done) return std::unexpected(done.error());
            carry = have - whole;
            if (carry) buf[0] = buf[whole];
        }
        if (!folding) {
            if (auto taken = take_duration(); !taken) return std::unexpected(taken.error());
        }
        if (i == first) return std::unexpected(std::string("Keine lesbare Audiospur gefunden"));
        if (report) report(duration, peaks, 1.0);
        return std::move(peaks);
    };
    WatchdogSettings settings;
    std::chrono::nanoseconds budget{};
    if (pending) {
        // No stop for running long before the duration is known; FFprobe ends within its own budget.
        budget = std::chrono::nanoseconds::max();
        settings.budget_now = [f = source_duration.pending] {
            if (!ready(f) || !f.get()) return std::chrono::nanoseconds::max();
            return media_run_time_budget(std::max(*f.get(), 0.1));
        };
        settings.also_cancelled = [f = source_duration.pending] { return ready(f) && !f.get(); };
    } else {
        budget = media_run_time_budget(std::max(span - first / kRate, 0.1));
    }
    auto run = run_with_watchdog<std::vector<float>>(std::move(*cmd), budget, cancel, watchdog, consumer, settings);
    if (auto failed = probe_failure()) return std::unexpected(*failed);
    if (!run) return std::unexpected(run.error());
    return WaveformResult{duration, std::move(*run)};
}

}  // namespace

std::expected<WaveformResult, std::string> extract_audio_waveform(const std::string& source, std::optional<double> start,
                                                                  std::optional<double> end,
                                                                  const WaveformReporter& report, const CancelFlag& cancel,
                                                                  const EditorDataEntry* entry,
                                                                  std::optional<double> known_duration,
                                                                  double progress_scale) {
    if (!known_duration) {
        auto probed = probe_audio_duration(source, cancel);
        if (!probed) return std::unexpected(probed.error());
        known_duration = *probed;
    }
    return decode_waveform(source, start, end, report, cancel, entry, DurationSource{known_duration, {}}, progress_scale);
}

std::expected<WaveformResult, std::string> load_or_build_waveform(const WaveformRequest& request, JobContext& context) {
    std::string path;
    {
        auto db = open_catalog_connection(request.catalog);
        if (!db) return std::unexpected(db.error());
        auto row = query_asset_path_row(*db, request.asset_id);
        if (!row) return std::unexpected(sql_error_text(row.error()));
        path = std::move(*row);
    }
    auto ext = path_extension(path);
    const bool audio = ext && !ext->empty() && check_utf8(*ext).valid && is_audio_extension(*ext);
    const bool video = is_video_path(path);
    if (!audio && !video) return std::unexpected(std::string("Bitte eine Ton- oder Videodatei wählen"));
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec) return std::unexpected(error_code_failure_text(ec));
    const auto modified = fs::last_write_time(path, ec);
    if (ec) return std::unexpected(error_code_failure_text(ec));
    const auto root = editor_data_dir(request.catalog_caches_dir);
    auto entry = editor_data_key(root, path);
    if (!entry) return std::unexpected(entry.error());
    const bool whole = !request.start && !request.end;

    if (whole) {
        if (auto stored = read_waveform(*entry)) return *stored;
        auto memory = context.media_caches().get<WaveformMemory>();
        std::lock_guard g(memory->mutex);
        auto& held = memory->entries;
        for (auto it = held.begin(); it != held.end(); ++it) {
            if (it->size == size && it->path == fs::path(path) && it->modified == modified) {
                held.splice(held.end(), held, it);
                return held.back().waveform;
            }
        }
    }
    if (whole) {
        // A file server that analyses this file may hold its finished waveform; an unreachable
        // one must not cost the waveform, which is then made here.
        (void)fetch_server_editor_package(context.services().fetch_server_package, root.parent_path(), path, root);
        if (auto fetched = read_waveform(*entry)) return *fetched;
    }
    WaveformReporter report;
    if (request.request_id) {
        report = [&context, id = *request.request_id, asset = request.asset_id](double duration,
                                                                              const std::vector<float>& peaks,
                                                                              double progress) {
            context.emit("audio-waveform-progress", payload_json(WaveformProgress{id, asset, duration, peaks, progress}));
        };
    }
    if (!whole)
        return extract_audio_waveform(path, request.start, request.end, report, request.cancel, nullptr, std::nullopt,
                                      100);
    DurationSource duration;
    if (video) {
        auto info = load_or_probe_video_info(path, root);
        if (!info) return std::unexpected(info.error());
        duration.known = info->duration;
    } else if (partial_waveform_exists(*entry)) {
        // Resuming needs the duration before the run: it checks the state and picks the start.
        auto probed = probe_audio_duration(path, request.cancel);
        if (!probed) return std::unexpected(probed.error());
        duration.known = *probed;
    } else {
        duration.pending = std::async(std::launch::async, [path, cancel = request.cancel] {
                               return probe_audio_duration(path, cancel);
                           }).share();
    }
    auto waveform = decode_waveform(path, std::nullopt, std::nullopt, report, request.cancel, &*entry, duration,
                                    video ? 80 : 100);
    if (!waveform) return waveform;
    if (auto stop = check_conversion_cancelled(request.cancel)) return std::unexpected(*stop);
    auto stored = write_waveform(*entry, *waveform);
    if (!stored) return std::unexpected(stored.error());
    auto memory = context.media_caches().get<WaveformMemory>();
    std::lock_guard g(memory->mutex);
    auto& held = memory->entries;
    held.remove_if([&](const CacheEntry& e) { return e.path == fs::path(path); });
    if (held.size() >= 32) held.pop_front();
    held.push_back({path, size, modified, *waveform});
    return waveform;
}

}  // namespace lumarko
