// Normal and specular maps: texture maps read from the brightness of a catalogued image, written
// as new PNG files beside it and catalogued right after it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <cmath>
#include <future>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "base/failure_text.h"
#include "image_edit/internal.h"

namespace lumarko {

namespace fs = std::filesystem;
using namespace image_edit_detail;

namespace {

constexpr std::array<int, 3> kNormalStrengths = {5, 10, 20};

// The stored pixels as 8-bit RGBA, in their stored order (no EXIF turn).
struct Rgba {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> pixels;
};

std::expected<Rgba, std::string> decode_rgba(const fs::path& source) {
    ensure_image_library();
    try {
        vips::VImage image = vips::VImage::new_from_file(source.c_str(),
                                                         vips::VImage::option()->set("fail_on", VIPS_FAIL_ON_TRUNCATED));
        if (image.interpretation() != VIPS_INTERPRETATION_sRGB || image.format() != VIPS_FORMAT_UCHAR) {
            const bool alpha = image.has_alpha();
            image = image.colourspace(VIPS_INTERPRETATION_sRGB);
            if (image.format() != VIPS_FORMAT_UCHAR) image = image.cast(VIPS_FORMAT_UCHAR);
            if (!alpha && image.bands() > 3) image = image.extract_band(0, vips::VImage::option()->set("n", 3));
        }
        if (image.bands() == 3) image = image.bandjoin_const({255});
        if (image.bands() > 4) image = image.extract_band(0, vips::VImage::option()->set("n", 4));
        // Decoded straight into the pixel buffer: a second copy of a large picture costs as
        // much as its decode on a machine where fresh pages are dear.
        Rgba out{image.width(), image.height(), {}};
        out.pixels.resize(static_cast<std::size_t>(out.width) * out.height * 4);
        VipsImage* target = vips_image_new_from_memory(out.pixels.data(), out.pixels.size(), out.width, out.height, 4,
                                                       VIPS_FORMAT_UCHAR);
        if (!target) throw vips::VError();
        const int failed = vips_image_write(image.get_image(), target);
        g_object_unref(target);
        if (failed) throw vips::VError();
        return out;
    } catch (const vips::VError& e) {
        vips_error_clear();
        return std::unexpected(image_error_text(e));
    }
}

std::vector<float> luminance(const Rgba& img) {
    std::vector<float> lum(static_cast<std::size_t>(img.width) * img.height);
    const unsigned char* p = img.pixels.data();
    for (std::size_t i = 0; i < lum.size(); ++i, p += 4)
        lum[i] = (0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2]) / 255.0f;
    return lum;
}

unsigned char to_byte(float v) { return static_cast<unsigned char>(std::clamp(std::round(v), 0.0f, 255.0f)); }

std::vector<unsigned char> normal_map_pixels(int width, int height, const std::vector<float>& lum,
                                             const std::vector<unsigned char>& rgba, float strength) {
    std::vector<unsigned char> out(static_cast<std::size_t>(width) * height * 4, 0);
    auto L = [&](int x, int y) { return lum[static_cast<std::size_t>(y) * width + x]; };
    for (int y = 0; y < height; ++y) {
        const int yu = std::max(y - 1, 0), yd = std::min(y + 1, height - 1);
        for (int x = 0; x < width; ++x) {
            const int xl = std::max(x - 1, 0), xr = std::min(x + 1, width - 1);
            const float gx = (L(xr, yu) + 2.0f * L(xr, y) + L(xr, yd)) - (L(xl, yu) + 2.0f * L(xl, y) + L(xl, yd));
            const float gy = (L(xl, yd) + 2.0f * L(x, yd) + L(xr, yd)) - (L(xl, yu) + 2.0f * L(x, yu) + L(xr, yu));
            const float a = gx * -0.25f * strength;
            const float b = gy * 0.25f * strength;
            const float k = 1.0f / std::sqrt(a * a + b * b + 1.0f);
            const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
            out[i] = to_byte((a * k * 0.5f + 0.5f) * 255.0f);
            out[i + 1] = to_byte((b * k * 0.5f + 0.5f) * 255.0f);
            out[i + 2] = to_byte((k * 0.5f + 0.5f) * 255.0f);
            out[i + 3] = rgba[i + 3];
        }
    }
    return out;
}

std::vector<unsigned char> specular_map_pixels(const std::vector<float>& lum, const std::vector<unsigned char>& rgba) {
    std::vector<unsigned char> out(lum.size() * 4, 0);
    for (std::size_t p = 0; p < lum.size(); ++p) {
        const float t = std::clamp((lum[p] - 0.34f) / 0.46f, 0.0f, 1.0f);
        const unsigned char v = to_byte(t * std::sqrt(t) * 255.0f);  // t^1.5 without pow
        out[p * 4] = out[p * 4 + 1] = out[p * 4 + 2] = v;
        out[p * 4 + 3] = rgba[p * 4 + 3];
    }
    return out;
}

// Encoded in memory and written by us: libvips keeps a failed write's cause in its one error
// buffer, which the maps encoded side by side share, so one map could lose its cause to another
// ("could not be written"). A failed write is named as the image error's text names it.
std::expected<void, std::string> save_png(const fs::path& path, int width, int height,
                                          const std::vector<unsigned char>& pixels) {
    std::string png;
    try {
        vips::VImage image = vips::VImage::new_from_memory(const_cast<unsigned char*>(pixels.data()), pixels.size(),
                                                           width, height, 4, VIPS_FORMAT_UCHAR);
        void* data = nullptr;
        std::size_t size = 0;
        image.write_to_buffer(".png", &data, &size);
        png.assign(static_cast<const char*>(data), size);
        g_free(data);
    } catch (const vips::VError& e) {
        vips_error_clear();
        return std::unexpected(image_error_text(e));
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(system_cause_text(errno));
    int failed = 0;
    for (std::string_view rest = png; !rest.empty() && !failed;) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno != EINTR) failed = errno;
        if (n > 0) rest.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::close(fd) != 0 && !failed) failed = errno;
    if (failed) return std::unexpected(system_cause_text(failed));
    return {};
}

}  // namespace

