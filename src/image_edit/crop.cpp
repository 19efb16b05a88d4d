// Crops: a rectangle of the upright picture, optionally turned about the picture's centre, fitted
// or filled into the asked size and written as a new JPEG beside the source.
#include <algorithm>
#include <cmath>
#include <vector>

#include "image_edit/internal.h"

namespace lumarko {

namespace fs = std::filesystem;
using namespace image_edit_detail;

namespace {

constexpr std::string_view kEmptyCrop = "Der Zuschnitt wäre leer";
constexpr std::string_view kBadOutputWidth = "Die Ausgabebreite muss zwischen 1 und 16.384 Pixeln liegen";
constexpr std::string_view kBadOutputHeight = "Die Ausgabehöhe muss zwischen 1 und 16.384 Pixeln liegen";
constexpr std::string_view kInvalidCrop = "Der Zuschnitt wäre leer oder ungültig";
constexpr std::string_view kNoContent = "Der Ausschnittrahmen enthält keinen Bildinhalt";
// Limits only the requested output size, not the source or the cut.
constexpr std::uint32_t kMaxEdge = 16'384;

// Pixel rectangle with its origin at the top left. The signed 64-bit fields hold negative requests
// and sums of offset and width without wrapping.
struct Rect {
    std::int64_t x = 0, y = 0, w = 0, h = 0;
    bool operator==(const Rect&) const = default;
};

// Turns about (W/2, H/2) and keeps the picture's own size; whatever would come from outside the
// source is `fill`. The mask and the picture go through this one mapping, so a mask value of
// 255 means every sample behind that pixel lay inside the source.
vips::VImage turn_about_centre(const vips::VImage& image, float radians, const std::vector<double>& fill) {
    const float cx = static_cast<float>(image.width()) * 0.5f;
    const float cy = static_cast<float>(image.height()) * 0.5f;
    const double c = std::cos(radians), s = std::sin(radians);
    // idx and idy move the centre to the origin before the matrix is applied, odx and ody move it
    // back afterwards. In a 400 by 300 picture the point (200, 150) therefore stays put. As y
    // grows downwards, a positive angle turns clockwise. The fixed oarea cuts off corners that
    // swing outside the frame.
    return image.affine({c, -s, s, c}, vips::VImage::option()
                                           ->set("interpolate", vips::VInterpolate::new_from_name("bilinear"))
                                           ->set("oarea", std::vector<int>{0, 0, image.width(), image.height()})
                                           ->set("idx", -static_cast<double>(cx))
                                           ->set("idy", -static_cast<double>(cy))
                                           ->set("odx", static_cast<double>(cx))
                                           ->set("ody", static_cast<double>(cy))
                                           ->set("extend", VIPS_EXTEND_BACKGROUND)
                                           ->set("background", fill));
}

// The largest axis-parallel rectangle of `bounds` whose mask pixels are all 255, scanning rows
// from the top with one column height each; the first of equal areas wins.
Rect largest_inside(const unsigned char* mask, std::int64_t stride, const Rect& bounds) {
    // Each row is treated as a histogram of the unbroken runs of 255 that end in it, and the stack
    // finds the widest rectangle for each column height. That makes the work proportional to the
    // pixel count of bounds. If no pixel is 255, best keeps zero width and height, which
    // cut_picture reports as no content.
    const std::size_t n = static_cast<std::size_t>(bounds.w);
    std::vector<std::uint32_t> height(n, 0);
    std::vector<std::size_t> stack;
    stack.reserve(n + 1);
    std::uint64_t best_area = 0;
    Rect best;
    for (std::int64_t r = 0; r < bounds.h; ++r) {
        const std::int64_t y = bounds.y + r;
        const unsigned char* row = mask + y * stride + bounds.x;
        // A single pixel below 255 resets its column, so no rectangle can reach across it.
        for (std::size_t i = 0; i < n; ++i) height[i] = row[i] == 255 ? height[i] + 1 : 0;
        stack.clear();
        for (std::size_t i = 0; i <= n; ++i) {
            // The extra step at i == n has height 0 and so empties the stack, which measures the
            // rectangles that touch the right edge.
            const std::uint32_t current = i < n ? height[i] : 0;
            // The stack holds columns of non-decreasing height. For heights 2, 3, 1 the step at i
            // = 2 pops the 3 with width 1 (area 3), then the 2 with width 2 (area 4). The final
            // step pops the 1 with width 3 (area 3), so 4 wins.
            while (!stack.empty() && height[stack.back()] > current) {
                const std::size_t t = stack.back();
                stack.pop_back();
                const std::size_t left = stack.empty() ? 0 : stack.back() + 1;
                const std::size_t width = i - left;
                const std::uint64_t area = static_cast<std::uint64_t>(height[t]) * width;
                if (area > best_area) {
                    best_area = area;
                    // y is the bottom row of the rectangle, so a height of 2 ending in row 7
                    // starts at row 6.
                    best = Rect{bounds.x + static_cast<std::int64_t>(left), y + 1 - height[t],
                                static_cast<std::int64_t>(width), height[t]};
                }
            }
            if (i < n) stack.push_back(i);
        }
    }
    return best;
}

std::int64_t rounded(double v) { return static_cast<std::int64_t>(std::llround(v)); }

// Exact box: cover it, then trim the overhang evenly.
vips::VImage fill_box(const vips::VImage& cut, std::int64_t ow, std::int64_t oh) {
    const double w = cut.width(), h = cut.height();
    // The larger ratio makes both sides reach the box. A 400 by 300 cut for a 200 by 200 box gives
    // max(0.5, 0.667), hence 267 by 200, and 33 columns are then skipped on the left.
    const double ratio = std::max(ow / w, oh / h);
    // The lower bound ow, like oh below, keeps rounding from leaving the scaled picture smaller
    // than the box, which would make extract_area fail.
    const std::int64_t sw = std::max({rounded(w * ratio), std::int64_t{1}, ow});
    const std::int64_t sh = std::max({rounded(h * ratio), std::int64_t{1}, oh});
    vips::VImage scaled = resize_exact(cut, static_cast<int>(sw), static_cast<int>(sh));
    // Compares aspect ratios by cross-multiplying: when the scaled picture is narrower in
    // proportion than the box, the overhang is at top and bottom, otherwise at the sides.
    if (oh * sw < ow * sh)
        return scaled.extract_area(0, static_cast<int>((sh - oh) / 2), static_cast<int>(ow), static_cast<int>(oh));
    return scaled.extract_area(static_cast<int>((sw - ow) / 2), 0, static_cast<int>(ow), static_cast<int>(oh));
}

// Fitted: the requested rectangle's scale applied to what was cut, aspect ratio kept.
vips::VImage fit_box(const vips::VImage& cut, const CropRequest& q) {
    const double w = cut.width(), h = cut.height();
    // The scale comes from the request, not from the cut, so losing part of the rectangle doesn't
    // enlarge the rest. A 400 by 300 request for 200 by 200 has scale 0.5; if only 200 by 300 of
    // it lies in the picture, the result is 100 by 150. The divisors are nonzero because
    // crop_image_file refuses empty crops first.
    const double s = std::min(static_cast<double>(q.output_width) / q.crop_width,
                              static_cast<double>(q.output_height) / q.crop_height);
    const std::int64_t tw = std::clamp<std::int64_t>(rounded(w * s), 1, 4'294'967'295);
    const std::int64_t th = std::clamp<std::int64_t>(rounded(h * s), 1, 4'294'967'295);
    if (tw == cut.width() && th == cut.height()) return cut;
    // Rounding each side separately can shift the proportions slightly, so one common ratio is
    // taken that stays within both targets.
    const double r = std::min(tw / w, th / h);
    return resize_exact(cut, static_cast<int>(std::max<std::int64_t>(1, rounded(w * r))),
                        static_cast<int>(std::max<std::int64_t>(1, rounded(h * r))));
}

// final_rect is set to the area really taken, which render_crop compares with the request; it is
// meaningful only on success. With a rotation, the coordinates refer to the turned picture, which
// has the same size as the upright one.
std::expected<vips::VImage, std::string> cut_picture(const vips::VImage& upright, const CropRequest& q, Rect& final_rect) {
    const std::int64_t W = upright.width(), H = upright.height();
    // NaN would fail the near-zero test below and go into the rotation.
    if (!std::isfinite(q.crop_rotation)) return std::unexpected(std::string(kInvalidCrop));
    const std::int64_t x0 = std::clamp<std::int64_t>(q.crop_x, 0, W);
    // Widened before adding so that the sum can't overflow. In a picture 1000 wide, x = -100 with
    // width 400 becomes the range 0 to 300.
    const std::int64_t x1 = std::clamp<std::int64_t>(std::int64_t{q.crop_x} + q.crop_width, 0, W);
    const std::int64_t y0 = std::clamp<std::int64_t>(q.crop_y, 0, H);
    const std::int64_t y1 = std::clamp<std::int64_t>(std::int64_t{q.crop_y} + q.crop_height, 0, H);
    if (x1 <= x0 || y1 <= y0) return std::unexpected(std::string(kNoContent));
    const Rect clamped{x0, y0, x1 - x0, y1 - y0};

    // Without a noticeable rotation the pixels are taken as they are, with no interpolation and no
    // mask.
    if (std::fabs(q.crop_rotation) < 2.220446049250313e-16) {
        final_rect = clamped;
        return upright.extract_area(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(clamped.w),
                                    static_cast<int>(clamped.h));
    }

    // The factor is pi / 180, so crop_rotation is in degrees.
    const float radians = static_cast<float>(q.crop_rotation) * 0.017453292f;
    // A fully white picture turned over black shows which pixels have source content. Interpolated
    // edge pixels fall below 255 and are thus left out of the cut, so no fill colour bleeds into
    // it.
    vips::VImage mask = turn_about_centre(
        (vips::VImage::black(static_cast<int>(W), static_cast<int>(H)) + 255).cast(VIPS_FORMAT_UCHAR), radians, {0});
    std::size_t size = 0;
    // The one-band 8-bit mask is written without row padding, which is why W serves as stride
    // below. The buffer belongs to the caller and needs g_free.
    auto* pixels = static_cast<unsigned char*>(mask.write_to_memory(&size));
    final_rect = largest_inside(pixels, W, clamped);
    g_free(pixels);
    if (final_rect.w == 0 || final_rect.h == 0) return std::unexpected(std::string(kNoContent));

    // The fourth band matches the four-value fill. It doesn't reach the JPEG, as render_crop
    // converts the result to RGB again.
    vips::VImage rgba = to_rgb8(upright).bandjoin_const({255});
    vips::VImage turned = turn_about_centre(rgba, radians, {0, 0, 0, 0});
    return turned.extract_area(static_cast<int>(final_rect.x), static_cast<int>(final_rect.y),
                               static_cast<int>(final_rect.w), static_cast<int>(final_rect.h));
}

}  // namespace

namespace image_edit_detail {

std::expected<std::string, std::string> render_crop(const fs::path& source, const CropRequest& q) {
    auto upright = decode_upright(source);
    if (!upright) return std::unexpected(upright.error());
    // The libvips wrappers used by the cutting and sizing helpers throw VError; catching it here
    // turns it into the error text that callers expect.
    try {
        Rect final_rect;
        auto cut = cut_picture(*upright, q, final_rect);
        if (!cut) return std::unexpected(cut.error());
        // The exact output box is filled only if neither the picture's edge nor the rotation took
        // anything from the requested rectangle. Otherwise fit_box keeps the requested scale, and
        // the result can be smaller than the asked size even with fixed_output.
        const bool exact = q.fixed_output && q.crop_x >= 0 && q.crop_y >= 0 &&
                           final_rect == Rect{q.crop_x, q.crop_y, q.crop_width, q.crop_height};
        const vips::VImage sized = to_rgb8(exact ? fill_box(*cut, q.output_width, q.output_height) : fit_box(*cut, q));
        auto encoded = encode_jpeg(sized, kEditJpegQuality);
        if (!encoded) return std::unexpected(encoded.error());
        return carry_source_metadata(*encoded, source, sized);
    } catch (const vips::VError& e) {
        return std::unexpected(image_error_text(e));
    }
}

}  // namespace image_edit_detail

std::expected<DerivedAsset, std::string> crop_image_file(JobContext& context, const CatalogPaths& paths,
                                                         const CropRequest& q) {
    // These checks come before the catalogue is opened or a picture decoded, and the later
    // divisions by the crop size rely on them.
    if (q.crop_width == 0 || q.crop_height == 0) return std::unexpected(std::string(kEmptyCrop));
    if (q.output_width < 1 || q.output_width > kMaxEdge) return std::unexpected(std::string(kBadOutputWidth));
    if (q.output_height < 1 || q.output_height > kMaxEdge) return std::unexpected(std::string(kBadOutputHeight));

    auto db = open_catalog_connection(paths.catalog_file);
    if (!db) return std::unexpected(db.error());
    auto source = load_source_path(*db, q.asset_id);
    if (!source) return std::unexpected(source.error());
    if (auto picture = require_picture_path(*source); !picture) return std::unexpected(picture.error());
    // The whole JPEG is rendered in memory before an output file is set up, so a decoding or
    // encoding error ends the command with nothing to clean up.
    auto jpeg = render_crop(*source, q);
    if (!jpeg) return std::unexpected(jpeg.error());

    OutputFile out(paths.catalog_file, q.asset_id, source->parent_path(), kPartFileForm);
    if (auto placed = place_edit_file(out, *source, "_crop", "jpg", *jpeg); !placed) return std::unexpected(placed.error());

    // The file is placed before it is catalogued. The callback then stores the crop settings in
    // the row whose id it is given, over the same connection, and hands a failed update back as an
    // error.
    auto derived = catalogue_derived(context, *db, paths, q.asset_id, out.path(), [&](std::int64_t id) -> std::expected<void, std::string> {
        auto stored = db->execute(
            "UPDATE assets SET crop_zoom=?1, crop_offset_x=?2, crop_offset_y=?3, crop_rotation=?4 WHERE id=?5",
            sql_params(q.crop_zoom, q.crop_offset_x, q.crop_offset_y, q.crop_rotation, id));
        if (!stored) return std::unexpected(sql_error_text(stored.error()));
        return {};
    });
    // Only a successfully catalogued file is kept; on the failing paths out is destroyed without
    // keep().
    if (derived) out.keep();
    return derived;
}

}  // namespace lumarko
