// The video region export: the run over the planned regions, the local cut of one region with
// FFmpeg, and the cataloguing of each new file after its source.
#include "video_export/catalogue_reads.h"
#include "video_export/video_export.h"

#include <cerrno>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "audio_edit/audio_edit.h"
#include "base/job_context.h"
#include "base/json/nesting.h"
#include "base/progress.h"
#include "base/text.h"
#include "base/uuid.h"
#include "catalogue/catalogue.h"
#include "conversion/conversion.h"
#include "editor_data/editor_data.h"
#include "file_ops/file_ops.h"
#include "import/import.h"
#include "remote_video_export/remote_video_export.h"
#include "thumbnails/thumbnails.h"
#include "video_edit/video_edit.h"

namespace lumarko {

namespace {

namespace fs = std::filesystem;
using steady = std::chrono::steady_clock;

// Turns the marked regions of one catalogued video into new files beside it, one region at a time.
// The run resolves the asset to its path, plans the cuts and reserves an export number; each
// region is then cut by a matching file server or by a local FFmpeg, and the result is catalogued
// before the next begins. A local cut travels as an OutputFile that owns the temporary file, and
// the run keeps it once cataloguing has been tried. The first failing region ends the loop, but
// the outputs before it stay in the result.
constexpr std::string_view kNotVideo = "Bitte ein Video wählen";
constexpr std::string_view kNoFormat = "Ausgabeformat fehlt";
constexpr std::string_view kNoFolder = "Zielordner fehlt";
constexpr std::string_view kEmptyOutput = "Videoausgabe ist leer";
constexpr std::string_view kSixHours = "Videoexport hat sechs Stunden überschritten";
constexpr std::string_view kNoServerDimensions = "Serverausgabe enthält keine gültigen Videoabmessungen";
constexpr std::string_view kTimingVersion = "9.4.10";
constexpr std::size_t kStderrTail = 32'768;
constexpr int kTempNameTries = 100;
constexpr auto kExportPoll = std::chrono::milliseconds(100);

// The steady clock never runs backwards, so the difference cannot be negative and the cast to
// unsigned cannot wrap.
std::uint64_t ms_since(steady::time_point from) {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - from).count());
}

std::string errno_text(int err) { return io_error_text_media(std::error_code(err, std::generic_category())); }

// FFmpeg's output file until it is placed under its name.
std::expected<void, std::string> create_temp_export(OutputFile& out, std::string_view extension) {
    // A refusal already recorded by the output object is reported before any name is tried.
    if (out.refusal()) return std::unexpected(*out.refusal());
    for (int attempt = 0; attempt < kTempNameTries; ++attempt) {
        // The extension stays at the end of the temporary name because FFmpeg picks the container
        // from it.
        auto made = out.create_temp(fmt::format(".video-schnitt-{}.{}", random_name_chars(6), extension), 0666);
        if (made) return {};
        // Only a taken name is worth another random one; a different error would most likely
        // repeat, so it ends the loop at once. After 100 taken names the caller gets the text for
        // EEXIST.
        if (made.error() != EEXIST) return std::unexpected(errno_text(made.error()));
    }
    return std::unexpected(errno_text(EEXIST));
}

// The output's extension as text: valid UTF-8 and not empty.
std::optional<std::string> output_extension(const fs::path& output) {
    const std::string ext = output.extension().native();
    // The extension still carries its dot here, so a size below 2 means none at all or a bare dot:
    // "clip" and "clip." are refused, while "clip.mp4" gives ".mp4" and returns "mp4".
    if (ext.size() < 2 || !is_valid_utf8(ext)) return std::nullopt;
    return ext.substr(1);
}

// The page reads thumbnails while they are written: a whole file appears under the name or none.
std::expected<void, std::string> write_thumbnail_bytes(const fs::path& target, std::string_view bytes) {
    // The temporary file lies in the target's own folder, so the rename stays within one directory
    // and replaces the target in a single step.
    const fs::path temp = target.parent_path() / ("." + target.filename().string() + "-" + random_name_chars(6));
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closing flushes the buffer, so a late write error, such as a full disk, shows in the
        // stream state tested next. Testing before the close could let a short file be renamed
        // into place.
        out.close();
        if (!out) {
            // A failed stream need not leave a code in errno, so EIO stands in when it is 0.
            const int err = errno ? errno : EIO;
            ::unlink(temp.c_str());
            return std::unexpected(errno_text(err));
        }
    }
    std::error_code ec;
    fs::rename(temp, target, ec);
    if (ec) {
        ::unlink(temp.c_str());
        return std::unexpected(io_error_text_media(ec));
    }
    return {};
}

