// Helpers shared by the files of the thumbnails area (libvips glue, error texts, cancel tests).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>
#include <string>
#include <string_view>

#include <vips/vips8>

#include "catalogue/catalogue.h"
#include "platform/process.h"
#include "thumbnails/catalogue_reads.h"
#include "thumbnails/thumbnails.h"

namespace lumarko::thumbnails_detail {

inline constexpr std::string_view kCancelledText = "Vorschauerzeugung abgebrochen";

inline bool cancelled(const CancelFlag& cancel) { return cancel && cancel->load(); }

// The renderers below carry the kind of a failure; their public forms answer the text alone.
template <class T>
using Previewed = std::expected<T, PreviewError>;
using MediaSize = std::pair<std::uint32_t, std::uint32_t>;

template <class T>
std::expected<T, std::string> text_only(Previewed<T> r) {
    if (!r) return std::unexpected(std::move(r.error().text));
    return std::move(*r);
}
inline std::unexpected<PreviewError> preview_failure(PreviewFailure kind, std::string text) {
    return std::unexpected(PreviewError{kind, std::move(text)});
}
inline std::unexpected<PreviewError> preview_cancelled() {
    return preview_failure(PreviewFailure::cancelled, std::string(kCancelledText));
}
// A failure of a helper that answers text only: such helpers stop once the flag is set, so a
// failure with the flag set is the cancel.
inline std::unexpected<PreviewError> helper_failure(const CancelFlag& cancel, std::string text) {
    return preview_failure(cancelled(cancel) ? PreviewFailure::cancelled : PreviewFailure::lasting, std::move(text));
}

// Wraps a picture without taking its reference.
vips::VImage as_vimage(const Picture& picture);
// Keeps one reference of the image.
Picture to_picture(const vips::VImage& image);

// libvips' own message, without the trailing line break; takes this failure's lines out of the
// shared error buffer. Given the loader of the file that failed, the text names its decoder.
std::string library_error_text(const vips::VError& e, std::string_view loader = {});
std::string library_error_text();

// The system's message for an errno value, as "<text> (os error <n>)".
std::string system_error_text(int err);

// The kind a failure row keeps beside its text: the pass writes down only lasting failures, and
// only a kind that lasts stops further attempts on the unchanged file.
std::string_view stored_failure_kind(PreviewFailure kind);
bool failure_kind_lasts(std::string_view stored);

// Refuses pictures whose decoded size would not sensibly fit into memory.
inline constexpr std::uint64_t kMaxDecodedPixels = 200'000'000;
std::string too_large_text(std::uint64_t width, std::uint64_t height);
std::optional<std::string> pixel_limit_error(const vips::VImage& image);

// Loads a file through libvips (format from its content), failing on truncated data.
// The pixels stay lazy; decode_to_memory() forces the decode (within the pixel limit).
std::expected<vips::VImage, std::string> open_with_library(const std::filesystem::path& path,
                                                          VipsAccess access = VIPS_ACCESS_RANDOM);
// With a cancel flag the decode is stopped (libvips' kill flag) as soon as the flag is set.
std::expected<vips::VImage, std::string> decode_to_memory(const vips::VImage& image, const CancelFlag& cancel = nullptr);

// The key of a viewer preview name: the uuid when it is a plain file name, else the asset id.
std::string viewer_preview_key(std::string_view uuid, std::int64_t asset_id);

// The frame size of an 8-bit grey or colour JPEG: the kinds whose scaled decode gives the
// colours of libvips' full decode (CMYK is turned into colours differently there).
std::optional<std::pair<std::uint32_t, std::uint32_t>> plain_jpeg_dimensions(const std::filesystem::path& path);

// Steps 4 to 10 of the renderer for a chosen picture file: decode (reduced for very large JPEGs),
// turn upright by the EXIF of `exif_source`, fit, write. Answers the media size of the picture.
Previewed<MediaSize> render_picture_file_checked(const std::filesystem::path& picture_file,
                                                 const std::filesystem::path& exif_source,
                                                 const std::filesystem::path& target, std::uint32_t edge,
                                                 std::uint8_t quality, const CancelFlag& cancel);

// The kind-carrying forms of the public renderers and decoders of the same names.
Previewed<MediaSize> render_preview_jpeg_checked(const std::filesystem::path& source,
                                                 const std::filesystem::path& target, std::uint32_t edge,
                                                 std::uint8_t quality, const CancelFlag& cancel);
Previewed<MediaPictureFile> render_video_frame_checked(const std::filesystem::path& video, std::uint32_t edge,
                                                       const CancelFlag& cancel);
Previewed<MediaPictureFile> extract_album_cover_checked(const std::filesystem::path& audio, std::uint32_t edge,
                                                        const CancelFlag& cancel);
Previewed<bool> probe_album_cover_checked(const std::filesystem::path& audio, const CancelFlag& cancel);
Previewed<Picture> decode_image_file_checked(const std::filesystem::path& path, const CancelFlag& cancel);
Previewed<Picture> decode_with_ffmpeg_checked(const std::filesystem::path& path, const CancelFlag& cancel,
                                              const std::string& label);
// One tool child with no output pipes, ended by the flag or once `budget` has passed.
platform::RunResult run_tool_within(platform::ProcessCommand command, const CancelFlag& cancel,
                                    std::chrono::nanoseconds budget, std::chrono::milliseconds poll);

// Seek positions of the frame search for a known (positive) or unknown duration.
std::vector<double> video_seek_positions(std::optional<double> duration);
// Mean luma of a frame's picture file reduced to fit 64 × 64; none when it cannot be decoded.
std::optional<std::uint32_t> frame_brightness(const std::filesystem::path& frame);

// Width and height from a version-1 PSD header.
std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> read_psd_header_size(const std::filesystem::path& psd);
// render_psd_previews with its run limit as a parameter.
Previewed<MediaSize> render_psd_previews_within(const std::filesystem::path& psd,
                                                const std::filesystem::path& thumbnail_target,
                                                const std::filesystem::path& preview_target, const CancelFlag& cancel,
                                                std::chrono::milliseconds limit);

// The newest Affinity snapshot picture "<prefix><n>.af.jpg" of a folder; the highest number
// wins, among equal numbers the one listed later.
struct AfSnapshot {
    std::uint32_t number = 0;
    std::filesystem::path path;
};
std::optional<AfSnapshot> pick_latest_af_snapshot(const std::filesystem::path& folder, std::string_view prefix,
                                                  std::optional<AfSnapshot> best);

// The similar-asset search's hits, best first, before the limit: scanned row by row from SQLite, or
// scored on the packed hashes held in memory for the catalogue (both give the same hits in the same order).
SqlResult<std::vector<SimilarityHit>> similar_hits_by_scan(SqlConnection& db, std::int64_t asset_id,
                                                           const VisualSignature& reference, std::uint32_t m);
SqlResult<std::vector<SimilarityHit>> similar_hits_packed(MediaCaches& caches, const std::filesystem::path& catalog,
                                                          SqlConnection& db,
                                                          std::int64_t asset_id, const VisualSignature& reference,
                                                          std::uint32_t m);
// Marks the held hashes stale after a save of this process.
void note_asset_analysis_saved();

// The loader libvips' own sniffing would pick for a JPEG, PNG or WebP file, known from its first
// bytes; none for other files.
const char* loader_by_signature(const std::filesystem::path& path);
// The bands the visual hashes read of a picture: 8-bit grey (one band) or RGB (three bands), alpha
// dropped. Throws vips::VError.
vips::VImage hash_bands(vips::VImage image);
// A picture decoded as the visual hashes read it, on the calling thread, into `pixels` (kept by the
// caller from one picture to the next); answers its size.
struct HashPixels {
    int width = 0;
    int height = 0;
    int bands = 0;
};
std::expected<HashPixels, std::string> decode_for_hashing(const std::filesystem::path& path,
                                                          std::vector<std::uint8_t>& pixels);
// The luma of `count` interleaved 8-bit RGB pixels as the visual hashes take it:
// (0.2126 r + 0.7152 g + 0.0722 b) in float, rounded half away from zero.
void luma_of_rgb(const std::uint8_t* rgb, std::uint8_t* out, std::size_t count);

}  // namespace lumarko::thumbnails_detail
