// Taking an Affinity edit back: phase 1 has Affinity save and export the job's document and
// places the two files beside the source; phase 2 catalogues what the job's `output` names.
#include <mutex>

#include <sys/stat.h>
#include <vips/vips8>

#include "base/image_library.h"
#include "affinity/internal.h"
#include "base/job_context.h"
#include "base/text.h"
#include "base/uuid.h"
#include "catalogue/catalogue.h"
#include "file_ops/file_ops.h"
#include "import/import.h"
#include "platform/process.h"
#include "thumbnails/thumbnails.h"

namespace lumarko {

namespace fs = std::filesystem;
using namespace affinity;

namespace {

// Also the answer for an id that is not among the loaded jobs, since those are the open
// catalogue's.
constexpr std::string_view kNotThisCatalogue = "Affinity-Auftrag gehört nicht zum geöffneten Katalog";
constexpr std::string_view kNoJpeg = "Affinity hat kein JPEG erzeugt";
constexpr std::string_view kJpegUnreadable = "Affinity-JPEG nicht lesbar: ";
constexpr std::string_view kWorkEmpty = "Affinity-Arbeitsdatei ist leer";
// Used before anything is placed beside the source; kChangedPhase2 applies once the job names
// output files there.
constexpr std::string_view kChangedPhase1 =
    "Katalog oder Originalpfad wurde geändert. Arbeitsdateien bleiben auf dem Desktop erhalten.";
constexpr std::string_view kChangedPhase2 =
    "Bitte den ursprünglichen Katalog und Originalpfad wiederherstellen. Die Ausgabedateien bleiben erhalten.";

// Reads errno, so it must run before another call can overwrite it.
std::string errno_text() { return platform::os_error_text(errno); }

enum class ImageFormat { none, jpeg, png, gif, webp, tiff, bmp, heif };

// Judges by leading bytes alone. The size checks before substr matter, because a start beyond the
// end of a short input would throw.
ImageFormat format_of_bytes(std::string_view b) {
    auto starts = [&](std::string_view sig) { return b.starts_with(sig); };
    if (starts("\xFF\xD8\xFF")) return ImageFormat::jpeg;
    if (starts("\x89PNG\r\n\x1A\n")) return ImageFormat::png;
    if (starts("GIF87a") || starts("GIF89a")) return ImageFormat::gif;
    if (b.size() >= 12 && starts("RIFF") && b.substr(8, 4) == "WEBP") return ImageFormat::webp;
    // The explicit length 4 keeps the zero byte in each signature; as plain C strings they would
    // end there and "MM" alone would match.
    if (starts(std::string_view("II*\0", 4)) || starts(std::string_view("MM\0*", 4))) return ImageFormat::tiff;
    if (starts("BM")) return ImageFormat::bmp;
    if (b.size() >= 12 && b.substr(4, 4) == "ftyp") return ImageFormat::heif;
    return ImageFormat::none;
}

// The export must be a JPEG that decodes whole.
std::expected<void, std::string> check_export(const fs::path& file) {
    // Sixteen bytes cover the longest test above, which looks at the first twelve.
    std::string head(16, '\0');
    {
        FILE* f = std::fopen(file.c_str(), "rb");
        if (!f) return std::unexpected(errno_text());
        // Shrinks to what was read, so a short file is not judged by padding zeros; an empty file
        // leaves an empty head.
        head.resize(std::fread(head.data(), 1, head.size(), f));
        std::fclose(f);
    }
    ImageFormat format = format_of_bytes(head);
    if (format == ImageFormat::none) {
        // Only unrecognised bytes fall back to the extension, and the decoder then decides. PNG
        // bytes in a .jpg file are refused as no JPEG, while an empty .jpg gets as far as the
        // decode and fails there.
        const std::string ext = ascii_lower(file.extension().string());
        if (ext == ".jpg" || ext == ".jpeg") format = ImageFormat::jpeg;
    }
    if (format != ImageFormat::jpeg) return std::unexpected(std::string(kNoJpeg));
    ensure_image_library();
    vips_error_clear();  // the library's error buffer is shared; keep only this decode's lines
    try {
        // Without fail_on a cut-off JPEG could still load, with the missing part filled in, and
        // pass as a good export.
        auto image = vips::VImage::jpegload(file.c_str(), vips::VImage::option()
                                                              ->set("fail_on", VIPS_FAIL_ON_TRUNCATED)
                                                              ->set("access", VIPS_ACCESS_RANDOM));
        (void)image.copy_memory();  // decodes every pixel
        // A tile that fails on a worker thread can be swallowed; its line stays in the buffer.
        if (*vips_error_buffer()) throw vips::VError(vips_error_buffer());
    } catch (const vips::VError& e) {
        // The text is taken and the shared buffer emptied, so these lines do not turn up in a
        // later image error. Trailing newlines go and inner ones become separators: "a\nb\n" ends
        // as "a; b".
        std::string text = e.what();
        vips_error_clear();
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        for (auto nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', nl)) text.replace(nl, 1, "; ");
        return std::unexpected(std::string(kJpegUnreadable) + text);
    }
    return {};
}

// The job still belongs to the open catalogue and its asset still lies at its source path.
std::expected<bool, std::string> job_matches_catalogue(SqlConnection& db, const AffinityJob& job) {
    // An error means the question could not be answered; false means a real mismatch, for which
    // each phase has its own text. The catalogue is compared first because an asset id means
    // something only within its own catalogue: asset 7 elsewhere may be another picture.
    auto cache_id = catalog_cache_id(db);
    if (!cache_id) return std::unexpected(cache_id.error());
    if (*cache_id != job.catalog) return false;
    auto path = query_asset_path_row(db, job.asset_id);
    if (!path) return std::unexpected(sql_error_text(path.error()));
    return same_document_path(*path, job.source.string());
}

// Uses lstat, so a symbolic link in place of an output file is refused.
bool regular_file_no_link(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Accepts one to ten digits without a leading zero: "12" passes, while "", "0" and "012" fail. Ten
// digits are enough for the largest 32-bit snapshot number.
bool digits_only(std::string_view s) {
    return !s.empty() && s.size() <= 10 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
           s.front() != '0';
}

// A job file comes from outside: what it names must be the two files a finish places.
bool outputs_are_ours(const AffinityJob& job, const fs::path& af, const fs::path& jpeg) {
    // For a source IMG.CR2 the Affinity file may be IMG.af or IMG_3.af, and with IMG_3.af the JPEG
    // must look like IMG_3_12.af.jpg. Both must lie directly in the source's folder. This pattern
    // has to stay in step with the names plan_affinity_finish_outputs makes.
    const fs::path folder = job.source.parent_path();
    if (af.parent_path() != folder || jpeg.parent_path() != folder) return false;
    if (!regular_file_no_link(af) || !regular_file_no_link(jpeg)) return false;
    const std::string stem = job.source.stem().string();
    const std::string af_name = af.filename().string();
    if (af_name != stem + ".af") {
        const std::string prefix = stem + "_";
        if (!af_name.starts_with(prefix) || !af_name.ends_with(".af")) return false;
        // The 3 is the length of ".af". The subtraction cannot go below zero, because the prefix
        // ends in an underscore and so cannot overlap the ending. Four digits match the planner's
        // highest suffix, 9999.
        std::string_view i = std::string_view(af_name).substr(prefix.size(), af_name.size() - prefix.size() - 3);
        if (!digits_only(i) || i.size() > 4) return false;
    }
    // Built on the Affinity file's stem, not the source's, so a JPEG belonging to another Affinity
    // file of the same source does not match.
    const std::string jpeg_prefix = af.stem().string() + "_";
    const std::string jpeg_name = jpeg.filename().string();
    if (!jpeg_name.starts_with(jpeg_prefix) || !jpeg_name.ends_with(".af.jpg")) return false;
    return digits_only(std::string_view(jpeg_name).substr(jpeg_prefix.size(), jpeg_name.size() - jpeg_prefix.size() - 7));
}

// Registers the file, then copies the source's metadata to it and links it to the source. An error
// in a later step returns while the stored job still has its output, so the next finish runs all
// three steps again for the same file.
std::expected<std::int64_t, std::string> catalogue_output(JobContext& context, SqlConnection& db,
                                                          const CatalogPaths& paths, std::int64_t source_id,
                                                          const fs::path& file) {
    auto id = register_generated_file(context, db, paths, file);
    if (!id) return std::unexpected(id.error());
    if (auto copied = copy_source_metadata(db, source_id, *id); !copied) return std::unexpected(copied.error());
    if (auto linked = link_derived_to_source(db, source_id, *id); !linked) return std::unexpected(linked.error());
    return *id;
}

// Phase 2 works only from what the job records and needs no Affinity session, so it serves both a
// fresh finish and one that resumes. It changes its own copy of the job and stores that at the
// end.
std::expected<AffinityAssetLink, std::string> take_outputs_into_catalogue(JobContext& context, const AffinityContext& ctx,
                                                                          const CatalogPaths& paths, AffinityJob job) {
    auto db = open_catalog_connection(ctx.catalog_file);
    if (!db) return std::unexpected(db.error());
    auto matches = job_matches_catalogue(*db, job);
    if (!matches) return std::unexpected(matches.error());
    // Requires job.output to be set: affinity_finish calls this either after testing it or after
    // filling it.
    const auto [af, jpeg] = *job.output;
    if (!*matches || !outputs_are_ours(job, af, jpeg)) return std::unexpected(std::string(kChangedPhase2));

    auto jpeg_id = catalogue_output(context, *db, paths, job.asset_id, jpeg);
    if (!jpeg_id) return std::unexpected(jpeg_id.error());
    auto af_id = catalogue_output(context, *db, paths, job.asset_id, af);
    if (!af_id) return std::unexpected(af_id.error());

    // The Affinity file keeps its path from one take-over to the next while its content changes,
    // so its thumbnail is made anew. The path of the old one is read first and handed to the
    // regeneration.
    auto old_thumb = read_affinity_thumb_path(*db, *af_id);
    if (!old_thumb) return std::unexpected(old_thumb.error());
    std::optional<fs::path> old_path;
    if (*old_thumb) old_path = fs::path(**old_thumb);
    // The visual hashes are computed from the new thumbnail; failing to store them is ignored and
    // does not stop the take-over.
    auto thumb = regenerate_asset_thumbnail(*db, paths, *af_id, af, old_path);
    if (!thumb) return std::unexpected(thumb.error());
    (void)save_asset_analysis(*db, *af_id, compute_visual_hashes(thumb->thumb_path));

    auto hash = file_sha256_hex(job.work);
    if (!hash) return std::unexpected(hash.error());
    job.last_output = jpeg;
    job.af_destination = af;
    // The stored job loses its output only with the save below. If hashing or saving fails, the
    // job file still names both files and the next finish starts again at phase 2.
    job.output.reset();
    job.saved_work_hash = *hash;
    job.retained_closed = false;
    if (auto saved = save_affinity_job(ctx, job); !saved) return std::unexpected(saved.error());
    return AffinityAssetLink{*jpeg_id, jpeg, af, *af_id};
}

}  // namespace

// A job without output goes through phase 1, which stores the placed files in the job, and then
// phase 2; a job with output goes straight to phase 2.
std::expected<AffinityAssetLink, std::string> affinity_finish(JobContext& context, const AffinityContext& ctx,
                                                              const CatalogPaths& paths, const std::string& id,
                                                              AffinityQuality quality) {
    // Held until the return, so no other Affinity operation that takes this lock can run between
    // the two phases.
    auto lock = affinity_operation_lock();
    auto jobs = load_affinity_jobs(ctx);
    if (!jobs) return std::unexpected(std::move(jobs).error());
    auto it = std::find_if(jobs->begin(), jobs->end(), [&](const AffinityJob& j) { return j.id == id; });
    if (it == jobs->end()) return std::unexpected(std::string(kNotThisCatalogue));
    AffinityJob job = *it;
    // The edit was already exported and placed by an earlier call, so exporting again would only
    // make a second snapshot of it.
    if (job.output) return take_outputs_into_catalogue(context, ctx, paths, std::move(job));

    {
        // The session and the connection opened below end with this block, before phase 2 opens
        // its own connection.
        auto session = connect_affinity();
        if (!session) return std::unexpected(std::move(session).error().text);
        // A new name for each attempt, so a file left by an earlier try cannot pass for this
        // export.
        const fs::path export_path = job.directory / ("Export-" + new_uuid_v4() + ".jpg");
        const std::string marker = "LK_EXPORTED:" + job.id;
        // The final true demands that the job's document is the current one in Affinity; otherwise
        // the script prints another line instead of the marker.
        const std::string script = build_affinity_export_script(job, export_path, marker, quality, true);
        if (auto ran = run_affinity_marker_script(*session, script, marker); !ran)
            return std::unexpected(std::move(ran).error());
        // The marker only tells that the script ran to its end, so the file itself is examined
        // too.
        if (auto checked = check_export(export_path); !checked) return std::unexpected(checked.error());
        struct stat st {};
        // The work file is about to replace the Affinity file beside the source; a missing or
        // empty one must stop here, or it would overwrite the earlier edit with nothing.
        if (::stat(job.work.c_str(), &st) != 0) return std::unexpected(errno_text());
        if (st.st_size == 0) return std::unexpected(std::string(kWorkEmpty));

        auto db = open_catalog_connection(ctx.catalog_file);
        if (!db) return std::unexpected(db.error());
        // Asked after the export and before the first write beside the source, so a changed
        // catalogue or path leaves that folder untouched.
        auto matches = job_matches_catalogue(*db, job);
        if (!matches) return std::unexpected(matches.error());
        if (!*matches) return std::unexpected(std::string(kChangedPhase1));

        // The outputs are made only in the source's folder as reached below its root, through its
        // descriptor; the job keeps their real paths.
        const fs::path folder = job.source.parent_path();
        auto reached = reach_catalog_folder(*db, folder.string());
        if (!reached && reached.error().kind == ReachEnd::refused) return std::unexpected(std::move(reached.error().text));
        // Swaps the folder for the reached descriptor's path and keeps the file name. A path in
        // another folder comes back unchanged, so the planner sees two different parents and
        // refuses it.
        auto at_reached = [&](const fs::path& p) {
            return reached && p.parent_path() == folder ? fs::path(platform::folder_through(*reached)) / p.filename() : p;
        };
        std::optional<fs::path> af_at;
        if (job.af_destination) af_at = at_reached(*job.af_destination);
        // The source and the Affinity destination must go through the same mapping, because the
        // planner compares their parent folders as paths.
        auto placed = plan_affinity_finish_outputs(at_reached(job.source), job.work, export_path, af_at, job.next_snapshot);
        if (!placed) return std::unexpected(placed.error());
        if (reached) {
            // The descriptor's path is of no use once `reached` is closed, so the real folder is
            // put back before the job is stored.
            placed->af_path = folder / placed->af_path.filename();
            placed->jpeg_path = folder / placed->jpeg_path.filename();
        }
        job.af_destination = placed->af_path;
        job.next_snapshot = placed->next_snapshot;
        // This save hands over to phase 2: from here on, an interrupted finish finds the output in
        // the job file and resumes with cataloguing.
        job.output = std::make_pair(placed->af_path, placed->jpeg_path);
        if (auto saved = save_affinity_job(ctx, job); !saved) return std::unexpected(saved.error());
    }
    return take_outputs_into_catalogue(context, ctx, paths, std::move(job));
}

}  // namespace lumarko
