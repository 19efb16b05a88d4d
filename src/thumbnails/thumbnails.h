// Thumbnails and previews: picture decoding and orientation, the preview renderer, the cache
// layout of thumbnails and viewer previews, and small helpers shared with other areas.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/image_library.h"
#include "base/media_caches.h"
#include "catalogue/catalogue.h"
#include "thumbnails/catalogue_reads.h"

struct _VipsImage;

namespace lumarko {

class SqlConnection;
struct VisualSignature;
struct SimilarAsset;
class JobContext;
class ProgressSlot;
namespace worker {
struct Prepared;
}

// Read by the renderer and the decoders between steps; set by the owner of the job.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// One thumbnail task handed from the import to the thumbnail pass.
struct ThumbnailJob {
    std::string source_path;  // as the caller gave it
    std::string thumb_path;   // <thumbnail folder>/<asset_uuid>.jpg
    std::int64_t asset_id = 0;
    bool is_new = false;      // the import inserted the row

    bool operator==(const ThumbnailJob&) const = default;
};

// Bits (each 0 or 1), four per lower-case hex digit, the last group padded with zero bits.
std::string bits_to_hex(std::span<const std::uint8_t> bits);


// A decoded picture as libvips keeps it (any band layout and sample format). Copies share the
// pixels. Image edits reach the libvips image through vips_image() and wrap it in vips::VImage.
class Picture {
public:
    Picture() = default;
    explicit Picture(_VipsImage* steal);  // takes over one reference
    Picture(const Picture& o);
    Picture(Picture&& o) noexcept;
    Picture& operator=(Picture o) noexcept;
    ~Picture();

