// The last steps of every preview: upright, area-average fit, 8-bit RGB and baseline JPEG.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "thumbnails/fit.h"
#include "thumbnails/internal.h"

namespace lumarko::thumbnails_detail {

namespace {

// EXIF orientations 5 to 8 include a quarter turn or a transpose, so width and height change
// places: 4000 × 3000 stored with orientation 6 is 3000 × 4000 upright. No orientation counts as
// upright.
bool swaps_axes(std::optional<std::uint32_t> o) { return o && *o >= 5 && *o <= 8; }

// The alpha band scaled to 0..255, whatever the sample depth of the picture.
vips::VImage alpha8(const vips::VImage& in, VipsInterpretation interp) {
    vips::VImage alpha = in.extract_band(in.bands() - 1);
    // The full scale of alpha: 16-bit samples reach 65535, linear float pictures 1.
    const double max = alpha.format() == VIPS_FORMAT_USHORT ? 65535.0 : interp == VIPS_INTERPRETATION_scRGB ? 1.0 : 255.0;
    // Already on the 0..255 scale, so the band is passed on untouched.
    if (alpha.format() == VIPS_FORMAT_UCHAR && max == 255.0) return alpha;
    return (alpha * (255.0 / max)).cast(VIPS_FORMAT_UCHAR);
}

// 8-bit grey or RGB without alpha. Transparent parts are laid over the grid's tile colour: the
// colour values stored under them are often black and mean nothing.
vips::VImage to_grey_or_rgb8(vips::VImage in) {
    // Read while all bands are still present, because the guess also looks at the band count. Both
    // the alpha scale and the choice of colour branch depend on it.
    VipsInterpretation interp = vips_image_guess_interpretation(in.get_image());
    std::optional<vips::VImage> alpha;
    // Alpha is taken off first so that the colour conversions below see colour bands only; it is
    // joined again just before flattening.
    if (in.has_alpha()) {
        alpha = alpha8(in, interp);
        in = in.extract_band(0, vips::VImage::option()->set("n", in.bands() - 1));
    }
    if (interp == VIPS_INTERPRETATION_CMYK && in.bands() >= 4) {
        in = in.extract_band(0, vips::VImage::option()->set("n", 4)).colourspace(VIPS_INTERPRETATION_sRGB);
    } else if (in.bands() < 3) {
        in = in.extract_band(0);
        // 8-bit grey needs no conversion; other depths go through libvips' colour conversion to
        // 8-bit grey.
        if (in.format() != VIPS_FORMAT_UCHAR) {
            // Changes the tag, not the samples: it tells the conversion to read them as 16-bit
            // grey.
            if (interp == VIPS_INTERPRETATION_GREY16) in = in.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_GREY16));
            in = in.colourspace(VIPS_INTERPRETATION_B_W);
        }
    } else {
        if (in.bands() > 3) in = in.extract_band(0, vips::VImage::option()->set("n", 3));
        // 8-bit pictures already tagged as RGB, or without a colour meaning, pass unchanged; all
        // others are converted to sRGB.
        if (in.format() != VIPS_FORMAT_UCHAR || (interp != VIPS_INTERPRETATION_sRGB && interp != VIPS_INTERPRETATION_RGB &&
                                                 interp != VIPS_INTERPRETATION_MULTIBAND)) {
            // These tags do not describe three colour bands, so the sample format decides instead:
            // 16-bit becomes RGB16, anything else sRGB. Other tags, such as Lab, are kept for the
            // conversion.
            if (interp == VIPS_INTERPRETATION_MULTIBAND || interp == VIPS_INTERPRETATION_B_W ||
                interp == VIPS_INTERPRETATION_GREY16)
                interp = in.format() == VIPS_FORMAT_USHORT ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB;
            in = in.copy(vips::VImage::option()->set("interpretation", interp)).colourspace(VIPS_INTERPRETATION_sRGB);
        }
        if (in.bands() > 3) in = in.extract_band(0, vips::VImage::option()->set("n", 3));
    }
    // area_reduce reads the samples as single bytes, so no other format may leave this function.
    if (in.format() != VIPS_FORMAT_UCHAR) in = in.cast(VIPS_FORMAT_UCHAR);
    if (!alpha) return in;
    // The tile colour is not grey, so a grey picture with alpha comes out as RGB.
    if (in.bands() == 1) in = in.bandjoin(in).bandjoin(in);
    // Flattening mixes by alpha: at 0 the result is the tile colour (223, 229, 226), at 255 the
    // picture's own colour, in between a weighted mean.
    const auto& [r, g, b] = kThumbnailBackground;
    return in.bandjoin(*alpha)
        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
        .flatten(vips::VImage::option()
                     ->set("background", std::vector<double>{double(r), double(g), double(b)})
                     ->set("max_alpha", 255.0))
        .cast(VIPS_FORMAT_UCHAR);
}

