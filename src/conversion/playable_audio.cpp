// Playable copies of AIFF audio, which the web view cannot play: a 16-bit 48 kHz stereo WAV per
// file version in "<catalog caches>/audio-playback".
#include <sys/stat.h>

#include <fmt/format.h>

#include "base/text.h"
#include "base/uuid.h"
#include "catalogue/catalogue.h"
#include "conversion/conversion.h"

namespace fs = std::filesystem;

namespace lumarko {

namespace {

constexpr std::string_view kPrepareFailed = "Audiodatei konnte nicht für die Wiedergabe vorbereitet werden: {}";
// A WAV header alone is 44 bytes: anything up to that holds no sound.
constexpr std::uintmax_t kUsableCopySize = 45;

bool needs_copy(const fs::path& source) {
    auto extension = path_extension(source.native());
    if (!extension || !is_valid_utf8(*extension)) return false;
    const std::string lower = ascii_lower(*extension);
    return lower == "aif" || lower == "aiff" || lower == "aifc";
}

bool usable_copy(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return false;
    const auto size = fs::file_size(path, ec);
    return !ec && size >= kUsableCopySize;
}

std::string io_text(const std::error_code& ec) { return platform::os_error_text(ec.value()); }

}  // namespace

std::expected<std::optional<std::string>, std::string> prepare_playable_audio(const fs::path& source,
                                                                              std::int64_t asset_id,
                                                                              const fs::path& cache_root) {
    if (!needs_copy(source)) return std::optional<std::string>{};
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0)
        return std::unexpected(fmt::format("Audiodatei nicht erreichbar: {}", platform::os_error_text(errno)));
    // Nanoseconds since 1970 fit in 128 bits whatever the file system stores.
    unsigned __int128 mtime_ns = 0;
    if (st.st_mtim.tv_sec >= 0)
        mtime_ns = static_cast<unsigned __int128>(st.st_mtim.tv_sec) * 1'000'000'000u + st.st_mtim.tv_nsec;
    std::string ns_text;
    do {
        ns_text.insert(ns_text.begin(), static_cast<char>('0' + static_cast<int>(mtime_ns % 10)));
        mtime_ns /= 10;
    } while (mtime_ns != 0);

    const fs::path folder = cache_root / "audio-playback";
    const fs::path copy = folder / fmt::format("{}-{}-{}.wav", asset_id, ns_text, static_cast<long long>(st.st_size));
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(io_text(ec));
    if (usable_copy(copy)) return std::optional<std::string>(utf8_lossy(copy.native()));

    auto command = ffmpeg_tool_command("ffmpeg");
    if (!command) return std::unexpected(command.error());
    const fs::path temp = folder / fmt::format(".{}.wav", new_uuid_v4());
    command->args = {"-nostdin", "-v", "error", "-y", "-i", tool_path_argument(source), "-map", "0:a:0", "-vn",
                     "-c:a", "pcm_s16le", "-ar", "48000", "-ac", "2", temp.string()};
    auto remove_temp = [&] {
        std::error_code ignored;
        fs::remove(temp, ignored);
    };
    RunExit exit;
    WatchdogSettings settings;
    settings.exit_report = &exit;
    // A stalled drive gives no data: the run ends once its budget is spent, which follows the
    // length of the sound (an unknown length gets the least).
    auto run = run_with_watchdog<std::size_t>(std::move(*command), media_run_time_budget(probed_media_duration(source)),
                                              nullptr, std::make_shared<DataWatchdog>(), drain_consumer(), settings);
    if (!run) {
        remove_temp();
        return std::unexpected(fmt::format(kPrepareFailed, run.error()));
    }
    if (exit.code != 0) {
        remove_temp();
        return std::unexpected(fmt::format(kPrepareFailed, ffmpeg_error_text(exit.err)));
    }
    // A request that finished first wins; a copy too short to play is replaced.
    if (usable_copy(copy)) {
        remove_temp();
        return std::optional<std::string>(utf8_lossy(copy.native()));
    }
    fs::rename(temp, copy, ec);
    if (ec) {
        remove_temp();
        return std::unexpected(io_text(ec));
    }
    return std::optional<std::string>(utf8_lossy(copy.native()));
}

std::expected<std::optional<std::string>, std::string> run_playable_audio_job(const fs::path& catalog_file,
                                                                              const fs::path& cache_root,
                                                                              std::int64_t asset_id) {
    std::string path;
    {
        auto db = open_catalog_connection(catalog_file);
        if (!db) return std::unexpected(db.error());
        auto found = query_asset_path_row(*db, asset_id);
        if (!found) return std::unexpected(sql_error_text(found.error()));
        path = std::move(*found);
    }
    return prepare_playable_audio(path, asset_id, cache_root);
}

}  // namespace lumarko
