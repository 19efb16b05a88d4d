// Conversion of a video asset to an MP4 file beside it, with its progress, and its cataloguing.
#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/job_context.h"
#include "base/uuid.h"
#include "catalogue/asset_records.h"
#include "catalogue/catalogue.h"
#include "conversion/conversion.h"
#include "file_ops/file_ops.h"
#include "import/import.h"

namespace fs = std::filesystem;

namespace lumarko {

namespace {

constexpr std::string_view kNotVideo = "MP4-Konvertierung unterstützt nur Videos";
constexpr std::string_view kNoFolder = "Videoordner konnte nicht bestimmt werden";
constexpr std::string_view kNoFileName = "Videodateiname konnte nicht bestimmt werden";
constexpr std::string_view kMp4ConversionNoFreeName = "Kein freier MP4-Dateiname gefunden";
constexpr std::string_view kNoOutputWritten = "FFmpeg hat keine Ausgabedatei geschrieben – bitte die Vorlage prüfen";
constexpr int kMp4ConversionNameCandidates = 10'000;

bool name_taken(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

fs::path mp4_output_candidate(const fs::path& source, int n) {
    const fs::path name = source.filename();
    if (n == 0) return source.parent_path() / (name.native() + ".mp4");
    std::string candidate = name.stem().native() + "-" + std::to_string(n) + name.extension().native() + ".mp4";
    return source.parent_path() / candidate;
}

std::expected<std::unique_ptr<OutputFile>, std::string> convert_file_to_mp4(
    const fs::path& catalog, std::optional<std::int64_t> source_id, const fs::path& source, std::string_view quality,
    const std::optional<std::string>& encoding_command, const CancelFlag& cancel, BackgroundThreads& threads,
    const std::function<void(double, double)>& progress) {
    if (auto stop = check_conversion_cancelled(cancel)) return std::unexpected(*stop);
    if (!is_video_path(source.native())) return std::unexpected(std::string(kNotVideo));
    auto encoding = video_encoding_args(quality, encoding_command);
    if (!encoding) return std::unexpected(encoding.error());
    const fs::path folder = source.parent_path();
    if (folder.empty()) return std::unexpected(std::string(kNoFolder));
    if (source.filename().empty()) return std::unexpected(std::string(kNoFileName));

    int first_free = 0;
    while (first_free < kMp4ConversionNameCandidates && name_taken(mp4_output_candidate(source, first_free))) ++first_free;
    if (first_free == kMp4ConversionNameCandidates) return std::unexpected(std::string(kMp4ConversionNoFreeName));
    // FFmpeg makes the temporary file itself ("-n": never over anything); its name is ours alone.
    auto out = std::make_unique<OutputFile>(catalog, source_id, folder, kMp4TempForm);
    if (out->refusal()) return std::unexpected(*out->refusal());
    out->name_temp(".mp4-" + new_uuid_v4() + ".mp4");
    const fs::path temp = out->temp();

    auto ffmpeg = ffmpeg_tool_command("ffmpeg");
    if (!ffmpeg) return std::unexpected(ffmpeg.error());
    ffmpeg->args = {"-nostdin", "-n", "-v", "error"};
    ConversionPosition on_position;
    if (progress) {
        // Twice a second FFmpeg writes where it is; the share needs the source's length.
        ffmpeg->args.insert(ffmpeg->args.end(), {"-progress", "pipe:1", "-nostats"});
        on_position = [&progress, duration = probed_media_duration(source)](double seconds) { progress(seconds, duration); };
    }
    ffmpeg->args.insert(ffmpeg->args.end(), {"-i", tool_path_argument(source)});
    ffmpeg->args.insert(ffmpeg->args.end(), encoding->begin(), encoding->end());
    ffmpeg->args.push_back(tool_path_argument(temp));

    auto run = run_conversion_process(std::move(*ffmpeg), cancel, std::move(on_position));
    std::optional<std::string> failure;
    if (!run) {
        auto& e = run.error();
        failure = e.kind == ConversionRunFailure::cancelled ? std::move(e.text) : ffmpeg_start_error(e.text);
    }
    else if (auto failed = mp4_conversion_error(run->exit_code == 0, run->err)) failure = std::move(failed);
    else if (auto stop = check_conversion_cancelled(cancel)) failure = std::move(stop);
    if (failure) {
        // Gone before the answer, so a program that ends right after it leaves nothing; a stopped
        // FFmpeg may still make it anew while it ends, so it is looked for again, and the journal
        // names the folder for the next start until then.
        remove_stopped_output_in_background(threads, temp, out->hand_over_temp());
        return std::unexpected(std::move(*failure));
    }

    // A template may still end FFmpeg well without a file (the temporary one goes with `out`).
    {
        std::error_code ec;
        const auto written = fs::file_size(temp, ec);
        if (ec || written == 0) return std::unexpected(std::string(kNoOutputWritten));
    }
    copy_modification_time(source, temp);
    for (int n = first_free; n < kMp4ConversionNameCandidates; ++n) {
        const fs::path candidate = mp4_output_candidate(source, n);
        if (name_taken(candidate)) continue;
        auto placed = out->place(candidate);
        if (!placed) return std::unexpected(fmt::format("MP4 konnte nicht gespeichert werden: {}", placed.error()));
        if (*placed) return out;
    }
    return std::unexpected(std::string(kMp4ConversionNoFreeName));
}

std::expected<DerivedAsset, std::string> run_mp4_conversion_job(JobContext& context, const CatalogPaths& paths,
                                                                std::string quality,
                                                                std::optional<std::string> encoding_command,
                                                                std::int64_t asset_id,
                                                                ConversionRegistration registration) {
    std::string source;
    {
        // Not held through the encoding, which may take hours.
        auto db = open_catalog_connection(paths.catalog_file);
        if (!db) return std::unexpected(db.error());
        auto path = query_asset_path_row(*db, asset_id);
        if (!path) return std::unexpected(sql_error_text_media(path.error()));
        source = std::move(*path);
    }
    auto report = [&](double seconds, double duration) {
        MediaConversionProgress p{registration.request_id(), asset_id, seconds, std::nullopt, std::nullopt};
        if (duration > 0) {
            p.duration = duration;
            p.progress = std::clamp(seconds / duration, 0.0, 1.0);
        }
        context.emit("media-conversion-progress", payload_json(p));
    };
    auto converted = convert_file_to_mp4(paths.catalog_file, asset_id, source, quality, encoding_command,
                                         registration.flag(), context.threads(), report);
    if (!converted) return std::unexpected(converted.error());
    // Catalogued or not, a finished MP4 stays: an hour of encoding is not thrown away for a
    // catalogue write, and a refresh takes it in.
    struct Keep {
        OutputFile& out;
        ~Keep() { out.keep(); }
    } keep{**converted};
    const fs::path* output = &(*converted)->path();

    auto db = open_catalog_connection(paths.catalog_file);
    if (!db) return std::unexpected(db.error());
    auto new_id = register_generated_file(context, *db, paths, *output);
    if (!new_id) return std::unexpected(new_id.error());
    // Also copies the source's descriptive metadata.
    if (auto linked = link_derived_to_source(*db, asset_id, *new_id); !linked) return std::unexpected(linked.error());
    auto size = asset_dimensions(*db, *new_id, *output);
    if (!size) return std::unexpected(size.error());
    return DerivedAsset{utf8_lossy(output->string()), *new_id, 1, size->first, size->second};
}

}  // namespace lumarko