// Goes through Picture and back, because the EXIF turn works on that type.
vips::VImage orient(const vips::VImage& in, std::optional<std::uint32_t> orientation) {
    return as_vimage(apply_exif_orientation(to_picture(in), orientation));
}

// Source spans of one axis of the reduced picture, in source order.
std::vector<Span> source_spans(std::uint32_t upright_length, std::uint32_t out_count, bool reversed) {
    std::vector<Span> spans = area_spans(upright_length, out_count);
    if (!reversed) return spans;
    std::vector<Span> mirrored(spans.size());
    for (std::size_t t = 0; t < spans.size(); ++t) {
        // Walks the spans backwards and measures them from the other end. Length 10 in 3 parts
        // gives [0,4) [4,7) [7,10), mirrored [0,3) [3,6) [6,10). The uneven widths are why
        // reversed axes cannot simply use the plain spans.
        const Span& s = spans[spans.size() - 1 - t];
        mirrored[t] = {upright_length - s.end, upright_length - s.begin};
    }
    return mirrored;
}

// acc[i] += row[i], in blocks of a fixed length: the compiler turns those into vector code at
// the build's usual optimisation level, which it does not for the plain loop.
void add_row(std::uint32_t* __restrict acc, const unsigned char* __restrict row, std::size_t n) {
    constexpr std::size_t kBlock = 32;
    std::size_t i = 0;
    for (; i + kBlock <= n; i += kBlock)
        for (std::size_t k = 0; k < kBlock; ++k) acc[i + k] += row[i + k];
    // The rest that fills no block: of 70 values, 64 go through two blocks and 6 through this
    // loop.
    for (; i < n; ++i) acc[i] += row[i];
}

}  // namespace

std::vector<Span> area_spans(std::uint32_t length, std::uint32_t count) {
    std::vector<Span> spans(count);
    const double step = static_cast<double>(length) / static_cast<double>(count);
    // Neighbouring spans use the same edge value, so they leave no gap and never overlap. The
    // clamp keeps a product that rounds slightly above the length from being lifted one past the
    // end.
    auto edge = [&](std::uint32_t k) {
        double v = std::ceil(static_cast<double>(k) * step);
        return static_cast<std::uint32_t>(std::clamp(v, 0.0, static_cast<double>(length)));
    };
    // With more outputs than source pixels some spans are empty: length 2 in 4 parts gives [0,1)
    // [1,1) [1,2) [2,2). fitted_size never enlarges, so the fitting path does not ask for that.
    for (std::uint32_t k = 0; k < count; ++k) spans[k] = {edge(k), edge(k + 1)};
    return spans;
}

std::pair<std::uint32_t, std::uint32_t> fitted_size(std::uint32_t width, std::uint32_t height, std::uint32_t edge) {
    if (edge == 0 || (width <= edge && height <= edge)) return {width, height};
    // The smaller ratio wins, so both sides fit: 6000 × 4000 with edge 640 gives 640 × 427.
    const double ratio = std::min(static_cast<double>(edge) / width, static_cast<double>(edge) / height);
    auto side = [&](std::uint32_t v) {
        // At least one pixel stays on very thin pictures: 5000 × 2 with edge 640 would round its
        // height of 0.256 to 0.
        return static_cast<std::uint32_t>(std::max(1.0, std::round(static_cast<double>(v) * ratio)));
    };
    return {side(width), side(height)};
}

