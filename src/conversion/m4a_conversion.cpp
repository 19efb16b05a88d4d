// Conversion of an audio or video asset to an M4A file beside it, and its cataloguing.
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/job_context.h"
#include "base/json/nesting.h"
#include "base/text.h"
#include "base/uuid.h"
#include "catalogue/asset_records.h"
#include "catalogue/catalogue.h"
#include "conversion/conversion.h"
#include "file_ops/file_ops.h"
#include "import/import.h"
#include "thumbnails/thumbnails.h"

namespace fs = std::filesystem;

namespace lumarko {

namespace {

// Takes the first audio track of an audio or video file into an M4A file in the same folder, then
// catalogues that file as derived from its source. The conversion probes the track with ffprobe,
// lets FFmpeg write to a temporary file held by an OutputFile, and gives it a free name only once
// it is complete. The job around it looks up the source path first and afterwards imports the
// result, makes its preview and links the two assets. Errors travel up as German text in
// std::expected, and one cancel flag is passed to the external runs and checked between steps.
constexpr std::string_view kNotAudioOrVideo = "M4A-Konvertierung unterstützt Audio und Video";
constexpr std::string_view kNoAudioTrack = "Die Datei enthält keine Audiospur";
constexpr std::string_view kNoSourceFolder = "Quellordner fehlt";
constexpr std::string_view kEmptyOutput = "M4A-Ausgabe ist leer";
constexpr std::string_view kNoFreeName = "Kein freier M4A-Dateiname gefunden";
constexpr std::string_view kUnreadableProbe = "Die Ausgabe von FFprobe ist kein gültiges JSON";
// Counts from 0, so the last name tried for "song" is "song_9999.m4a".
constexpr int kNameCandidates = 10'000;
constexpr int kTempNameTries = 100;
constexpr std::uint32_t kCoverEdge = 1600;

std::string errno_text(int err) { return io_error_text_media(std::error_code(err, std::generic_category())); }

// FFmpeg's output file until it is placed under its name.
std::expected<void, std::string> create_temp_output(OutputFile& out) {
    if (out.refusal()) return std::unexpected(*out.refusal());
    for (int attempt = 0; attempt < kTempNameTries; ++attempt) {
        // The name must end in ".m4a": no "-f" is passed later, so FFmpeg picks the container from
        // this extension.
        auto made = out.create_temp(".m4a-" + random_name_chars(6) + ".m4a", 0666);
        if (made) return {};
        // Only a name clash is worth another try with new random characters; other errors end the
        // loop at once.
        if (made.error() != EEXIST) return std::unexpected(errno_text(made.error()));
    }
    return std::unexpected(errno_text(EEXIST));
}

// The picture folder of the cover step, removed with everything in it whatever the outcome.
struct CoverFolder {
    // Stays empty until a picture has been made, and the destructor then removes nothing.
    std::optional<fs::path> folder;
    ~CoverFolder() {
        std::error_code ignored;
        if (folder) fs::remove_all(*folder, ignored);
    }
};

// The tags that say what a track is, the only ones the probe asks for: so its answer stays small
// whatever else a file carries in its tags.
constexpr std::string_view kTrackTags = "title,artist,album,album_artist,composer,genre,date,track,disc";

// Missing tags, an empty tag object and an owner that is no object all count as untagged.
bool has_track_tags(const nlohmann::json& owner) {
    if (!owner.is_object()) return false;
    const auto tags = owner.find("tags");
    return tags != owner.end() && tags->is_object() && !tags->empty();
}

struct AudioSource {
    // Empty means that no usable audio stream was reported; the caller turns that into its own
    // error.
    std::string codec;
    // Ogg (Opus, Vorbis) keeps a track's title, artist and album on its audio stream, not on the file.
    bool tags_on_stream = false;
};

// A missing stream is not an error here but an AudioSource with an empty codec; only output that
// is no JSON object fails.
std::expected<AudioSource, std::string> read_audio_probe(std::string_view out) {
    const auto doc = jsonio::parse_json_bounded(out);
    if (!doc.is_object()) return std::unexpected(std::string(kUnreadableProbe));
    AudioSource source;
    const auto streams = doc.find("streams");
    // The probe selects "a:0", so the first entry is the only stream expected.
    if (streams == doc.end() || !streams->is_array() || streams->empty()) return source;
    const auto& stream = streams->front();
    if (stream.is_object() && stream.contains("codec_name") && stream["codec_name"].is_string())
        source.codec = std::string(trim_unicode(stream["codec_name"].get<std::string>()));
    const auto format = doc.find("format");
    // The file's own tags win when both places have some. An Opus file with a title on its stream
    // and none on the file gives true; a file tagged in both places gives false.
    source.tags_on_stream = has_track_tags(stream) && (format == doc.end() || !has_track_tags(*format));
    return source;
}

// For the stem "song", 0 gives "song.m4a" and 2 gives "song_2.m4a".
std::string candidate_name(const std::string& stem, int n) {
    return n == 0 ? stem + ".m4a" : fmt::format("{}_{}.m4a", stem, n);
}

}  // namespace

// Returns the OutputFile rather than a path, so the caller can still decide through keep() that
// the placed file stays.
std::expected<std::unique_ptr<OutputFile>, std::string> convert_file_to_m4a(const fs::path& catalog,
                                                                          std::optional<std::int64_t> source_id,
                                                                          const fs::path& source,
                                                                          const CancelFlag& cancel,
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
    probe->args = {"-v", "error", "-select_streams", "a:0", "-show_entries",
                   fmt::format("stream=codec_name:stream_tags={0}:format_tags={0}", kTrackTags), "-of", "json", source_arg};
    auto probed = run_conversion_process(std::move(*probe), cancel);
    if (!probed) return std::unexpected(std::move(probed).error().text);
    if (probed->exit_code != 0) return std::unexpected(utf8_lossy(probed->err));
    auto audio_source = read_audio_probe(utf8_lossy(probed->out));
    if (!audio_source) return std::unexpected(audio_source.error());
    const std::string& codec = audio_source->codec;
    if (codec.empty()) return std::unexpected(std::string(kNoAudioTrack));
    // An M4A file can hold these two codecs as they are, so the sound is copied without loss;
    // others, such as mp3, are encoded to AAC.
    const bool copy_audio = codec == "aac" || codec == "alac";

    const fs::path folder = source.parent_path();
    // A bare name such as "a.mp3" has an empty parent path.
    if (folder.empty()) return std::unexpected(std::string(kNoSourceFolder));
    auto out = std::make_unique<OutputFile>(catalog, source_id, folder, kM4aTempForm);
    if (auto made = create_temp_output(*out); !made) return std::unexpected(made.error());
    const fs::path temp = out->temp();

    auto has_cover = probe_album_cover(source, cancel);
    if (!has_cover) return std::unexpected(has_cover.error());
    // Declared outside the block below because FFmpeg reads the picture from this folder later; it
    // must outlive that run.
    CoverFolder cover_folder;
    std::optional<fs::path> cover;
    if (*has_cover) {
        // A video gives a rendered frame, an audio file its embedded picture.
        auto picture = video ? render_video_frame(source, kCoverEdge, cancel) : extract_album_cover(source, kCoverEdge, cancel);
        if (!picture) return std::unexpected(picture.error());
        cover_folder.folder = picture->folder;
        cover = picture->file;
    }

    auto ffmpeg = ffmpeg_tool_command("ffmpeg");
    if (!ffmpeg) return std::unexpected(ffmpeg.error());
    auto& args = ffmpeg->args;
    // "-y" is needed because the temporary file already exists, created empty above; without it
    // FFmpeg would refuse to write over it.
    args = {"-v", "error", "-nostdin", "-y", "-i", source_arg};
    // As the second input the picture gets index 1, which "1:v:0" below relies on.
    if (cover) args.insert(args.end(), {"-i", tool_path_argument(*cover)});
    // "0:s:a:0" takes the tags from the first audio stream of the source, "0" from the file as a
    // whole.
    args.insert(args.end(), {"-map", "0:a:0", "-map_metadata", audio_source->tags_on_stream ? "0:s:a:0" : "0", "-c:a",
                             copy_audio ? "copy" : "aac"});
    // The disposition marks the picture as cover art instead of an ordinary video track.
    if (cover) args.insert(args.end(), {"-map", "1:v:0", "-c:v", "copy", "-disposition:v:0", "attached_pic"});
    if (!copy_audio) args.insert(args.end(), {"-b:a", "256k"});
    // "+faststart" moves the index to the front of the file. The output path comes last, since
    // FFmpeg applies options to the file named after them.
    args.insert(args.end(), {"-movflags", "+faststart", tool_path_argument(temp)});
    auto run = run_conversion_process(std::move(*ffmpeg), cancel);
    // Covers both a run that failed or was stopped and a cancel that arrived just as FFmpeg ended
    // well.
    if (auto stop = run ? check_conversion_cancelled(cancel) : std::optional(std::move(run).error().text)) {
        // Gone before the answer; a stopped FFmpeg may still write it anew while it ends.
        remove_stopped_output_in_background(threads, temp, out->hand_over_temp());
        return std::unexpected(std::move(*stop));
    }
    // FFmpeg has ended by itself here, so the temporary file can go with `out` and needs no
    // background removal.
    if (run->exit_code != 0) return std::unexpected(fmt::format("M4A-Konvertierung fehlgeschlagen: {}", ffmpeg_error_text(run->err)));

    std::error_code ec;
    const auto size = fs::file_size(temp, ec);
    if (ec) return std::unexpected(io_error_text_media(ec));
    // The file existed before FFmpeg started, so its presence alone proves nothing.
    if (size == 0) return std::unexpected(std::string(kEmptyOutput));

    const std::string stem = utf8_lossy(source.filename().empty() ? std::string() : source.stem().native());
    // Last chance to cancel: from here on the file is placed.
    if (auto stop = check_conversion_cancelled(cancel)) return std::unexpected(*stop);
    // Done before placing, so the file already carries the source's time when it appears under its
    // final name.
    copy_modification_time(source, temp);
    for (int n = 0; n < kNameCandidates; ++n) {
        auto placed = out->place(folder / candidate_name(stem, n));
        if (!placed) return std::unexpected(placed.error());
        // False means the name was taken, so the next number is tried: with "song.m4a" and
        // "song_1.m4a" present, the third round places "song_2.m4a".
        if (*placed) return out;
    }
    return std::unexpected(std::string(kNoFreeName));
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
    auto converted = convert_file_to_m4a(paths.catalog_file, asset_id, source, registration.flag(), context.threads());
    if (!converted) return std::unexpected(converted.error());
    // Catalogued or not, the finished file stays (a refresh takes it in), as before the journal.
    struct Keep {
        OutputFile& out;
        // Declared after `converted` and so destroyed before it: keep() runs on every return below
        // while the OutputFile still exists.
        ~Keep() { out.keep(); }
    } keep{**converted};
    const fs::path* output = &(*converted)->path();
    const std::string out_text = output->string();

    auto db = open_catalog_connection(paths.catalog_file);
    if (!db) return std::unexpected(db.error());
    auto root = ensure_root_for_file(*db, out_text);
    if (!root) return std::unexpected(root.error());
    ImportOutcome imported = import_file(*db, paths, *root, out_text);
    // Other outcomes than a failure go on, as the asset is then looked up by its path.
    if (imported.kind == ImportOutcome::Kind::failed) return std::unexpected(imported.error);
    auto new_id = query_asset_id_by_path(*db, PathKey(utf8_lossy(out_text)));
    if (!new_id) return std::unexpected(sql_error_text_media(new_id.error()));

    // Only a newly imported file gets its preview here.
    if (imported.kind == ImportOutcome::Kind::imported) {
        const ThumbnailJob& job = imported.job;
        auto size = render_preview_jpeg_detailed(job.source_path, job.thumb_path, kThumbnailEdge, kThumbnailQuality, nullptr);
        // A missing cover is no failure and just leaves the asset without a thumbnail. Other
        // rendering errors end the job before the link is made, with the file already catalogued.
        if (size) {
            auto stored = install_thumbnail(*db, *new_id, size->first, size->second, job.thumb_path, *output);
            if (!stored) return std::unexpected(sql_error_text_media(stored.error()));
        } else if (!is_missing_cover_error(out_text, size.error().kind)) {
            return std::unexpected(fmt::format("M4A gespeichert; Cover-Vorschau fehlgeschlagen: {}", size.error().text));
        }
    }

    // The new file lies beside its source, in a source folder that is in the file scope already.
    if (auto linked = link_derived_to_source(*db, asset_id, *new_id); !linked) return std::unexpected(linked.error());
    // The last two values are the dimensions, which are zero for sound.
    return DerivedAsset{out_text, *new_id, 1, 0, 0};
}

}  // namespace lumarko
