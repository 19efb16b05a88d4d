// Conversion of an audio or video asset to an M4A file beside it, and its cataloguing.
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/job_context.h"
#include "base/text.h"
#include "base/uuid.h"
#include "catalogue/asset_records.h"
#include "catalogue/catalogue.h"
#include "conversion/conversion.h"
#include "import/import.h"
#include "thumbnails/thumbnails.h"

namespace fs = std::filesystem;

namespace lumarko {

namespace {

constexpr std::string_view kNotAudioOrVideo = "M4A-Konvertierung unterstützt Audio und Video";
constexpr std::string_view kNoAudioTrack = "Die Datei enthält keine Audiospur";
constexpr std::string_view kNoSourceFolder = "Quellordner fehlt";
constexpr std::string_view kEmptyOutput = "M4A-Ausgabe ist leer";
constexpr std::string_view kNoFreeName = "Kein freier M4A-Dateiname gefunden";
constexpr int kNameCandidates = 10'000;
constexpr int kTempNameTries = 100;
constexpr std::uint32_t kCoverEdge = 1600;

std::string errno_text(int err) { return io_error_text_media(std::error_code(err, std::generic_category())); }

// FFmpeg's output file until it is moved onto its name; removed when dropped while armed.
class TempOutput {
public:
    TempOutput(fs::path path, BackgroundThreads& threads) : path_(std::move(path)), threads_(threads) {}
    TempOutput(const TempOutput&) = delete;
    TempOutput& operator=(const TempOutput&) = delete;
    ~TempOutput() {
        if (armed_) ::unlink(path_.c_str());
    }
    const fs::path& path() const { return path_; }
    void release() { armed_ = false; }
    // A stopped FFmpeg may still hold the file: it goes in the background.
    void remove_later() {
        armed_ = false;
        remove_stopped_output_in_background(threads_, path_);
    }

private:
    fs::path path_;
    BackgroundThreads& threads_;
    bool armed_ = true;
};

std::expected<fs::path, std::string> create_temp_output(const fs::path& folder) {
    for (int attempt = 0; attempt < kTempNameTries; ++attempt) {
        fs::path candidate = folder / (".m4a-" + random_name_chars(6) + ".m4a");
        auto made = create_new_file(candidate);
        if (made) return candidate;
        if (made.error() != EEXIST) return std::unexpected(errno_text(made.error()));
    }
    return std::unexpected(errno_text(EEXIST));
}

// The picture folder of the cover step, removed with everything in it whatever the outcome.
struct CoverFolder {
    std::optional<fs::path> folder;
    ~CoverFolder() {
        std::error_code ignored;
        if (folder) fs::remove_all(*folder, ignored);
    }
};

std::string candidate_name(const std::string& stem, int n) {
    return n == 0 ? stem + ".m4a" : fmt::format("{}_{}.m4a", stem, n);
}

// Takes the first free name by exclusive creation, so two conversions never share one.
std::expected<fs::path, std::string> reserve_output_name(const fs::path& folder, const std::string& stem) {
    for (int n = 0; n < kNameCandidates; ++n) {
        fs::path candidate = folder / candidate_name(stem, n);
        auto made = create_new_file(candidate);
        if (made) return candidate;
        if (made.error() != EEXIST) return std::unexpected(errno_text(made.error()));
    }
    return std::unexpected(std::string(kNoFreeName));
}

}  // namespace

std::expected<fs::path, std::string> convert_file_to_m4a(const fs::path& source, const CancelFlag& cancel,
                                                         BackgroundThreads& threads) {
    if (auto stop = check_conversion_cancelled(cancel)) return std::unexpected(*stop);
    const std::string& text = source.native();
    const auto extension = path_extension(text);
    const bool audio = extension && is_valid_utf8(*extension) && is_audio_extension(*extension);
    const bool video = is_video_path(text);
    if (!audio && !video) return std::unexpected(std::string(kNotAudioOrVideo));
    const std::string source_arg = tool_path_argument(source);

    auto probe = ffmpeg_tool_command("ffprobe");
    if (!probe) return std::unexpected(probe.error());
    probe->args = {"-v", "error", "-select_streams", "a:0", "-show_entries", "stream=codec_name",
                   "-of", "default=noprint_wrappers=1:nokey=1", source_arg};
    auto probed = run_conversion_process(std::move(*probe), cancel);
    if (!probed) return std::unexpected(std::move(probed).error().text);
    if (probed->exit_code != 0) return std::unexpected(utf8_lossy(probed->err));
    const std::string codec(trim_unicode(utf8_lossy(probed->out)));
    if (codec.empty()) return std::unexpected(std::string(kNoAudioTrack));
    const bool copy_audio = codec == "aac" || codec == "alac";

    const fs::path folder = source.parent_path();
    if (folder.empty()) return std::unexpected(std::string(kNoSourceFolder));
    auto temp_path = create_temp_output(folder);
    if (!temp_path) return std::unexpected(temp_path.error());
    TempOutput temp(std::move(*temp_path), threads);

    auto has_cover = probe_album_cover(source, cancel);
    if (!has_cover) return std::unexpected(has_cover.error());
    CoverFolder cover_folder;
    std::optional<fs::path> cover;
    if (*has_cover) {
        auto picture = video ? render_video_frame(source, kCoverEdge, cancel) : extract_album_cover(source, kCoverEdge, cancel);
        if (!picture) return std::unexpected(picture.error());
        cover_folder.folder = picture->folder;
        cover = picture->file;
    }

    auto ffmpeg = ffmpeg_tool_command("ffmpeg");
    if (!ffmpeg) return std::unexpected(ffmpeg.error());
    auto& args = ffmpeg->args;
    args = {"-v", "error", "-nostdin", "-y", "-i", source_arg};
    if (cover) args.insert(args.end(), {"-i", tool_path_argument(*cover)});
    args.insert(args.end(), {"-map", "0:a:0", "-map_metadata", "0", "-c:a", copy_audio ? "copy" : "aac"});
    if (cover) args.insert(args.end(), {"-map", "1:v:0", "-c:v", "copy", "-disposition:v:0", "attached_pic"});
    if (!copy_audio) args.insert(args.end(), {"-b:a", "256k"});
    args.insert(args.end(), {"-movflags", "+faststart", tool_path_argument(temp.path())});
    auto run = run_conversion_process(std::move(*ffmpeg), cancel);
    if (auto stop = run ? check_conversion_cancelled(cancel) : std::optional(std::move(run).error().text)) {
        temp.remove_later();
        return std::unexpected(std::move(*stop));
    }
    if (run->exit_code != 0) return std::unexpected(fmt::format("M4A-Konvertierung fehlgeschlagen: {}", ffmpeg_error_text(run->err)));

    std::error_code ec;
    const auto size = fs::file_size(temp.path(), ec);
    if (ec) return std::unexpected(io_error_text_media(ec));
    if (size == 0) return std::unexpected(std::string(kEmptyOutput));

    const std::string stem = utf8_lossy(source.filename().empty() ? std::string() : source.stem().native());
    auto reserved = reserve_output_name(folder, stem);
    if (!reserved) return std::unexpected(reserved.error());
    if (auto stop = check_conversion_cancelled(cancel)) {
        remove_file_in_background(threads, *reserved);
        return std::unexpected(*stop);
    }
    fs::rename(temp.path(), *reserved, ec);
    if (ec) {
        remove_file_in_background(threads, *reserved);
        return std::unexpected(io_error_text_media(ec));
    }
    temp.release();
    copy_modification_time(source, *reserved);
    return *reserved;
}

std::expected<DerivedAsset, std::string> run_m4a_conversion_job(JobContext& context, const CatalogPaths& paths,
                                                                std::int64_t asset_id, ConversionRegistration registration) {
    std::string source;
    {
        // Not held through the conversion, which may take an hour.
        auto db = open_catalog_connection(paths.catalog_file);
        if (!db) return std::unexpected(db.error());
        auto path = query_asset_path_row(*db, asset_id);
        if (!path) return std::unexpected(sql_error_text_media(path.error()));
        source = std::move(*path);
    }
    auto output = convert_file_to_m4a(source, registration.flag(), context.threads());
    if (!output) return std::unexpected(output.error());
    const std::string out_text = output->string();

    auto db = open_catalog_connection(paths.catalog_file);
    if (!db) return std::unexpected(db.error());
    auto root = ensure_root_for_file(*db, out_text);
    if (!root) return std::unexpected(root.error());
    ImportOutcome imported = import_file(*db, paths, *root, out_text);
    if (imported.kind == ImportOutcome::Kind::failed) return std::unexpected(imported.error);
    auto new_id = query_asset_id_by_path(*db, normalize_path_slashes(utf8_lossy(out_text)));
    if (!new_id) return std::unexpected(sql_error_text_media(new_id.error()));

    if (imported.kind == ImportOutcome::Kind::imported) {
        const ThumbnailJob& job = imported.job;
        auto size = render_preview_jpeg_detailed(job.source_path, job.thumb_path, kThumbnailEdge, kThumbnailQuality, nullptr);
        if (size) {
            auto stored = db->execute(
                "UPDATE assets SET width=?1,height=?2,thumb_path=?3,thumbnail_version=?4 WHERE id=?5",
                sql_params(static_cast<std::int64_t>(size->first), static_cast<std::int64_t>(size->second), job.thumb_path,
                           static_cast<std::int64_t>(thumbnail_version_for_path(*output)), *new_id));
            if (!stored) return std::unexpected(sql_error_text_media(stored.error()));
        } else if (!is_missing_cover_error(out_text, size.error().kind)) {
            return std::unexpected(fmt::format("M4A gespeichert; Cover-Vorschau fehlgeschlagen: {}", size.error().text));
        }
    }

    // The new file lies beside its source, in a source folder that is in the file scope already.
    if (auto linked = link_derived_to_source(*db, asset_id, *new_id); !linked) return std::unexpected(linked.error());
    return DerivedAsset{out_text, *new_id, 1, 0, 0};
}

}  // namespace lumarko