nlohmann::json region_timing(std::uint64_t number, std::uint64_t response_bytes, bool server, bool success,
                             std::uint64_t total_ms, std::uint64_t writing_ms) {
    return {{"region", number},        {"response_bytes", response_bytes}, {"server", server},
            {"success", success},      {"total_ms", total_ms},             {"writing_ms", writing_ms}};
}

}  // namespace

fs::path video_region_output_path(const fs::path& source, std::uint64_t export_number, std::uint64_t region_number,
                                  bool reencode) {
    // For "Clip.MOV", export 3 and region 2, a stream copy gives "Clip.03_B02.mov" and a re-encode
    // "Clip.03_B02.mp4". The numbers are padded to two digits and simply grow wider from 100 on.
    const std::string extension = reencode ? std::string("mp4") : lowercase_extension(source);
    return source.parent_path() /
           fmt::format("{}.{:02}_B{:02}.{}", utf8_lossy(source.stem().native()), export_number, region_number, extension);
}

// Reads until the pipe ends or fails, even when far more arrives than is kept, because a child
// facing a full pipe would block. Trimming after each read bounds the memory: 32,768 kept bytes
// plus 4,096 new ones make 36,864, and the oldest 4,096 are dropped.
std::string read_stderr_tail(platform::Fd pipe) {
    std::string kept;
    char buf[8192];
    for (;;) {
        auto got = platform::read_some(pipe.get(), buf, 4096);
        if (!got || *got == 0) break;
        kept.append(buf, *got);
        if (kept.size() > kStderrTail) kept.erase(0, kept.size() - kStderrTail);
    }
    return kept;
}

// Sets the output modes itself, whatever the caller put in the command: standard output is
// discarded and the error output goes through read_stderr_tail(), which supplies the text for a
// failed exit.
std::expected<void, std::string> run_export_ffmpeg(platform::ProcessCommand command, std::chrono::nanoseconds limit) {
    command.stdout_mode = platform::Stdio::null;
    command.stderr_mode = platform::Stdio::pipe;
    platform::RunControl control;
    control.budget = limit;
    // The pidfd wait ends as soon as the child does; the interval only paces the limit check.
    control.poll = kExportPoll;
    control.stderr_reader = read_stderr_tail;
    auto run = run_tool(std::move(command), control);
    // The order of these tests matters: the exit code is looked at last, once the run is known to
    // have started and ended by a normal exit.
    if (!run.started || run.end == platform::RunEnd::failed) return std::unexpected(run.error);
    if (run.end == platform::RunEnd::timed_out) return std::unexpected(std::string(kSixHours));
    if (run.end != platform::RunEnd::exited) return std::unexpected(std::string("Videoexport wurde beendet"));
    if (run.exit_code != 0) return std::unexpected(fmt::format("Videoexport fehlgeschlagen: {}", ffmpeg_error_text(run.err)));
    return {};
}

std::expected<std::unique_ptr<OutputFile>, std::string> export_region_locally(
    const fs::path& catalog, std::int64_t source_id, const fs::path& source, const fs::path& output,
    const AudioRegion& region, bool reencode, const std::string& quality,
    const std::optional<std::string>& encoding_command, double start_time) {
    const auto extension = output_extension(output);
    if (!extension) return std::unexpected(std::string(kNoFormat));
    const fs::path folder = output.parent_path();
    if (folder.empty()) return std::unexpected(std::string(kNoFolder));
    // lstat() does not follow links, so even a dangling symbolic link counts as an existing
    // output. Any error other than ENOENT leaves it open whether the name is free, and so ends the
    // export too.
    struct stat st {};
    if (::lstat(output.c_str(), &st) == 0) return std::unexpected(fmt::format("Ausgabedatei existiert bereits: {}", output.string()));
    if (errno != ENOENT) return std::unexpected(errno_text(errno));

    // From here on the output object stands for the temporary file. Each error return below drops
    // it, and success hands it to the caller, who must call keep() to retain the file.
    auto out = std::make_unique<OutputFile>(catalog, source_id, folder, kVideoCutTempForm);
    if (auto made = create_temp_export(*out, *extension); !made) return std::unexpected(made.error());
    const fs::path& temp = out->temp();

    auto ffmpeg = ffmpeg_tool_command("ffmpeg");
    if (!ffmpeg) return std::unexpected(ffmpeg.error());
    auto& args = ffmpeg->args;
    if (reencode) {
        // -y is needed because the temporary file already exists and -nostdin rules out a
        // question. -t takes a length, not an end time: a region from 12.5 s to 20 s seeks to 12.5
        // and writes 7.5 s.
        args = {"-v", "error", "-nostdin", "-y", "-ss", seconds_argument(region.start, 9), "-i", tool_path_argument(source),
                "-t", seconds_argument(region.end - region.start, 9)};
        auto options = video_encoding_args(quality, encoding_command);
        if (!options) return std::unexpected(options.error());
        args.insert(args.end(), options->begin(), options->end());
    } else {
        args = stream_copy_cut_args(tool_path_argument(source), region, start_time);
    }
    // FFmpeg applies options to the next file named after them, so the output path has to come
    // after all the encoding or copy arguments.
    args.push_back(tool_path_argument(temp));
    if (auto run = run_export_ffmpeg(std::move(*ffmpeg)); !run) return std::unexpected(run.error());

    std::error_code ec;
    // A zero exit code does not prove that anything was written, so the size is checked while the
    // file still has its temporary name and an empty one never reaches the output path.
    const auto size = fs::file_size(temp, ec);
    if (ec) return std::unexpected(io_error_text_media(ec));
    if (size == 0) return std::unexpected(std::string(kEmptyOutput));
    // Set before placing, so the file already carries the source's modification time when it
    // appears under its final name.
    copy_modification_time(source, temp);
    // The name was free at the start, but another process may have taken it during a long encode.
    // An error here means that placing failed; a false value means that the name is now occupied.
    auto placed = out->place(output);
    if (!placed) return std::unexpected(fmt::format("Videoausgabe konnte nicht gespeichert werden: {}", placed.error()));
    if (!*placed)
        return std::unexpected(fmt::format("Ausgabe konnte nicht reserviert werden: {}", errno_text(EEXIST)));
    return out;
}

