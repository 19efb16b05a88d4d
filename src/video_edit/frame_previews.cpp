// Small JPEG previews of single video frames: one FFmpeg run per frame, checked by decoding, kept
// as "frame-<ms>.jpg" in the video's editor-data entry and as data URLs in a process-wide cache.
// Times at or behind the last real frame are answered by a reverse extraction.
#include <cmath>
#include <list>
#include <mutex>

#include <vips/vips8>

#include "base/image_library.h"
#include "base/json/json.h"
#include "base/text.h"
#include "editor_data/editor_data.h"
#include "video_edit/internal.h"
#include "video_edit/video_edit.h"

namespace fs = std::filesystem;

namespace lumarko {

namespace {

// Answers a frame request from the cheapest source that has it: first the stored JPEG in the
// editor-data entry, then the in-memory URL, and last an FFmpeg run. A forward run that yields no
// bytes leads to a search for the last real frame, whose time is written back to the stored video
// info so that later requests go straight to the reverse run. New pictures are decoded and
// measured before they reach the disk or the memory cache. The memory cache is keyed by path,
// size, modification time and frame name, so a changed video misses its old entries.
constexpr auto kFrameRunLimit = std::chrono::seconds(180);
constexpr std::size_t kFrameOutputCap = 16 * 1024 * 1024;
constexpr double kReverseLead = 10;
// The same box as in the scale filter of extract_video_frame. Change both together, or valid
// frames are refused by the size check.
constexpr int kMaxPreviewWidth = 192;
constexpr int kMaxPreviewHeight = 108;
constexpr std::size_t kCacheEntries = 1024;
// 24 MiB, counted over the URL texts and not over the decoded JPEG bytes.
constexpr std::size_t kCacheTotal = 25165824;
constexpr std::size_t kCacheUrlLimit = 512000;
constexpr std::string_view kDataUrlPrefix = "data:image/jpeg;base64,";
constexpr std::string_view kInvalidSizeText = "Ungültige Vorschaumaße";

struct UrlEntry {
    fs::path path;
    std::uint64_t size = 0;
    std::string frame_name;  // stands for the ms, which it is made of
    fs::file_time_type modified;
    std::string url;
};

// The media caches' frame URLs. The list is in order of use, the one used longest ago first;
// `total` is the sum of the lengths of its URLs. Both change only under the lock, which is
// never held during file or FFmpeg work.
struct FrameUrls {
    std::mutex mutex;
    std::list<UrlEntry> entries;
    std::size_t total = 0;
};

bool matches(const UrlEntry& e, const fs::path& path, std::uint64_t size, std::string_view name,
             fs::file_time_type modified) {
    // The path comes last because comparing it costs the most.
    return e.size == size && e.frame_name == name && e.modified == modified && e.path == path;
}

std::optional<std::string> cached_url(FrameUrls& urls, const fs::path& path, std::uint64_t size,
                                      std::string_view name, fs::file_time_type modified) {
    std::lock_guard g(urls.mutex);
    for (auto it = urls.entries.begin(); it != urls.entries.end(); ++it) {
        if (!matches(*it, path, size, name, modified)) continue;
        // Marks the hit as the most recently used. splice relinks the node without copying it, so
        // the hit is now the last element, and its URL is copied while the lock is still held.
        urls.entries.splice(urls.entries.end(), urls.entries, it);
        return urls.entries.back().url;
    }
    return std::nullopt;
}

void store_url(FrameUrls& urls, UrlEntry entry) {
    // A single URL is far smaller than kCacheTotal, so the eviction below never has to drop the
    // entry just added.
    if (entry.url.empty() || entry.url.size() > kCacheUrlLimit) return;
    std::lock_guard g(urls.mutex);
    for (auto it = urls.entries.begin(); it != urls.entries.end(); ++it) {
        // Two threads can make the same frame at once, as the lock is not held during extraction.
        // The later one replaces the entry, which keeps each key unique and `total` correct.
        if (!matches(*it, entry.path, entry.size, entry.frame_name, entry.modified)) continue;
        urls.total -= it->url.size();
        urls.entries.erase(it);
        break;
    }
    urls.total += entry.url.size();
    urls.entries.push_back(std::move(entry));
    while (!urls.entries.empty() && (urls.entries.size() > kCacheEntries || urls.total > kCacheTotal)) {
        urls.total -= urls.entries.front().url.size();
        urls.entries.pop_front();
    }
}

bool is_whole_jpeg(std::string_view bytes) {
    // Looks only at the start and end markers, which catches a file cut short but not damage in
    // the middle.
    return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
           static_cast<unsigned char>(bytes[1]) == 0xD8 &&
           static_cast<unsigned char>(bytes[bytes.size() - 2]) == 0xFF &&
           static_cast<unsigned char>(bytes[bytes.size() - 1]) == 0xD9;
}

std::string data_url(std::string_view jpeg) { return std::string(kDataUrlPrefix) + encode_base64(jpeg); }

// The picture's size when the bytes decode whole as a JPEG.
std::optional<std::pair<int, int>> decoded_jpeg_size(const std::string& bytes) {
    if (bytes.empty()) return std::nullopt;
    ensure_image_library();
    try {
        // The blob only points at `bytes` and copies nothing, and libvips reads lazily, so `bytes`
        // must outlive the image.
        auto blob = vips_blob_new(nullptr, bytes.data(), bytes.size());
        vips::VImage img;
        try {
            img = vips::VImage::jpegload_buffer(blob, vips::VImage::option()->set("fail", true));
        } catch (...) {
            // The reference from vips_blob_new has to be given back on the failure path too, or
            // the blob leaks.
            vips_area_unref(VIPS_AREA(blob));
            throw;
        }
        vips_area_unref(VIPS_AREA(blob));
        (void)img.avg();  // decodes every pixel, so a cut-off picture is refused
        return std::pair{img.width(), img.height()};
    } catch (const vips::VError&) {
        return std::nullopt;
    }
}

struct Extraction {
    double time = 0;
    bool reverse = false;
};

}  // namespace

namespace video_internal {

std::expected<FileStamp, std::string> file_stamp(const fs::path& path) {
    std::error_code ec;
    FileStamp s;
    s.size = fs::file_size(path, ec);
    // Runs only after the size was read, since a successful second call would clear the first
    // error.
    if (!ec) s.modified = fs::last_write_time(path, ec);
    if (ec) return std::unexpected(io_error_text_media(ec));
    return s;
}

}  // namespace video_internal

std::expected<std::string, std::string> extract_video_frame(const fs::path& path, double time, bool reverse,
                                                            const CancelFlag& cancel) {
    auto cmd = ffmpeg_tool_command("ffmpeg");
    if (!cmd) return std::unexpected(cmd.error());
    // A reverse run starts up to 10 s before the given time: 42.5 seeks to 32.5, and 4 seeks to 0.
    // It reads on to the end of the stream, and the reverse filter puts the final frame first,
    // where "-frames:v 1" takes it. The filter holds all frames it reads in memory, hence the
    // short lead and the scaling placed before it.
    double seek = reverse ? std::max(time - kReverseLead, 0.0) : time;
    // The capital V in "0:V:0" leaves out attached pictures such as cover art. A seek behind the
    // last frame can succeed with empty output, which load_video_frame_data_url handles.
    cmd->args = {"-v", "error", "-nostdin", "-threads", "1", "-ss", seconds_argument(seek, 6), "-i",
                 tool_path_argument(path), "-map", "0:V:0", "-an", "-frames:v", "1", "-vf",
                 reverse ? "scale=192:108:force_original_aspect_ratio=decrease,reverse"
                         : "scale=192:108:force_original_aspect_ratio=decrease",
                 "-fps_mode", "passthrough", "-threads", "1", "-f", "image2pipe", "-c:v", "mjpeg", "-pix_fmt",
                 "yuvj420p", "pipe:1"};
    cmd->nice = kEditorAnalysisNice;
    return run_with_watchdog<std::string>(std::move(*cmd), kFrameRunLimit, cancel, nullptr,
                                          collect_consumer(kFrameOutputCap));
}

std::expected<double, std::string> last_real_frame_time(MediaCaches& caches, const fs::path& path,
                                                        const VideoEditInfo& info, const CancelFlag& cancel) {
    if (info.last_frame_time) return *info.last_frame_time;
    auto stamp = video_internal::file_stamp(path);
    if (!stamp) return std::unexpected(stamp.error());
    if (auto t = cached_last_frame_time(caches, path, stamp->size, stamp->modified)) return *t;
    // A cached cut-point list would answer the scan without looking at the file, and without
    // the last packet time.
    forget_cut_points(caches, path);
    // The returned list is not used. The scan is run because it also leaves the last frame's time
    // in the caches, which is then looked up under the stamp taken before it.
    auto scanned = scan_keyframes(caches, path, info.duration, info.start_time, cancel);
    if (!scanned) return std::unexpected(scanned.error());
    if (auto t = cached_last_frame_time(caches, path, stamp->size, stamp->modified)) return *t;
    return std::unexpected(make_no_real_frame_error());
}

std::expected<std::string, std::string> load_video_frame_data_url(MediaCaches& caches, const fs::path& path,
                                                                  double time,
                                                                  const std::optional<fs::path>& editor_root,
                                                                  const CancelFlag& cancel) {
    if (auto stop = check_conversion_cancelled(cancel)) return std::unexpected(std::move(*stop));
    std::optional<EditorDataEntry> entry;
    if (editor_root) {
        auto key = editor_data_key(*editor_root, path);
        if (!key) return std::unexpected(key.error());
        entry = std::move(*key);
    }
    const std::string name = preview_frame_name(time);
    if (entry) {
        auto stored = read_capped_file(entry->folder, name, kPreviewFrameReadCap);
        // A missing or cut-off file is no error: the frame is made again and written under the
        // same name.
        if (stored && is_whole_jpeg(*stored)) return data_url(*stored);
    }
    auto stamp = video_internal::file_stamp(path);
    if (!stamp) return std::unexpected(stamp.error());
    auto urls = caches.get<FrameUrls>();
    if (auto hit = cached_url(*urls, path, stamp->size, name, stamp->modified)) return std::move(*hit);

    std::optional<VideoEditInfo> info;
    if (entry) info = video_internal::read_video_info(*entry);
    double limited = time;
    Extraction plan{time, false};
    if (info) {
        // One frame length before the end: 10 s at 25 fps gives 9.96, so a request for 10 becomes
        // 9.96. Rates below 1 count as 1, which keeps the step back to one second at most.
        double limit = std::max(info->duration - 1 / std::max(info->fps, 1.0), 0.0);
        // std::min would hand a NaN time through unchanged, so it is tested first.
        limited = std::isnan(time) ? limit : std::min(time, limit);
        // With the last frame known to be at 9.8, a request for 9.96 goes straight to the reverse
        // run and saves a forward run without a result.
        if (info->last_frame_time && limited >= *info->last_frame_time) plan = {*info->last_frame_time, true};
        else plan = {limited, false};
    }
    // A negative or undefined time asks for the first frame; FFmpeg is never handed one.
    if (!plan.reverse && !(plan.time >= 0)) plan.time = 0;

    auto bytes = extract_video_frame(path, plan.time, plan.reverse, cancel);
    if (!bytes) return std::unexpected(bytes.error());
    if (!plan.reverse && bytes->empty()) {
        // No frame at that time: the time lies behind the last real frame, which answers.
        if (!info) {
            auto probed = probe_video_edit_info(path, cancel);
            if (!probed) return std::unexpected(probed.error());
            info = std::move(*probed);
        }
        auto last = last_real_frame_time(caches, path, *info, cancel);
        if (!last) return std::unexpected(last.error());
        info->last_frame_time = *last;
        if (entry) {
            auto text = to_compact_json(*info);
            if (!text) return std::unexpected(text.error());
            if (auto written = write_editor_data_file(*entry, video_internal::kVideoInfoName, *text); !written)
                return std::unexpected(written.error());
        }
        // The tiny slack lets a time equal to the last frame's, apart from rounding, count as
        // reached. An earlier time is not given the wrong frame: its bytes stay empty and the
        // decode check reports the error.
        if (limited >= *last - 0.000001) {
            bytes = extract_video_frame(path, *last, true, cancel);
            if (!bytes) return std::unexpected(bytes.error());
        }
    }
    if (auto stop = check_conversion_cancelled(cancel)) return std::unexpected(std::move(*stop));
    auto size = decoded_jpeg_size(*bytes);
    if (!size) return std::unexpected(make_frame_preview_error());
    if (size->first < 1 || size->first > kMaxPreviewWidth || size->second < 1 || size->second > kMaxPreviewHeight)
        return std::unexpected(std::string(kInvalidSizeText));
    // Written only after the full decode, which is why a stored file needs no more than the marker
    // check when it is read back.
    if (entry)
        if (auto written = write_editor_data_file(*entry, name, *bytes); !written)
            return std::unexpected(written.error());
    std::string url = data_url(*bytes);
    // Uses the stamp taken before the extraction. If the video changed meanwhile, the entry sits
    // under the old stamp and a lookup with the new one misses it.
    store_url(*urls, {path, stamp->size, name, stamp->modified, url});
    return url;
}

}  // namespace lumarko