std::expected<vips::VImage, std::string> area_reduce(const vips::VImage& in, const std::vector<Span>& cols,
                                                     const std::vector<Span>& rows) {
    const int bands = in.bands();
    const std::size_t sw = static_cast<std::size_t>(in.width());
    const std::size_t tw = cols.size(), th = rows.size();
    // One sum per source column and band, used for one output row at a time. 32 bits hold
    // 16,843,009 rows of value 255, far more than a span covers in practice.
    std::vector<std::uint32_t> acc(sw * bands);
    std::vector<unsigned char> out(tw * th * bands);
    try {
        vips::VRegion region = vips::VRegion::new_from_image(in);
        constexpr std::uint32_t kStrip = 64;
        std::uint32_t strip_top = 0, strip_rows = 0;
        for (std::size_t j = 0; j < th; ++j) {
            std::fill(acc.begin(), acc.end(), 0u);
            const Span rs = rows[j];
            for (std::uint32_t y = rs.begin; y < rs.end; ++y) {
                // The strip is kept across output rows and renewed only when y leaves it. The
                // initial strip of 0 rows makes the first y prepare one.
                if (y < strip_top || y >= strip_top + strip_rows) {
                    strip_top = y;
                    // The last strip is cut at the lower edge: a height of 150 is read as 64, 64
                    // and 22 rows.
                    strip_rows = std::min<std::uint32_t>(kStrip, static_cast<std::uint32_t>(in.height()) - y);
                    region.prepare(0, static_cast<int>(strip_top), static_cast<int>(sw), static_cast<int>(strip_rows));
                }
                // The address is valid only for rows inside the prepared strip, hence the check
                // before it. Bands lie interleaved, so one row is sw * bands bytes.
                add_row(acc.data(), region.addr(0, static_cast<int>(y)), sw * bands);
            }
            // Held in 64 bits so that the product with the column count below cannot overflow 32
            // bits.
            const std::uint64_t nrows = rs.end - rs.begin;
            unsigned char* o = out.data() + j * tw * bands;
            for (std::size_t i = 0; i < tw; ++i) {
                const Span cs = cols[i];
                const std::uint64_t count = nrows * (cs.end - cs.begin);
                for (int b = 0; b < bands; ++b) {
                    std::uint64_t sum = 0;
                    for (std::uint32_t x = cs.begin; x < cs.end; ++x) sum += acc[x * bands + b];
                    // Adding half the count rounds to nearest: sum 10 over 4 pixels is (10 + 2) /
                    // 4 = 3. An empty span gives 0 instead of a division by zero, and the mean
                    // never exceeds 255.
                    o[i * bands + b] = count ? static_cast<unsigned char>((sum + count / 2) / count) : 0;
                }
            }
        }
    } catch (const vips::VError& e) {
        return std::unexpected(library_error_text(e));
    }
    // Must come from g_malloc, because the image takes the buffer over and releases it with
    // g_free. The vector's own memory could not be handed over.
    void* owned = g_malloc(out.size());
    std::memcpy(owned, out.data(), out.size());
    vips::VImage small = vips::VImage::new_from_memory_steal(owned, out.size(), static_cast<int>(tw),
                                                              static_cast<int>(th), bands, VIPS_FORMAT_UCHAR);
    return small.copy(vips::VImage::option()->set(
        "interpretation", bands == 1 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB));
}