// The steps build on each other: the root must exist for the import, the import supplies the
// thumbnail job, and the new id is needed for the thumbnail, the link and the final read. A
// failure returns at once without undoing the earlier steps here.
std::expected<DerivedAsset, std::string> catalogue_exported_video(SqlConnection& db, const CatalogPaths& paths,
                                                                  std::int64_t source_id, const fs::path& output,
                                                                  const RemoteExportOutput* server) {
    std::optional<nlohmann::json> probe;
    if (server) probe = jsonio::parse_json_bounded(server->probe_json);
    auto root = ensure_root_for_file(db, output.string());
    if (!root) return std::unexpected(root.error());
    ImportOutcome imported = import_file(db, paths, *root, output.string(), probe ? &*probe : nullptr);
    if (imported.kind == ImportOutcome::Kind::failed) return std::unexpected(imported.error);
    auto new_id = add_export_to_catalogue(db, output);
    if (!new_id) return std::unexpected(new_id.error());

    // Only a fresh import brings a thumbnail job to carry out. Any other outcome that is not a
    // failure skips to the link, so the file is still tied to its source.
    if (imported.kind == ImportOutcome::Kind::imported) {
        const ThumbnailJob& job = imported.job;
        std::pair<std::uint32_t, std::uint32_t> size;
        if (server) {
            // The server's preview is used as it came, without rendering here. Its width and
            // height are taken from the probe, since the bytes are not decoded.
            if (auto written = write_thumbnail_bytes(job.thumb_path, server->preview_jpeg); !written)
                return std::unexpected(written.error());
            auto dims = probe_json_dimensions(*probe);
            if (!dims) return std::unexpected(std::string(kNoServerDimensions));
            size = *dims;
        } else {
            auto rendered = render_preview_jpeg(job.source_path, job.thumb_path, kThumbnailEdge, kThumbnailQuality, nullptr);
            if (!rendered) return std::unexpected(rendered.error());
            size = *rendered;
        }
        // Both branches have put the image at the job's thumbnail path by now, so the catalogue is
        // told of a file that already exists.
        auto stored = install_thumbnail(db, *new_id, size.first, size.second, job.thumb_path, output);
        if (!stored) return std::unexpected(sql_error_text_media(stored.error()));
    }
    // Also copies the source's descriptive metadata.
    if (auto linked = link_derived_to_source(db, source_id, *new_id); !linked) return std::unexpected(linked.error());
    // Read back from the catalogue rather than taken from the thumbnail step, which may have been
    // skipped; a missing width or height is reported as 0.
    auto dims = query_asset_dimensions_or_zero(db, *new_id);
    if (!dims) return std::unexpected(sql_error_text_media(dims.error()));
    return DerivedAsset{utf8_lossy(output.string()), *new_id, 1, dims->first, dims->second};
}

