// What the edits of this area share: JPEG header walking, pictures as libvips images, encoding,
// the reserved output name and the cataloguing of a finished file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <vips/vips8>

#include "catalogue/catalogue.h"
#include "image_edit/image_edit.h"
#include "file_ops/file_ops.h"
#include "import/import.h"
#include "thumbnails/thumbnails.h"

namespace lumarko::image_edit_detail {

// One marker segment of a JPEG header: [begin, end) runs from its first fill byte through its
// payload; the payload starts at `payload`.
struct JpegSegment {
    unsigned char marker = 0;
    std::size_t begin = 0;
    std::size_t payload = 0;
    std::size_t end = 0;
};
// Visits the segments before the first start of scan; malformed or truncated structure ends the
// walk quietly. Nothing is visited unless the bytes begin with FF D8.
void walk_jpeg_header(std::string_view jpeg, const std::function<void(const JpegSegment&)>& visit);
bool is_icc_segment(std::string_view jpeg, const JpegSegment& s);
bool is_exif_segment(std::string_view jpeg, const JpegSegment& s);
// FF D8, the segments, then `jpeg` from offset 2; `jpeg` unchanged when it is no JPEG or there
// is nothing to insert.
std::string insert_after_soi(std::string_view jpeg, std::string_view segments);
// APP2 segments that carry a whole colour profile.
std::string icc_profile_segments(std::string_view profile);

std::expected<void, std::string> write_all(int fd, std::string_view bytes);
std::expected<void, std::string> write_file_bytes(const std::filesystem::path& path, std::string_view bytes);

vips::VImage as_vimage(const Picture& picture);
Picture to_picture(const vips::VImage& image);
// The upright picture of a file: decoded (in its own pixel format) and turned by its EXIF.
std::expected<vips::VImage, std::string> decode_upright(const std::filesystem::path& path);
// sRGB, 8 bits, no alpha.
vips::VImage to_rgb8(const vips::VImage& image);
// Lanczos3 to exactly width × height.
vips::VImage resize_exact(const vips::VImage& image, int width, int height);
// A JPEG without any metadata of the encoder's own.
std::expected<std::string, std::string> encode_jpeg(const vips::VImage& image, int quality);
// The quality of every JPEG an edit encodes, turned files and derived copies alike.
inline constexpr int kEditJpegQuality = 95;
// `bytes` (a JPEG, PNG or WebP of the upright picture `written`) with the EXIF of `source`,
// orientation 1, the new pixel size and no embedded preview, and a colour profile: `profile`, or
// else the source's own, where it fits the picture's colour space.
std::expected<std::string, std::string> carry_source_metadata(std::string_view bytes, const std::filesystem::path& source,
                                                              const vips::VImage& written, std::string_view profile = {});

// A turned JPEG's own EXIF settled: orientation 1, its new pixel size, no embedded preview;
// the coded picture is left as it is.
std::expected<std::string, std::string> settle_turned_exif(std::string_view jpeg, int width, int height);

// Writes `value` into IFD0's orientation entry of one whole APP1 segment whose payload begins at
// `payload`, in the entry's own width and byte order; `short_only` takes only the one SHORT the
// format prescribes. False where there is no such entry or the block is malformed.
bool set_orientation_entry(std::string& segment, std::size_t payload, std::uint16_t value, bool short_only);
// `jpeg` with its EXIF orientation set to `orientation` (an EXIF block made where it has none);
// the coded picture and every other segment stay byte for byte.
std::expected<std::string, std::string> with_exif_orientation(std::string_view jpeg, std::uint16_t orientation);
// The same coefficients coded with Huffman tables made for them; nothing when the bytes are no
// JPEG the library reads whole.
std::optional<std::string> with_optimal_huffman_tables(std::string_view jpeg);

// Decode, edit and encode, without cataloguing: the bytes of the file an edit writes.
std::expected<std::string, std::string> render_crop(const std::filesystem::path& source, const CropRequest& request);
std::expected<std::string, std::string> render_scaled(const std::filesystem::path& source, std::uint32_t width,
                                                      std::uint32_t height);
// JPEG, PNG or WebP as the source's extension says; the strength as the command takes it.
std::expected<std::string, std::string> render_sharpened(const std::filesystem::path& source, std::string_view strength);

// Writes the maps of one source file as PNGs beside it ("-N5", "-N10", "-N20" or "-specular"),
// journalled outputs of the source in the catalogue, handing each placed file to `written`
// (which catalogues it) before the next one takes its name.
enum class TextureMap { normal, specular };
std::expected<void, std::string> write_texture_maps(const std::filesystem::path& catalog, std::int64_t source_id,
                                                    const std::filesystem::path& source, TextureMap kind,
                                                    const std::function<std::expected<void, std::string>(const std::filesystem::path&)>& written);

// The bytes whole in the output's temporary file, then under the first free name of the
// edit's series (next_edit_output_path) beside the source.
std::expected<void, std::string> place_edit_file(OutputFile& out, const std::filesystem::path& source,
                                                 std::string_view suffix, std::string_view extension,
                                                 std::string_view bytes);

// The source of an edit: its stored path, which must still name a file.
std::expected<std::filesystem::path, std::string> load_source_path(SqlConnection& db, std::int64_t asset_id);
// Refuses a video or audio file before any picture decoder tries it (their raw complaints about
// such files say nothing to the user).
std::expected<void, std::string> require_picture_path(const std::filesystem::path& path);
// Catalogues the written file, places it after its source and answers its record, in one
// savepoint that also takes the file's journal entry: a failure leaves no row of it behind (the
// caller then removes the file).
std::expected<DerivedAsset, std::string> catalogue_derived(JobContext& context, SqlConnection& db,
                                                          const CatalogPaths& paths, std::int64_t source_id,
                                                          const std::filesystem::path& file,
                                                          const std::function<std::expected<void, std::string>(std::int64_t)>& before_link = {});

}  // namespace lumarko::image_edit_detail