    std::uint32_t width() const;
    std::uint32_t height() const;
    int bands() const;
    _VipsImage* vips_image() const { return image_; }
    explicit operator bool() const { return image_ != nullptr; }

private:
    _VipsImage* image_ = nullptr;
};

// --- Decoding and orientation ---

std::expected<Picture, std::string> decode_image_file(const std::filesystem::path& path, const CancelFlag& cancel);
bool is_pict_file(const std::filesystem::path& path);
std::optional<std::pair<std::uint32_t, std::uint32_t>> large_jpeg_dimensions(const std::filesystem::path& path);

struct ReducedJpeg {
    Picture picture;
    std::uint32_t width = 0;  // the decoded (scaled) size
    std::uint32_t height = 0;
};
std::expected<ReducedJpeg, std::string> decode_jpeg_reduced(const std::filesystem::path& path, std::uint16_t requested,
                                                           const CancelFlag& cancel);
Picture apply_exif_orientation(const Picture& picture, std::optional<std::uint32_t> orientation);

// --- Preview renderer ---

inline constexpr std::uint32_t kThumbnailEdge = 640;
inline constexpr std::uint8_t kThumbnailQuality = 82;
inline constexpr std::uint32_t kViewerPreviewEdge = 2400;
inline constexpr std::uint8_t kViewerPreviewQuality = 90;

// What a failed preview means beyond its text, which is only shown or stored.
enum class PreviewFailure : std::uint8_t {
    lasting,         // the file as it is cannot be shown
    cancelled,
    timed_out,
    tool_missing,    // FFmpeg or FFprobe cannot be found
    storage,         // the disk written to is full or read-only
    no_album_cover,  // an audio file without an embedded picture (kNoAlbumCoverText)
};
struct PreviewError {
    PreviewFailure kind = PreviewFailure::lasting;
    std::string text;
};
// An audio file whose preview failed for want of an embedded cover: nothing to remember.
bool is_missing_cover_error(std::string_view path, PreviewFailure failure);

// Writes a fitted baseline JPEG of any catalogued media file to `target` (in place; callers
// that need all-or-nothing pass a temporary name) and answers the full media size.
std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> render_preview_jpeg(
    const std::filesystem::path& source, const std::filesystem::path& target, std::uint32_t edge,
    std::uint8_t quality, const CancelFlag& cancel);
// The same with the kind of a failure, for callers that treat a missing cover apart.
std::expected<std::pair<std::uint32_t, std::uint32_t>, PreviewError> render_preview_jpeg_detailed(
    const std::filesystem::path& source, const std::filesystem::path& target, std::uint32_t edge,
    std::uint8_t quality, const CancelFlag& cancel);

// --- Pictures of media the image library cannot read ---

// A picture FFmpeg wrote into a temporary folder of its own; the caller removes the folder.
struct MediaPictureFile {
    std::filesystem::path folder;
    std::filesystem::path file;
};
// A frame scaled to `edge` wide that is not almost black, when the video has one.
std::expected<MediaPictureFile, std::string> render_video_frame(const std::filesystem::path& video, std::uint32_t edge,
                                                                const CancelFlag& cancel);
// The embedded cover of an audio file, scaled to `edge` wide.
std::expected<MediaPictureFile, std::string> extract_album_cover(const std::filesystem::path& audio, std::uint32_t edge,
                                                                 const CancelFlag& cancel);
// True when the audio file carries a cover stream.
std::expected<bool, std::string> probe_album_cover(const std::filesystem::path& audio, const CancelFlag& cancel);

// Affinity documents ("af") are shown by their newest snapshot "<stem>_<n>.af.jpg", else a
// sidecar picture ("Plan.af.png" … before "Plan.png" …). Never fail; none when nothing fits.
bool is_af_path(const std::filesystem::path& path);
std::optional<std::filesystem::path> find_af_preview_source(const std::filesystem::path& document);
std::optional<std::filesystem::path> find_latest_af_snapshot(const std::filesystem::path& document);
// One FFmpeg run writes the PSD's thumbnail and viewer preview; answers the size of its header.
// On failure neither target is left behind.
std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> render_psd_previews(
    const std::filesystem::path& psd, const std::filesystem::path& thumbnail_target,
    const std::filesystem::path& preview_target, const CancelFlag& cancel);

// Thumbnail of a file server's prepared entry, from its preview JPEG (not resized; turned by the
// entry's EXIF for pictures); answers the media size of the entry.
std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> write_package_thumbnail(
    const worker::Prepared& entry, const std::filesystem::path& target);
// The orientation (tag 274 of IFD0, SHORT or LONG) of a base64 EXIF block.
std::optional<std::uint32_t> package_exif_orientation(std::string_view exif);

// --- Cache layout ---
// <catalog-caches>/<safe cache id>/{thumbnails,previews}; thumbnails are "<asset_uuid>.jpg",
// viewer previews "<key>-<modified_at>.jpg" (key: the uuid, else the asset id).

using CacheDirs = std::pair<std::filesystem::path, std::filesystem::path>;  // thumbnails, previews

// Creates both folders when missing.
std::expected<CacheDirs, std::string> ensure_catalog_cache_dirs(const CatalogPaths& paths, SqlConnection& db);
std::expected<std::filesystem::path, std::string> viewer_preview_path(SqlConnection& db, const CatalogPaths& paths,
                                                                      std::int64_t asset_id);
// The thumbnail version a file's thumbnail must have: 2, 4, 5 or 7.
std::uint32_t thumbnail_version_for_path(const std::filesystem::path& path);
// The text that identifies one attempt at a file's thumbnail; none when its metadata cannot
// be read or it was modified before 1970.
std::optional<std::string> thumbnail_fingerprint(const std::filesystem::path& path);
// Never fails: a file that cannot be examined is not attempted, an unreadable failure table
// does not block an attempt.
bool thumbnail_attempt_due(SqlConnection& db, std::int64_t asset_id, const std::filesystem::path& path);
// A job only for catalogued PSD files whose thumbnail or viewer preview is missing.
std::expected<std::optional<ThumbnailJob>, std::string> thumbnail_target_for_path(SqlConnection& db,
                                                                                  const CatalogPaths& paths,
                                                                                  const std::filesystem::path& path);
// Deletes the asset's thumbnail and every viewer preview; never fails. The old thumbnail path
// comes from the catalogue and is deleted only when it is a cached picture of the program.
void delete_asset_cache_files(const std::filesystem::path& thumbnails_dir, const std::filesystem::path& previews_dir,
                              std::int64_t asset_id, std::string_view asset_uuid,
                              const std::optional<std::filesystem::path>& old_thumb_path);

// Paths read from a catalogue may point anywhere: a cached picture is read or deleted only when
// it is a ".jpg" directly in a "thumbnails" or "previews" folder of the program's caches (the
// data folder's own, or one of a catalogue below `cache_root`), and not a link.
bool is_cache_file_path(const std::filesystem::path& cache_root, const std::filesystem::path& file);

// The name part that a uuid gives a cached file, when it is one plain file name component.
bool is_safe_cache_key(std::string_view uuid);

// --- Visual hashes ---

struct VisualHashes {
    std::string visual_hash;      // 128-bit difference hash, 32 hex digits
    std::string perceptual_hash;  // 256-bit mean hash, 64 hex digits
    std::string color_signature;  // 64 bins of 0..255, 128 hex digits
};
// Reads only the file; safe on any thread.
std::expected<VisualHashes, std::string> compute_visual_hashes(const std::filesystem::path& path);
// Stores a hashing's outcome (a failure too) as the asset's current analysis.
std::expected<void, std::string> save_asset_analysis(SqlConnection& db, std::int64_t asset_id,
                                                     const std::expected<VisualHashes, std::string>& outcome);

// --- Image analysis and similar assets ---

std::expected<void, std::string> run_analysis_pass(JobContext& context, const std::filesystem::path& catalog,
                                                   ProgressSlot& progress, const std::atomic<bool>& cancel);
// Score of candidate `b` against `a` for the threshold `m` (lower is more alike); none when not similar.
std::optional<std::uint32_t> score_similarity(const VisualSignature& a, const VisualSignature& b, std::uint32_t m);
// The packed hashes of the catalogue are held in `caches` between searches.
std::expected<std::vector<SimilarAsset>, std::string> search_similar_assets(MediaCaches& caches,
                                                                           const std::filesystem::path& catalog,
                                                                           std::int64_t asset_id,
                                                                           std::optional<std::uint32_t> max_distance,
                                                                           std::optional<std::uint64_t> limit);

// --- Thumbnail refresh ---

struct RegeneratedThumbnail {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::filesystem::path thumb_path;
};
// A thumbnail file now in place becomes the asset's: its size, path and the version its source
// needs, and any failure recorded for it goes.
SqlResult<void> install_thumbnail(SqlConnection& db, std::int64_t asset_id, std::uint32_t width, std::uint32_t height,
                                  const std::filesystem::path& thumb_path, const std::filesystem::path& source);
// Renders the asset's thumbnail again (no attempt test, no failure record), drops its old cached
// files, puts the new one in place and updates the row.
std::expected<RegeneratedThumbnail, std::string> regenerate_asset_thumbnail(
    SqlConnection& db, const CatalogPaths& paths, std::int64_t asset_id, const std::filesystem::path& source,
    const std::optional<std::filesystem::path>& old_thumb_path);
// The two halves of it, so that the render (a decoder child for some formats) runs before a
// write transaction opens: a picture in a temporary file with its hashes, removed when dropped
// unless installed; then the row's thumbnail replaced by it (the hashes are the caller's to store).
struct RenderedThumbnail {
    std::filesystem::path file;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::expected<VisualHashes, std::string> hashes = std::unexpected(std::string());
    RenderedThumbnail() = default;
    RenderedThumbnail(RenderedThumbnail&& o) noexcept
        : file(std::exchange(o.file, {})), width(o.width), height(o.height), hashes(std::move(o.hashes)) {}
    RenderedThumbnail& operator=(RenderedThumbnail&&) = delete;
    ~RenderedThumbnail();
};
std::expected<RenderedThumbnail, std::string> render_thumbnail_ahead(SqlConnection& db, const CatalogPaths& paths,
                                                                     const std::filesystem::path& source);
std::expected<RegeneratedThumbnail, std::string> install_rendered_thumbnail(
    SqlConnection& db, const CatalogPaths& paths, std::int64_t asset_id, const std::filesystem::path& source,
    const std::optional<std::filesystem::path>& old_thumb_path, RenderedThumbnail& rendered);
// The body of refresh_asset_preview on its own connection.
std::expected<void, std::string> refresh_asset_preview(const CatalogPaths& paths, std::int64_t asset_id);
// The asset's thumbnail file as "data:image/jpeg;base64,…"; none without a readable thumbnail.
std::expected<std::optional<std::string>, std::string> load_thumbnail_data(const CatalogPaths& paths,
                                                                           std::int64_t asset_id);

// --- Viewer previews ---

// The viewer preview of an asset as "data:image/jpeg;base64,…", rendered on first use; none
// when the catalogue has no such asset.
std::expected<std::optional<std::string>, std::string> load_viewer_preview(const CatalogPaths& paths,
                                                                           std::int64_t asset_id);

// --- Thumbnail pass and backfill ---

// How long the pass waits for one render before it skips the file.
// The pass record's message after a cancel.
inline constexpr std::string_view kThumbnailPassCancelledText =
    "Thumbnail-Erzeugung abgebrochen – bisherige Ergebnisse wurden gespeichert";

struct ThumbnailPassLimits {
    std::chrono::milliseconds other{20'000};
    std::chrono::milliseconds psd{65'000};
};

// Makes the jobs' thumbnails (and PSD viewer previews) one after another, reporting on the
// thumbnail record; the caller has set it running and cleared the cancel flag.
std::expected<void, std::string> generate_thumbnails(JobContext& context, SqlConnection& db, const CatalogPaths& paths,
                                                     ProgressSlot& progress, const std::atomic<bool>& cancel,
                                                     const std::vector<ThumbnailJob>& jobs,
                                                     std::string_view phase_message, std::string_view done_message);
std::expected<void, std::string> generate_thumbnails_with(JobContext& context, SqlConnection& db, const CatalogPaths& paths,
                                                          ProgressSlot& progress, const std::atomic<bool>& cancel,
                                                          const std::vector<ThumbnailJob>& jobs,
                                                          std::string_view phase_message, std::string_view done_message,
                                                          const ThumbnailPassLimits& limits);
// The assets (all, or those at or below a folder key) whose thumbnail is missing or outdated
// and due for an attempt, as the backfill finds them.
std::expected<std::vector<ThumbnailJob>, std::string> thumbnail_backfill_jobs(SqlConnection& db, const CatalogPaths& paths,
                                                                              const std::optional<std::string>& folder);
// One check of the whole catalogue, then one pass over what it found.
std::expected<void, std::string> run_thumbnail_backfill(JobContext& context, const CatalogPaths& paths, ProgressSlot& progress,
                                                        const std::atomic<bool>& cancel,
                                                        const ThumbnailPassLimits& limits = {});

}  // namespace lumarko