// Once the loop has begun, a failure no longer comes back as an unexpected value but in the
// result's error field, so callers must check both.
std::expected<RegionExportResult, std::string> run_video_region_export(JobContext& context, const CatalogPaths& paths,
                                                                       const fs::path& server_settings,
                                                                       const VideoRegionExportRequest& request) {
    const auto run_start = steady::now();
    auto db = open_catalog_connection(paths.catalog_file);
    if (!db) return std::unexpected(db.error());
    auto stored_path = query_asset_path_row(*db, request.asset_id);
    if (!stored_path) return std::unexpected(sql_error_text_media(stored_path.error()));
    const fs::path source = *stored_path;
    if (!is_video_path(source.native())) return std::unexpected(std::string(kNotVideo));

    std::optional<ServerMatch> server;
    // Only stream copies may go to a file server; a re-encode leaves this empty and is cut
    // locally, as is a copy whose source matches no server.
    if (!request.reencode) {
        auto found = find_video_server_for_path(server_settings, source);
        if (!found) return std::unexpected(found.error());
        server = std::move(*found);
    }

    const fs::path editor_root = editor_data_dir(paths.cache_root);
    auto info = load_or_probe_video_info(source, editor_root);
    if (!info) return std::unexpected(info.error());
    if (!request.reencode) {
        // Leaves the cut points where the plan reads them.
        auto points = load_or_build_cutpoints(context.media_caches(), source, *info, editor_root, nullptr);
        if (!points) return std::unexpected(points.error());
    }
    auto plan = build_cut_plan(context.media_caches(), source, request.regions, *info, request.reencode);
    if (!plan) return std::unexpected(plan.error());
    // Reserved after the plan has succeeded, so a request that cannot be planned uses up no
    // number. All regions of the run share it in their file names.
    auto number = reserve_export_number(*db, request.asset_id, source.string());
    if (!number) return std::unexpected(number.error());

    RegionExportResult result;
    nlohmann::json timings = nlohmann::json::array();
    for (const AudioRegion& region : *plan) {
        const fs::path output = video_region_output_path(source, *number, region.number, request.reencode);
        const auto region_start = steady::now();
        std::uint64_t writing_ms = 0, response_bytes = 0;
        std::optional<RemoteExportOutput> remote;
        // A default-constructed expected<void> counts as success, so the branches below assign it
        // only on failure.
        std::expected<void, std::string> cut;
        std::unique_ptr<OutputFile> local;
        if (server) {
            auto written = export_video_on_server(*server, source, output, region.start, region.end,
                                                  info->start_time);
            if (written) remote = std::move(*written);
            else cut = std::unexpected(written.error());
        } else if (auto made = export_region_locally(paths.catalog_file, request.asset_id, source, output, region,
                                                     request.reencode, request.quality, request.encoding_command,
                                                     info->start_time)) {
            local = std::move(*made);
        } else {
            cut = std::unexpected(made.error());
        }
        std::optional<std::string> failure;
        if (!cut) {
            failure = cut.error();
        } else {
            // Taken before cataloguing, while the total is taken after it: a cut of 4,000 ms with
            // 500 ms of cataloguing gives 4,000 and 4,500. If the cut fails, this stays 0.
            writing_ms = ms_since(region_start);
            if (remote) response_bytes = remote->preview_jpeg.size() + remote->probe_json.size();
            // The output lies beside its source, in a source folder that is in the file scope already.
            auto derived = catalogue_exported_video(*db, paths, request.asset_id, output, remote ? &*remote : nullptr);
            if (derived) result.outputs.push_back(std::move(*derived));
            else failure = derived.error();
            // A cut the catalogue did not take stays for a refresh, as the answer says.
            if (local) local->keep();
        }
        // Recorded before the failure check, so the region that stops the run also appears in the
        // timings, with success set to false.
        timings.push_back(region_timing(region.number, response_bytes, server.has_value(), !failure,
                                        ms_since(region_start), writing_ms));
        if (failure) {
            result.error = fmt::format("Bereich {}: {} · Fertige Datei ggf. über Ordneraktualisierung einlesen.",
                                       region.number, *failure);
            break;
        }
        // Sent only after a region is both cut and catalogued: after the third of five, completed
        // is 3 and total is 5.
        emit_event_text(context, "video-region-export-progress",
                        nlohmann::json{{"completed", result.outputs.size()}, {"job_id", request.job_id},
                                       {"total", plan->size()}}
                            .dump());
    }

    // Written for a stopped run as well, with null as the error when all went well. The file is
    // truncated each time, so it holds the latest run alone. Its dump replaces ill-formed UTF-8,
    // which would otherwise throw and lose the result.
    nlohmann::json document = {{"completed", result.outputs.size()},
                               {"error", result.error ? nlohmann::json(*result.error) : nlohmann::json()},
                               {"reencode", request.reencode},
                               {"regions", std::move(timings)},
                               {"version", kTimingVersion}};
    document["total_ms"] = ms_since(run_start);
    // A timing document that cannot be written costs the export nothing.
    std::ofstream(paths.cache_root / "video-export-last.json", std::ios::binary | std::ios::trunc)
        << document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    return result;
}

}  // namespace lumarko
