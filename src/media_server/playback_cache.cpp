// Playable copies of videos the web view cannot play: a stream-copied MP4 per file version.
#include <sys/stat.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json/nesting.h"
#include "catalogue/catalogue.h"
#include "media_server/media_server.h"
#include "media_tools/media_tools.h"

namespace fs = std::filesystem;

namespace lumarko {

namespace {

constexpr std::string_view prepare_failed = "Video konnte nicht für die Wiedergabe vorbereitet werden";

bool is_video_extension(std::string_view ext) {
    for (std::string_view v : {"mp4", "m4v", "mov", "avi", "mkv", "mpg", "mts", "webm", "mpeg", "m2ts"})
        if (ext == v) return true;
    return false;
}

bool copy_present(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec) && fs::file_size(p, ec) > 0 && !ec;
}

// One FFmpeg run under the runner's budget; the exit code and standard error for the caller.
std::expected<RunExit, std::string> run_ffmpeg(std::vector<std::string> args, double duration) {
    auto cmd = ffmpeg_tool_command("ffmpeg");
    if (!cmd) return std::unexpected(cmd.error());
    cmd->args = std::move(args);
    RunExit exit;
    platform::RunEnd end = platform::RunEnd::exited;
    WatchdogSettings settings;
    settings.exit_report = &exit;
    settings.end_report = &end;
    auto r = run_with_watchdog<std::size_t>(std::move(*cmd), media_run_time_budget(duration), nullptr, nullptr,
                                            drain_consumer(), settings);
    if (!r) {
        // The runner's time-limit text stands on its own; other failures name the copy.
        if (end == platform::RunEnd::timed_out) return std::unexpected(std::move(r).error());
        return std::unexpected(fmt::format("{}: {}", prepare_failed, r.error()));
    }
    return exit;
}

}  // namespace

std::expected<std::optional<std::string>, std::string> prepare_playable_video(const fs::path& source,
                                                                              std::int64_t asset_id,
                                                                              const fs::path& cache_root) {
    std::string ext = lowercase_extension(source);
    std::error_code ec;
    if (!is_video_extension(ext) || !fs::exists(source, ec)) return std::optional<std::string>{};
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) return std::unexpected(platform::system_error_text(errno));
    long long mtime_ns = 0, mtime_s = 0;
    if (st.st_mtim.tv_sec >= 0) {
        mtime_s = st.st_mtim.tv_sec;
        mtime_ns = mtime_s * 1'000'000'000LL + st.st_mtim.tv_nsec;
    }
    const fs::path folder = cache_root / "video-playback";
    const std::string qt_name = fmt::format("{}-{}-{}-qt-v1", asset_id, mtime_ns, static_cast<long long>(st.st_size));
    if (ext == "mp4" && copy_present(folder / (qt_name + ".mp4"))) return std::optional<std::string>((folder / (qt_name + ".mp4")).string());

    // The duration is asked for too, to give the copy run its time budget.
    auto probe = run_ffprobe_limited({"-v", "error", "-show_entries",
                                      "format=format_name,duration:format_tags=major_brand:stream=codec_name,codec_type",
                                      "-of", "json"},
                                     source, std::chrono::seconds(8), nullptr);
    if (!probe) return std::unexpected(probe.error());
    if (probe->exit_code != 0) return std::unexpected(lossy_utf8_trimmed(probe->err));
    if (jsonio::json_nesting_too_deep(probe->out)) return std::unexpected(std::string(jsonio::kJsonTooDeep));
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(probe->out);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
    std::string format_name;
    if (doc.contains("format") && doc["format"].is_object() && doc["format"].contains("format_name") &&
        doc["format"]["format_name"].is_string())
        format_name = doc["format"]["format_name"].get<std::string>();
    bool quicktime = ext == "mp4" && is_qt_h264_aac(doc);
    if (!quicktime && !format_name_has_mpegts(format_name)) return std::optional<std::string>{};
    double duration = probe_json_duration(doc).value_or(0.0);

    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(io_error_text_media(ec));
    const std::string name = quicktime ? qt_name : fmt::format("{}-{}", asset_id, mtime_s);
    const fs::path copy = folder / (name + ".mp4");
    if (copy_present(copy)) return std::optional<std::string>(copy.string());
    const fs::path tmp = folder / fmt::format(".{}-{}.mp4", name, new_uuid_v4());
    const std::string src = tool_path_argument(source);
    auto remove_tmp = [&] {
        std::error_code ignored;
        fs::remove(tmp, ignored);
    };

    std::vector<std::string> args =
        quicktime ? std::vector<std::string>{"-nostdin", "-y", "-v", "error", "-i", src, "-map", "0:v:0", "-map", "0:a?",
                                             "-c", "copy", "-map_metadata", "-1", "-brand", "mp42", "-movflags",
                                             "+faststart", tmp.string()}
                  : std::vector<std::string>{"-nostdin", "-y", "-v", "error", "-i", src, "-map", "0", "-c", "copy",
                                             "-movflags", "+faststart", tmp.string()};
    auto run = run_ffmpeg(std::move(args), duration);
    if (!run) {
        remove_tmp();
        return std::unexpected(run.error());
    }
    if (run->code != 0) {
        remove_tmp();
        if (quicktime)
            return std::unexpected(fmt::format("QuickTime-MP4 konnte nicht für die Wiedergabe vorbereitet werden: {}",
                                               lossy_utf8_trimmed(run->err)));
        // The sound of a transport stream may not fit MP4 as it is: copy the picture, re-encode the sound.
        run = run_ffmpeg({"-nostdin", "-y", "-v", "error", "-i", src, "-map", "0:v:0", "-map", "0:a?", "-c:v", "copy",
                          "-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart", tmp.string()},
                         duration);
        if (!run) {
            remove_tmp();
            return std::unexpected(run.error());
        }
        if (run->code != 0) {
            remove_tmp();
            std::string err = lossy_utf8_trimmed(run->err);
            return std::unexpected(err.empty() ? std::string(prepare_failed) : err);
        }
    }
    fs::rename(tmp, copy, ec);
    if (ec) {
        remove_tmp();
        if (copy_present(copy)) return std::optional<std::string>(copy.string());
        return std::unexpected(io_error_text_media(ec));
    }
    return std::optional<std::string>(copy.string());
}

std::expected<std::optional<std::string>, std::string> find_playable_video(const fs::path& catalog_path,
                                                                           const fs::path& cache_root,
                                                                           std::int64_t asset_id) {
    std::string path;
    {
        auto db = open_catalog_connection(catalog_path);
        if (!db) return std::unexpected(db.error());
        auto found = query_asset_path_for_video(*db, asset_id);
        if (!found) return std::unexpected(found.error());
        path = std::move(*found);
    }
    return prepare_playable_video(path, asset_id, cache_root);
}

}  // namespace lumarko
