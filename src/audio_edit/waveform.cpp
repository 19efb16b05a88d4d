// The waveform of an audio or video asset: 51,200 peaks of its first audio stream at 8 kHz mono,
// from "waveform.bin", a small memory cache or FFmpeg, resumable from a saved partial state.
#include <fcntl.h>

#include <chrono>
#include <cmath>
#include <list>
#include <mutex>

#include <fmt/format.h>

#include "audio_edit/audio_edit.h"
#include "base/job_context.h"
#include "base/text.h"
#include "catalogue/catalogue.h"
#include "catalogue/sqlite.h"
#include "editor_data/editor_data.h"
#include "video_edit/video_edit.h"

namespace lumarko {

namespace {

namespace fs = std::filesystem;
using clock = std::chrono::steady_clock;

constexpr std::size_t kPeaks = 51200;
constexpr double kRate = 8000;
constexpr std::string_view kBadSpan = "Ungültiger Wellenformausschnitt";
constexpr auto kEventGap = std::chrono::milliseconds(250);
constexpr auto kPartialSaveGap = std::chrono::seconds(1);

struct CacheEntry {
    fs::path path;
    std::uintmax_t size = 0;
    fs::file_time_type modified;
    WaveformResult waveform;
};

std::mutex cache_mutex;
std::list<CacheEntry> memory_cache;  // least recently used first; guarded by cache_mutex

std::string seconds_text(double s) { return fmt::format("{:.9f}", s); }

}  // namespace

std::expected<WaveformResult, std::string> extract_audio_waveform(const std::string& source, std::optional<double> start,
                                                                  std::optional<double> end,
                                                                  const WaveformReporter& report, const CancelFlag& cancel,
                                                                  const EditorDataEntry* entry,
                                                                  std::optional<double> known_duration,
                                                                  double progress_scale) {
    double duration = 0;
    if (known_duration) {
        duration = *known_duration;
    } else {
        auto probed = probe_audio_duration(source, cancel);
        if (!probed) return std::unexpected(probed.error());
        duration = *probed;
    }
    const double from = start.value_or(0);
    double to = end.value_or(duration);
    if (!std::isfinite(to)) return std::unexpected(std::string(kBadSpan));
    if (!std::isnan(duration)) to = std::min(to, duration);
    if (!std::isfinite(from) || from < 0 || !std::isfinite(to) || !(from < to)) return std::unexpected(std::string(kBadSpan));
    const double span = to - from;

    std::vector<float> peaks(kPeaks, 0.0f);
    std::uint64_t resumed = 0, first = 0;
    if (entry) {
        if (auto partial = read_partial_waveform(*entry, duration)) {
            resumed = partial->samples_done;
            first = resumed >= 4000 ? resumed - 4000 : 0;
            peaks = std::move(partial->peaks);
        }
    }
    auto cmd = ffmpeg_tool_command("ffmpeg");
    if (!cmd) return std::unexpected(cmd.error());
    cmd->args = {"-v", "error", "-nostdin"};
    auto hooks = current_preparation_hooks();
    if (hooks.is_preparation_thread && hooks.is_preparation_thread())
        cmd->args.insert(cmd->args.end(), {"-threads", "1", "-filter_threads", "1"});
    if (start || first > 0) cmd->args.insert(cmd->args.end(), {"-ss", seconds_text(from + first / kRate)});
    cmd->args.insert(cmd->args.end(), {"-i", tool_path_argument(source)});
    if (end) cmd->args.insert(cmd->args.end(), {"-t", seconds_text(span)});
    cmd->args.insert(cmd->args.end(), {"-map", "0:a:0", "-vn", "-ac", "1", "-ar", "8000", "-f", "s16le", "pipe:1"});

    auto watchdog = std::make_shared<DataWatchdog>();
    const double total = span * kRate;
    auto step_of = [progress_scale](double f) {
        return static_cast<int>(std::clamp(std::floor(progress_scale * f), 0.0, 255.0));
    };
    auto consumer = [&](platform::Fd fd) -> std::expected<std::vector<float>, std::string> {
        std::uint64_t i = first;
        const double f0 = resumed ? resumed / total : 0;
        int last_step = step_of(f0);
        auto last_event = clock::now();
        auto last_save = last_event;
        bool pending = false;  // peaks changed since the last event
        if (report) report(duration, peaks, f0);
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
            const std::size_t whole = have & ~std::size_t(1);
            for (std::size_t p = 0; p < whole; p += 2) {
                const auto s = static_cast<std::int16_t>(static_cast<unsigned char>(buf[p]) |
                                                         (static_cast<unsigned char>(buf[p + 1]) << 8));
                auto k = static_cast<std::size_t>(std::trunc(static_cast<double>(i) / total * kPeaks));
                k = std::min(k, kPeaks - 1);
                peaks[k] = std::max(peaks[k], std::fabs(static_cast<float>(s) * 0x1p-15f));
                ++i;
                pending = true;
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
                if (report && pending && clock::now() - last_event >= kEventGap) {
                    report(duration, peaks, f);
                    last_event = clock::now();
                    pending = false;
                }
            }
            carry = have - whole;
            if (carry) buf[0] = buf[whole];
        }
        if (i == first) return std::unexpected(std::string("Keine lesbare Audiospur gefunden"));
        if (report) report(duration, peaks, 1.0);
        return std::move(peaks);
    };
    auto run = run_with_watchdog<std::vector<float>>(std::move(*cmd),
                                                     media_run_time_budget(std::max(span - first / kRate, 0.1)),
                                                     cancel, watchdog, consumer);
    if (!run) return std::unexpected(run.error());
    return WaveformResult{duration, std::move(*run)};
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
    if (ec) return std::unexpected(ec.message());
    const auto modified = fs::last_write_time(path, ec);
    if (ec) return std::unexpected(ec.message());
    const auto root = editor_data_dir(request.catalog_caches_dir);
    auto entry = editor_data_key(root, path);
    if (!entry) return std::unexpected(entry.error());
    const bool whole = !request.start && !request.end;