namespace image_edit_detail {

std::expected<void, std::string> write_texture_maps(const fs::path& catalog, std::int64_t source_id,
                                                    const fs::path& source, TextureMap kind,
                                                    const std::function<std::expected<void, std::string>(const fs::path&)>& written) {
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0)
        return std::unexpected(fmt::format("Originaldatei nicht gefunden: {}", source.string()));
    auto rgba = decode_rgba(source);
    if (!rgba) return std::unexpected(rgba.error());
    const bool normal = kind == TextureMap::normal;
    if (normal && (rgba->width == 0 || rgba->height == 0))
        return std::unexpected(std::string("Normal Maps brauchen ein Bild mit Bildpunkten"));
    const std::vector<float> lum = luminance(*rgba);
    const std::size_t outputs = normal ? kNormalStrengths.size() : 1;
    // The maps are computed and encoded side by side (the PNG encoder runs on one core), each
    // whole into its own temporary file; then, in strength order, each takes its first free name
    // and is catalogued, so a failure leaves what the one-by-one order would: the earlier maps,
    // nothing of the later ones.
    std::array<std::optional<OutputFile>, kNormalStrengths.size()> outs;
    for (std::size_t i = 0; i < outputs; ++i) outs[i].emplace(catalog, source_id, source.parent_path(), kPartFileForm);
    auto encode = [&](std::size_t i) -> std::expected<void, std::string> {
        if (outs[i]->refusal()) return std::unexpected(*outs[i]->refusal());
        if (auto made = outs[i]->create_temp(output_temp_name(), 0644); !made)
            return std::unexpected(io_error_text(std::error_code(made.error(), std::generic_category())));
        const std::vector<unsigned char> pixels =
            normal ? normal_map_pixels(rgba->width, rgba->height, lum, rgba->pixels, static_cast<float>(kNormalStrengths[i]))
                   : specular_map_pixels(lum, rgba->pixels);
        return save_png(outs[i]->temp(), rgba->width, rgba->height, pixels);
    };
    // Declared after `outs`: every encode has ended before an unkept file is removed.
    std::vector<std::future<std::expected<void, std::string>>> encoded;
    for (std::size_t i = 1; i < outputs; ++i) encoded.push_back(std::async(std::launch::async, encode, i));
    for (std::size_t i = 0; i < outputs; ++i) {
        auto saved = i == 0 ? encode(0) : encoded[i - 1].get();
        if (!saved) return std::unexpected(saved.error());
        const std::string suffix = normal ? fmt::format("N{}", kNormalStrengths[i]) : std::string("specular");
        auto placed = place_edit_output(source, suffix, "png", [&](const fs::path& p) { return outs[i]->place(p); });
        if (!placed) return std::unexpected(placed.error());
        // Kept only once catalogued: a map the catalogue did not take goes again.
        if (auto done = written(outs[i]->path()); !done) return done;
        outs[i]->keep();
    }
    return {};
}

}  // namespace image_edit_detail

namespace {

std::expected<std::vector<DerivedAsset>, std::string> write_maps(const std::vector<std::int64_t>& asset_ids,
                                                                 JobContext& context, const CatalogPaths& paths,
                                                                 TextureMap kind) {
    auto db = open_catalog_connection(paths.catalog_file);
    if (!db) return std::unexpected(db.error());
    std::vector<DerivedAsset> made;
    for (std::int64_t id : asset_ids) {
        auto source = load_source_path(*db, id);
        if (!source) return std::unexpected(source.error());
        // Each map is catalogued as soon as it is written, so a later failure keeps it.
        auto done = write_texture_maps(paths.catalog_file, id, *source, kind, [&](const fs::path& file) -> std::expected<void, std::string> {
            auto derived = catalogue_derived(context, *db, paths, id, file);
            if (!derived) return std::unexpected(derived.error());
            made.push_back(std::move(*derived));
            return {};
        });
        if (!done) return std::unexpected(done.error());
    }
    return made;
}

}  // namespace

std::expected<std::vector<DerivedAsset>, std::string> write_normal_maps(const std::vector<std::int64_t>& asset_ids,
                                                                        JobContext& context, const CatalogPaths& paths) {
    return write_maps(asset_ids, context, paths, TextureMap::normal);
}

std::expected<std::vector<DerivedAsset>, std::string> write_specular_maps(const std::vector<std::int64_t>& asset_ids,
                                                                          JobContext& context, const CatalogPaths& paths) {
    return write_maps(asset_ids, context, paths, TextureMap::specular);
}

}  // namespace lumarko