std::expected<vips::VImage, std::string> fitted_upright(const Picture& decoded, std::optional<std::uint32_t> orientation,
                                                        std::uint32_t edge) {
    try {
        // Alpha is flattened before the reduction, so that meaningless colours under transparent
        // parts do not enter the means.
        vips::VImage pixels = to_grey_or_rgb8(as_vimage(decoded));
        const std::uint32_t sw = static_cast<std::uint32_t>(pixels.width());
        const std::uint32_t sh = static_cast<std::uint32_t>(pixels.height());
        const bool swap = swaps_axes(orientation);
        // The fit is worked out on the upright size: 4000 × 3000 stored with orientation 6 is 3000
        // × 4000 here and becomes 480 × 640 for edge 640.
        const std::uint32_t uw = swap ? sh : sw, uh = swap ? sw : sh;
        auto [nw, nh] = fitted_size(uw, uh, edge);

        vips::VImage upright;
        // Also taken for edge 0 and for pictures that already fit: these are only turned.
        if (nw == uw && nh == uh) {
            upright = orient(pixels, orientation);
        } else {
            // Reduce in the stored orientation with the spans of the upright picture mapped onto
            // it, then turn the small result: the same pixels as turning first, at a fraction of the cost.
            const std::uint32_t o = orientation.value_or(1);
            bool rev_x = false, rev_y = false;
            // The flags tell which stored axis runs against its upright counterpart. With
            // orientation 6 the top stored row ends up as the right-hand column, so rows are
            // reversed. 1, 5 and unknown values reverse nothing; 5 only swaps the axes.
            switch (o) {
            case 2: rev_x = true; break;
            case 3: rev_x = rev_y = true; break;
            case 4: rev_y = true; break;
            case 6: rev_y = true; break;
            case 7: rev_x = rev_y = true; break;
            case 8: rev_x = true; break;
            default: break;
            }
            // When the axes swap, stored columns become upright rows, so they take the spans of
            // the upright height. In the example above, 640 column and 480 row spans give a 640 ×
            // 480 result, which the turn makes 480 × 640.
            std::vector<Span> cols = swap ? source_spans(uh, nh, rev_x) : source_spans(uw, nw, rev_x);
            std::vector<Span> rows = swap ? source_spans(uw, nw, rev_y) : source_spans(uh, nh, rev_y);
            auto small = area_reduce(pixels, cols, rows);
            if (!small) return std::unexpected(small.error());
            upright = orient(*small, orientation);
        }
        // Grey is widened to three equal bands only here, so the reduction had one band to sum
        // instead of three.
        if (upright.bands() == 1)
            upright = upright.bandjoin(upright).bandjoin(upright)
                          .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
        return upright;
    } catch (const vips::VError& e) {
        return std::unexpected(library_error_text(e));
    }
}

std::expected<std::vector<unsigned char>, std::string> fitted_jpeg(const Picture& decoded,
                                                                   std::optional<std::uint32_t> orientation,
                                                                   std::uint32_t edge, std::uint8_t quality) {
    auto upright = fitted_upright(decoded, orientation, edge);
    if (!upright) return std::unexpected(upright.error());
    try {
        void* buf = nullptr;
        std::size_t len = 0;
        // Lazy steps still pending run here, so their errors also surface as VError. Leaving out
        // the metadata matters because the pixels are already upright: a kept orientation tag
        // would make viewers turn them again.
        upright->write_to_buffer(".jpg", &buf, &len,
                                vips::VImage::option()
                                    ->set("Q", static_cast<int>(quality))
                                    ->set("strip", true)
                                    ->set("interlace", false)
                                    ->set("optimize_coding", true));
        // The buffer belongs to GLib's allocator, so its bytes are copied out before it is freed
        // with g_free.
        std::vector<unsigned char> bytes(static_cast<unsigned char*>(buf), static_cast<unsigned char*>(buf) + len);
        g_free(buf);
        return bytes;
    } catch (const vips::VError& e) {
        return std::unexpected(library_error_text(e));
    }
}

// A used-up disk quota counts like a full disk.
bool is_storage_error(int err) { return err == ENOSPC || err == EDQUOT || err == EROFS; }

std::expected<int, WriteFailure> create_target(const std::filesystem::path& target) {
    // Old content is gone as soon as this succeeds, not only once the new bytes are written.
    // O_CLOEXEC keeps the descriptor out of tool processes started meanwhile.
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(WriteFailure{errno, system_error_text(errno)});
    return fd;
}

// Takes over the descriptor and closes it on success and on failure, so callers must not use it
// afterwards. On failure the target stays behind, possibly partly written. Empty input just closes
// the file and succeeds.
std::expected<void, WriteFailure> write_and_close(int fd, const std::vector<unsigned char>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            // A signal came before anything was written, so the same piece is tried again.
            if (errno == EINTR) continue;
            // Saved first, because close() may overwrite errno.
            int err = errno;
            ::close(fd);
            return std::unexpected(WriteFailure{err, system_error_text(err)});
        }
        // A write may take only part of the bytes: after 65,536 of 100,000 the next round offers
        // the remaining 34,464.
        done += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only on closing, so this result counts as well.
    if (::close(fd) != 0) return std::unexpected(WriteFailure{errno, system_error_text(errno)});
    return {};
}

}  // namespace lumarko::thumbnails_detail
