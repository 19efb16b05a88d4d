// Scaled and sharpened copies beside their source: an upright picture of an exact size keeping
// the decoder's colour profile, and an unsharp mask of three strengths on the upright picture.
#include <sys/stat.h>

#include <fmt/format.h>

#include "base/text.h"
#include "image_edit/internal.h"

namespace lumarko {

namespace fs = std::filesystem;
using namespace image_edit_detail;

namespace {

// Makes a resized JPEG or a sharpened copy of a catalogued image and catalogues it as a new asset
// in the source's folder. The two functions at the end look up the stored path, let a render
// function build the whole encoded result in memory, place it through an OutputFile and then
// register it; keep() is called only after the catalogue has taken the file. The render functions
// know nothing of the catalogue: they decode, turn the picture upright, change the pixels, encode,
// and put the source's metadata on the finished bytes. Vips exceptions end in them as error text.
constexpr std::string_view kBadSize = "Breite und Höhe müssen zwischen 1 und 16.384 Pixeln liegen";
constexpr std::string_view kSharpenFormats = "Bildschärfe unterstützt derzeit JPEG, PNG und WebP";
constexpr std::string_view kUnknownStrength = "Unbekannte Stärke für lokale Bildschärfung";
// Checked on both edges by scale_image_file, which also keeps the later casts to int in range.
// Sharpening does not change the size and does not use it.
constexpr std::uint32_t kScaleSharpenMaxEdge = 16'384;

// stat follows links, so a link whose target is gone is reported as a missing original too. Every
// other stat failure gets the same text.
std::expected<fs::path, std::string> existing_source(SqlConnection& db, std::int64_t asset_id) {
    auto source = load_source_path(db, asset_id);
    if (!source) return std::unexpected(source.error());
    struct stat st {};
    if (::stat(source->c_str(), &st) != 0)
        return std::unexpected(fmt::format("Originaldatei nicht gefunden: {}", source->string()));
    return source;
}

// The picture and the colour profile its decoder reports; formats libvips cannot open go
// through the thumbnail decoders, which know no profile.
struct Decoded {
    vips::VImage image;
    // Raw ICC bytes. Empty when the file embeds no profile or when the thumbnail decoders had to
    // read it.
    std::string profile;
};

std::expected<Decoded, std::string> decode_with_profile(const fs::path& source) {
    ensure_image_library();
    try {
        // libvips evaluates lazily: opening reads mainly the header. Damage found later in the
        // pixels surfaces as a VError in the caller's try block, not in the one here.
        vips::VImage image = vips::VImage::new_from_file(source.c_str(),
                                                         vips::VImage::option()->set("fail_on", VIPS_FAIL_ON_TRUNCATED));
        Decoded d{image, {}};
        if (image.get_typeof(VIPS_META_ICC_NAME) != 0) {
            std::size_t size = 0;
            const void* data = image.get_blob(VIPS_META_ICC_NAME, &size);
            // get_blob lends a pointer that the image owns, so the bytes are copied to outlive it.
            d.profile.assign(static_cast<const char*>(data), size);
        }
        return d;
    } catch (const vips::VError&) {
        // The libvips error buffer is shared by the process. Without clearing it, the text of this
        // failed attempt could turn up in a later, unrelated error.
        vips_error_clear();
    }
    auto decoded = decode_image_file(source, nullptr);
    if (!decoded) return std::unexpected(decoded.error());
    return Decoded{as_vimage(*decoded), {}};
}

// One row of the table below; the suffix goes to place_edit_file for the name of the result.
struct Strength {
    std::string_view name;
    double sigma;
    int threshold;
    std::string_view suffix;
};
// A stronger setting blurs wider and ignores less: a difference of exactly 2 from the blurred
// value stays untouched with "light" but is sharpened with "medium", whose threshold is 1.
constexpr Strength kStrengths[] = {
    {"light", 2.0, 2, "sharp-leicht"},
    {"medium", 3.5, 1, "sharp-mittel"},
    {"strong", 5.0, 0, "sharp-stark"},
};

enum class SharpenFormat { jpeg, png, webp };

// Goes by the file name alone, not by the content; "Foto.JPG" counts as JPEG. The has_extension
// test must come first, because substr(1) throws on an empty string.
std::optional<SharpenFormat> sharpen_format(const fs::path& source) {
    if (!source.has_extension()) return std::nullopt;
    auto text = utf8_text_or_none(source.extension().string().substr(1));
    if (!text) return std::nullopt;
    const std::string ext = ascii_lower(*text);
    if (ext == "jpg" || ext == "jpeg") return SharpenFormat::jpeg;
    if (ext == "png") return SharpenFormat::png;
    if (ext == "webp") return SharpenFormat::webp;
    return std::nullopt;
}

// c + (c − d) where |c − d| > threshold, else c; d the blurred value; clamped to the channel's range.
vips::VImage unsharp_mask(const vips::VImage& in, double sigma, int threshold) {
    // With c = 100 and d = 90 the difference is 10 and the result 110; with d = 98 and threshold 2
    // the pixel stays 100. In an 8-bit channel, c = 250 and d = 230 give 270, which the cast clips
    // to 255.
    vips::VImage diff = in - in.gaussblur(sigma);  // a signed format wide enough for the difference
    // The cast back clips to the channel's range.
    return (diff.abs() > threshold).ifthenelse(in + diff, in).cast(in.format());
}

// PNG and WebP are written without metadata here; render_sharpened adds the source's metadata to
// the returned bytes afterwards.
std::expected<std::string, std::string> encode_in(SharpenFormat format, const vips::VImage& image) {
    if (format == SharpenFormat::jpeg) return encode_jpeg(image, kEditJpegQuality);
    try {
        void* data = nullptr;
        std::size_t size = 0;
        image.write_to_buffer(format == SharpenFormat::png ? ".png" : ".webp", &data, &size,
                              vips::VImage::option()->set("strip", true));
        std::string bytes(static_cast<const char*>(data), size);
        // The buffer comes from GLib's allocator and belongs to the caller, so it is released with
        // g_free once the string holds a copy.
        g_free(data);
        return bytes;
    } catch (const vips::VError& e) {
        return std::unexpected(image_error_text(e));
    }
}

struct SharpenChoice {
    SharpenFormat format;
    // Points into kStrengths, which has static storage, so a choice may be copied and returned
    // freely.
    const Strength* strength;
    std::string_view extension;
};

// Runs twice per sharpening: sharpen_image_file calls it to refuse early and to get the suffix and
// extension, render_sharpened to get the format and the numbers. The format is tested first, so an
// unsupported file with an unknown strength reports the format.
std::expected<SharpenChoice, std::string> choose_sharpening(const fs::path& source, std::string_view strength) {
    auto format = sharpen_format(source);
    if (!format) return std::unexpected(std::string(kSharpenFormats));
    for (const Strength& s : kStrengths)
        if (s.name == strength) {
            // A PNG or WebP result keeps its own format's extension, so no reader is misled by the name.
            const std::string_view ext =
                *format == SharpenFormat::jpeg ? "jpg" : *format == SharpenFormat::png ? "png" : "webp";
            return SharpenChoice{*format, &s, ext};
        }
    return std::unexpected(std::string(kUnknownStrength));
}

}  // namespace

namespace image_edit_detail {

// Expects both edges to be range-checked already, as scale_image_file does; nothing here tests
// them.
std::expected<std::string, std::string> render_scaled(const fs::path& source, std::uint32_t width, std::uint32_t height) {
    auto decoded = decode_with_profile(source);
    if (!decoded) return std::unexpected(decoded.error());
    try {
        // Turned before resizing, so width and height mean the upright picture: one stored as 4000
        // x 3000 with a quarter turn is 3000 x 4000 here, and a request for 300 x 400 keeps its
        // proportions.
        vips::VImage upright =
            as_vimage(apply_exif_orientation(to_picture(decoded->image), read_exif_orientation(source)));
        const vips::VImage scaled = to_rgb8(resize_exact(upright, static_cast<int>(width), static_cast<int>(height)));
        auto encoded = encode_jpeg(scaled, kEditJpegQuality);
        if (!encoded) return std::unexpected(encoded.error());
        return carry_source_metadata(*encoded, source, scaled, decoded->profile);
    } catch (const vips::VError& e) {
        return std::unexpected(image_error_text(e));
    }
}

std::expected<std::string, std::string> render_sharpened(const fs::path& source, std::string_view strength) {
    auto choice = choose_sharpening(source, strength);
    if (!choice) return std::unexpected(choice.error());
    try {
        ensure_image_library();
        // Unlike render_scaled there is no second decoder: a file libvips cannot open ends as an
        // error.
        vips::VImage image = vips::VImage::new_from_file(source.c_str(),
                                                         vips::VImage::option()->set("fail_on", VIPS_FAIL_ON_TRUNCATED));
        const vips::VImage upright = as_vimage(apply_exif_orientation(to_picture(image), read_exif_orientation(source)));
        const vips::VImage sharpened = unsharp_mask(upright, choice->strength->sigma, choice->strength->threshold);
        auto encoded = encode_in(choice->format, sharpened);
        if (!encoded) return std::unexpected(encoded.error());
        return carry_source_metadata(*encoded, source, sharpened);
    } catch (const vips::VError& e) {
        return std::unexpected(image_error_text(e));
    }
}

}  // namespace image_edit_detail

std::expected<DerivedAsset, std::string> scale_image_file(std::int64_t asset_id, std::uint32_t width,
                                                          std::uint32_t height, JobContext& context,
                                                          const CatalogPaths& paths) {
    // Tested before the catalogue is opened, so a bad size costs no file or database access.
    if (width < 1 || width > kScaleSharpenMaxEdge || height < 1 || height > kScaleSharpenMaxEdge) return std::unexpected(std::string(kBadSize));
    auto db = open_catalog_connection(paths.catalog_file);
    if (!db) return std::unexpected(db.error());
    auto source = existing_source(*db, asset_id);
    if (!source) return std::unexpected(source.error());
    if (auto picture = require_picture_path(*source); !picture) return std::unexpected(picture.error());
    OutputFile out(paths.catalog_file, asset_id, source->parent_path(), kPartFileForm);
    auto jpeg = render_scaled(*source, width, height);
    if (!jpeg) return std::unexpected(jpeg.error());
    // The result is a JPEG whatever the source was, hence the fixed extension.
    if (auto placed = place_edit_file(out, *source, "scale", "jpg", *jpeg); !placed) return std::unexpected(placed.error());
    auto derived = catalogue_derived(context, *db, paths, asset_id, out.path());
    // Without keep() the placed file is removed when `out` goes out of scope, so a file the
    // catalogue refused does not stay behind.
    if (derived) out.keep();
    return derived;
}

std::expected<DerivedAsset, std::string> sharpen_image_file(JobContext& context, const CatalogPaths& paths,
                                                            std::int64_t asset_id, std::string_view strength) {
    auto db = open_catalog_connection(paths.catalog_file);
    if (!db) return std::unexpected(db.error());
    auto source = existing_source(*db, asset_id);
    if (!source) return std::unexpected(source.error());
    // Decided before an output exists, so an unsupported format or strength is refused without
    // decoding anything.
    auto choice = choose_sharpening(*source, strength);
    if (!choice) return std::unexpected(choice.error());
    OutputFile out(paths.catalog_file, asset_id, source->parent_path(), kPartFileForm);
    auto bytes = render_sharpened(*source, strength);
    if (!bytes) return std::unexpected(bytes.error());
    if (auto placed = place_edit_file(out, *source, choice->strength->suffix, choice->extension, *bytes); !placed)
        return std::unexpected(placed.error());
    // An output is catalogued or gone: a failed catalogue write takes the file with it.
    auto derived = catalogue_derived(context, *db, paths, asset_id, out.path());
    if (derived) out.keep();
    return derived;
}

}  // namespace lumarko