    if (whole) {
        if (auto stored = read_waveform(*entry)) return *stored;
        std::lock_guard g(cache_mutex);
        for (auto it = memory_cache.begin(); it != memory_cache.end(); ++it) {
            if (it->size == size && it->path == fs::path(path) && it->modified == modified) {
                memory_cache.splice(memory_cache.end(), memory_cache, it);
                return memory_cache.back().waveform;
            }
        }
    }
    if (whole) {
        // A file server that analyses this file may hold its finished waveform; an unreachable
        // one must not cost the waveform, which is then made here.
        (void)fetch_server_editor_package(root.parent_path(), path, root);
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
    double duration = 0;
    if (video) {
        auto info = load_or_probe_video_info(path, root);
        if (!info) return std::unexpected(info.error());
        duration = info->duration;
    } else {
        auto probed = probe_audio_duration(path, request.cancel);
        if (!probed) return std::unexpected(probed.error());
        duration = *probed;
    }
    auto waveform = extract_audio_waveform(path, std::nullopt, std::nullopt, report, request.cancel, &*entry, duration,
                                           video ? 80 : 100);
    if (!waveform) return waveform;
    if (auto stop = check_conversion_cancelled(request.cancel)) return std::unexpected(*stop);
    auto stored = write_waveform(*entry, *waveform);
    if (!stored) return std::unexpected(stored.error());
    std::lock_guard g(cache_mutex);
    memory_cache.remove_if([&](const CacheEntry& e) { return e.path == fs::path(path); });
    if (memory_cache.size() >= 32) memory_cache.pop_front();
    memory_cache.push_back({path, size, modified, *waveform});
    return waveform;
}

}  // namespace lumarko
