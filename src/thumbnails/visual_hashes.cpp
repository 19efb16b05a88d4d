// The three visual hashes of a thumbnail (difference hash, mean hash, colour signature) and
// their row in asset_analysis.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "catalogue/catalogue.h"
#include "thumbnails/internal.h"

namespace lumarko {

using namespace thumbnails_detail;

namespace {

// 8-bit samples, `bands` interleaved, held elsewhere.
struct View {
    int width = 0;
    int height = 0;
    int bands = 1;
    const std::uint8_t* px = nullptr;
    std::uint8_t at(int x, int y, int b = 0) const {
        return px[(static_cast<std::size_t>(y) * width + x) * bands + b];
    }
};

// An 8-bit picture as plain samples, `bands` interleaved.
struct Plane {
    int width = 0;
    int height = 0;
    int bands = 1;
    std::vector<std::uint8_t> px;
    std::uint8_t at(int x, int y, int b = 0) const {
        return px[(static_cast<std::size_t>(y) * width + x) * bands + b];
    }
    View view() const { return {width, height, bands, px.data()}; }
};

// lround (halves away from zero) clamped to a byte, inline: it runs for every sample.
std::uint8_t to_byte(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    const int whole = static_cast<int>(v);
    return static_cast<std::uint8_t>(whole + (v - static_cast<float>(whole) >= 0.5f ? 1 : 0));
}

// acc[j] += w * row[j]. The wider body only takes more samples per instruction; each sample
// sees the same float operations in the same order (no fused multiply-add), so the bytes agree.
void add_weighted_row_plain(float* __restrict acc, const std::uint8_t* __restrict row, float w, std::size_t n) {
    for (std::size_t j = 0; j < n; ++j) acc[j] += w * static_cast<float>(row[j]);
}

__attribute__((target("avx2"))) void add_weighted_row_avx2(float* __restrict acc, const std::uint8_t* __restrict row,
                                                           float w, std::size_t n) {
    for (std::size_t j = 0; j < n; ++j) acc[j] += w * static_cast<float>(row[j]);
}

// Chosen once at the first call rather than by an ifunc: an ifunc's resolver runs before a
// sanitizer's runtime is up and crashes the instrumented builds at load.
void add_weighted_row(float* acc, const std::uint8_t* row, float w, std::size_t n) {
    using Body = void (*)(float*, const std::uint8_t*, float, std::size_t);
    static const Body body = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") ? Body{add_weighted_row_avx2} : Body{add_weighted_row_plain};
    }();
    body(acc, row, w, n);
}

// One axis of the triangle resize; the kernel widens by the shrink factor.
Plane resize_axis(const View& in, int out_len, bool horizontal) {
    const int in_len = horizontal ? in.width : in.height;
    if (out_len == in_len)
        return {in.width, in.height, in.bands,
                std::vector<std::uint8_t>(in.px, in.px + static_cast<std::size_t>(in.width) * in.height * in.bands)};
    Plane out{horizontal ? out_len : in.width, horizontal ? in.height : out_len, in.bands, {}};
    out.px.resize(static_cast<std::size_t>(out.width) * out.height * out.bands);
    const float ratio = static_cast<float>(in_len) / static_cast<float>(out_len);
    const float scale = std::max(ratio, 1.0f);
    const float support = scale;
    const int other = horizontal ? in.height : in.width;
    std::vector<float> weights, row_acc;
    for (int o = 0; o < out_len; ++o) {
        const float centre = (static_cast<float>(o) + 0.5f) * ratio;
        int left = std::clamp(static_cast<int>(std::floor(centre - support)), 0, in_len - 1);
        int right = std::clamp(static_cast<int>(std::ceil(centre + support)), left + 1, in_len);
        weights.assign(static_cast<std::size_t>(right - left), 0.0f);
        float total = 0;
        for (int i = left; i < right; ++i) {
            const float d = std::fabs((static_cast<float>(i) - (centre - 0.5f)) / scale);
            const float w = d < 1 ? 1 - d : 0;
            weights[static_cast<std::size_t>(i - left)] = w;
            total += w;
        }
        if (total != 0)
            for (float& w : weights) w /= total;
        if (!horizontal) {
            // Whole rows at a time: each sample still sums its taps in the same order, so the
            // bytes are those of the column walk, read in memory order.
            const std::size_t row_len = static_cast<std::size_t>(in.width) * in.bands;
            row_acc.assign(row_len, 0.0f);
            for (int i = left; i < right; ++i) {
                // A zero tap adds +0 to sums that are never negative: skipping it changes no bit.
                const float w = weights[static_cast<std::size_t>(i - left)];
                if (w != 0) add_weighted_row(row_acc.data(), in.px + static_cast<std::size_t>(i) * row_len, w, row_len);
            }
            std::uint8_t* dst = out.px.data() + static_cast<std::size_t>(o) * row_len;
            for (std::size_t j = 0; j < row_len; ++j) dst[j] = to_byte(row_acc[j]);
            continue;
        }
        for (int k = 0; k < other; ++k)
            for (int b = 0; b < in.bands; ++b) {
                float acc = 0;
                for (int i = left; i < right; ++i)
                    acc += weights[static_cast<std::size_t>(i - left)] * (horizontal ? in.at(i, k, b) : in.at(k, i, b));
                const int x = horizontal ? o : k, y = horizontal ? k : o;
                out.px[(static_cast<std::size_t>(y) * out.width + x) * out.bands + b] = to_byte(acc);
            }
    }
    return out;
}

Plane resize(const View& in, int w, int h) { return resize_axis(resize_axis(in, h, false).view(), w, true); }

// Pictures of thumbnail size keep their buffers on the thread for the next one: on this kind of
// machine fresh pages for each picture cost more than its decode.
constexpr std::size_t kKeptBufferBytes = std::size_t(8) << 20;

struct Scratch {
    std::vector<std::uint8_t> decoded;
    std::vector<std::uint8_t> grey;
    void trim() {
        if (decoded.capacity() > kKeptBufferBytes) std::vector<std::uint8_t>().swap(decoded);
        if (grey.capacity() > kKeptBufferBytes) std::vector<std::uint8_t>().swap(grey);
    }
};

// The luma rule the stored hashes were made with, for one pixel.
std::uint8_t float_luma(unsigned r, unsigned g, unsigned b) {
    return to_byte((0.2126f * (r / 255.0f) + 0.7152f * (g / 255.0f) + 0.0722f * (b / 255.0f)) * 255.0f);
}

View grey_of(const View& rgb, std::vector<std::uint8_t>& storage) {
    if (rgb.bands == 1) return rgb;
    storage.resize(static_cast<std::size_t>(rgb.width) * rgb.height);
    luma_of_rgb(rgb.px, storage.data(), storage.size());
    return {rgb.width, rgb.height, 1, storage.data()};
}

Plane rgb_of(const View& p) {
    const std::size_t n = static_cast<std::size_t>(p.width) * p.height;
    Plane c{p.width, p.height, 3, std::vector<std::uint8_t>(n * 3)};
    for (std::size_t i = 0; i < n; ++i) c.px[i * 3] = c.px[i * 3 + 1] = c.px[i * 3 + 2] = p.px[i];
    return c;
}

std::expected<vips::VImage, std::string> open_for_hashing(const std::filesystem::path& path) {
    ensure_image_library();
    if (const char* loader = loader_by_signature(path)) {
        VipsImage* out = nullptr;
        if (vips_call(loader, path.c_str(), &out, "fail_on", VIPS_FAIL_ON_TRUNCATED, "access", VIPS_ACCESS_SEQUENTIAL,
                      nullptr) == 0)
            return vips::VImage(out);
        // The plain open below answers with its own text; this attempt's lines leave the buffer.
        (void)library_error_text(vips::VError(), loader);
    }
    return open_with_library(path, VIPS_ACCESS_SEQUENTIAL);
}

// Rows asked of libvips at a time: small enough for its kept buffers, so no fresh pages per picture.
constexpr int kStripRows = 32;

// The pixels of `img` into `out`, computed on this thread: a write into a memory image would run
// them through a thread pool, whose start and hand-offs cost more than a thumbnail's decode.
bool read_pixels(const vips::VImage& img, std::uint8_t* out) {
    VipsRegion* region = vips_region_new(img.get_image());
    if (!region) return false;
    const int width = img.width(), height = img.height();
    const std::size_t line = static_cast<std::size_t>(width) * img.bands();
    bool ok = true;
    for (int y = 0; y < height; y += kStripRows) {
        VipsRect strip{0, y, width, std::min(kStripRows, height - y)};
        if (vips_region_prepare(region, &strip) != 0) {
            ok = false;
            break;
        }
        const std::size_t skip = VIPS_REGION_LSKIP(region);
        const auto* src = reinterpret_cast<const std::uint8_t*>(VIPS_REGION_ADDR(region, 0, y));
        if (skip == line)
            std::memcpy(out + static_cast<std::size_t>(y) * line, src, line * strip.height);
        else
            for (int k = 0; k < strip.height; ++k)
                std::memcpy(out + static_cast<std::size_t>(y + k) * line, src + k * skip, line);
    }
    g_object_unref(region);
    return ok;
}

}  // namespace

// libvips' sniffing asks every loader in turn, which costs more than decoding a thumbnail; the
// usual formats are known from their first bytes. Names ending in "]" carry load options for
// libvips and go the plain way.
const char* thumbnails_detail::loader_by_signature(const std::filesystem::path& path) {
    const std::string& name = path.native();
    if (name.empty() || name.back() == ']') return nullptr;
    unsigned char head[12] = {};
    std::FILE* f = std::fopen(name.c_str(), "rb");
    if (!f) return nullptr;
    const std::size_t got = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    if (got >= 3 && head[0] == 0xff && head[1] == 0xd8 && head[2] == 0xff) return "jpegload";
    static constexpr unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (got >= 8 && std::memcmp(head, kPng, 8) == 0) return "pngload";
    if (got >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WEBP", 4) == 0) return "webpload";
    return nullptr;
}

vips::VImage thumbnails_detail::hash_bands(vips::VImage img) {
    const bool grey = img.interpretation() == VIPS_INTERPRETATION_B_W || img.interpretation() == VIPS_INTERPRETATION_GREY16 ||
                      img.bands() <= 2;
    if (img.has_alpha()) img = img.extract_band(0, vips::VImage::option()->set("n", img.bands() - 1));
    if (grey) {
        if (img.bands() > 1) img = img.extract_band(0);
        if (img.format() != VIPS_FORMAT_UCHAR) img = img.colourspace(VIPS_INTERPRETATION_B_W);
    } else if (img.interpretation() != VIPS_INTERPRETATION_sRGB || img.format() != VIPS_FORMAT_UCHAR || img.bands() != 3) {
        img = img.colourspace(VIPS_INTERPRETATION_sRGB);
        if (img.bands() > 3) img = img.extract_band(0, vips::VImage::option()->set("n", 3));
    }
    if (img.format() != VIPS_FORMAT_UCHAR) img = img.cast(VIPS_FORMAT_UCHAR);
    return img;
}

std::expected<HashPixels, std::string> thumbnails_detail::decode_for_hashing(const std::filesystem::path& path,
                                                                             std::vector<std::uint8_t>& pixels) {
    auto opened = open_for_hashing(path);
    if (!opened) return std::unexpected(opened.error());
    if (auto refused = pixel_limit_error(*opened)) return std::unexpected(*refused);
    vips::VImage img;
    try {
        img = hash_bands(*opened);
    } catch (const vips::VError& e) {
        return std::unexpected(library_error_text(e));
    }
    if (img.width() <= 0 || img.height() <= 0) return std::unexpected(std::string("Bild enthält keine Pixel"));
    pixels.resize(static_cast<std::size_t>(img.width()) * img.height() * img.bands());
    if (!read_pixels(img, pixels.data())) {
        const char* loader = nullptr;
        if (vips_image_get_typeof(opened->get_image(), VIPS_META_LOADER) == 0 ||
            vips_image_get_string(opened->get_image(), VIPS_META_LOADER, &loader) != 0)
            loader = nullptr;
        return std::unexpected(library_error_text(vips::VError(), loader ? loader : ""));
    }
    return HashPixels{img.width(), img.height(), img.bands()};
}

void thumbnails_detail::luma_of_rgb(const std::uint8_t* rgb, std::uint8_t* out, std::size_t count) {
    // The weights are whole ten-thousandths, so integers round like the float rule everywhere but
    // at exact halves, where the float error decides: those few pixels take the float rule.
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned r = rgb[i * 3], g = rgb[i * 3 + 1], b = rgb[i * 3 + 2];
        const unsigned t = 2126u * r + 7152u * g + 722u * b + 5000u;
        const unsigned q = t / 10000u;
        out[i] = q * 10000u == t ? float_luma(r, g, b) : static_cast<std::uint8_t>(q);
    }
}

std::expected<VisualHashes, std::string> compute_visual_hashes(const std::filesystem::path& path) {
    thread_local Scratch scratch;
    struct Trim {
        Scratch& s;
        ~Trim() { s.trim(); }
    } trim{scratch};
    auto decoded = decode_for_hashing(path, scratch.decoded);
    if (!decoded) return std::unexpected(decoded.error());
    const View picture{decoded->width, decoded->height, decoded->bands, scratch.decoded.data()};
    const View grey = grey_of(picture, scratch.grey);

    std::vector<std::uint8_t> bits;
    bits.reserve(128);
    const Plane wide = resize(grey, 9, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) bits.push_back(wide.at(x, y) > wide.at(x + 1, y) ? 1 : 0);
    const Plane tall = resize(grey, 8, 9);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) bits.push_back(tall.at(x, y) > tall.at(x, y + 1) ? 1 : 0);
    VisualHashes out;
    out.visual_hash = bits_to_hex(bits);

    const Plane mean_plane = resize(grey, 16, 16);
    std::uint32_t sum = 0;
    for (std::uint8_t v : mean_plane.px) sum += v;
    const std::uint32_t mean = sum / 256;
    bits.clear();
    for (std::uint8_t v : mean_plane.px) bits.push_back(v >= mean ? 1 : 0);
    out.perceptual_hash = bits_to_hex(bits);

    const Plane colour = picture.bands == 3 ? resize(picture, 32, 32) : resize(rgb_of(picture).view(), 32, 32);
    std::array<std::uint32_t, 64> bins{};
    for (std::size_t i = 0; i < 1024; ++i)
        ++bins[(colour.px[i * 3] / 64) * 16 + (colour.px[i * 3 + 1] / 64) * 4 + colour.px[i * 3 + 2] / 64];
    std::uint32_t max = *std::max_element(bins.begin(), bins.end());
    if (max == 0) max = 1;
    out.color_signature.reserve(128);
    for (std::uint32_t c : bins) out.color_signature += fmt::format("{:02x}", std::min<std::uint32_t>(c * 255 / max, 255));
    return out;
}

std::expected<void, std::string> save_asset_analysis(SqlConnection& db, std::int64_t asset_id,
                                                     const std::expected<VisualHashes, std::string>& outcome) {
    const std::int64_t now = now_unix_seconds();
    SqlResult<std::int64_t> r;
    if (outcome) {
        r = db.execute(
            "INSERT INTO asset_analysis (asset_id, visual_hash, perceptual_hash, color_signature, visual_hash_version, "
            "visual_hash_indexed_at, visual_hash_error, embedding_version, updated_at) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, NULL, 0, ?6) "
            "ON CONFLICT(asset_id) DO UPDATE SET visual_hash=excluded.visual_hash, perceptual_hash=excluded.perceptual_hash, "
            "color_signature=excluded.color_signature, visual_hash_version=excluded.visual_hash_version, "
            "visual_hash_indexed_at=excluded.visual_hash_indexed_at, visual_hash_error=NULL, updated_at=excluded.updated_at",
            sql_params(asset_id, outcome->visual_hash, outcome->perceptual_hash, outcome->color_signature,
                       kVisualHashVersion, now));
    } else {
        r = db.execute(
            "INSERT INTO asset_analysis (asset_id, visual_hash, perceptual_hash, color_signature, visual_hash_version, "
            "visual_hash_indexed_at, visual_hash_error, embedding_version, updated_at) "
            "VALUES (?1, NULL, NULL, NULL, ?2, ?3, ?4, 0, ?3) "
            "ON CONFLICT(asset_id) DO UPDATE SET visual_hash=NULL, perceptual_hash=NULL, color_signature=NULL, "
            "visual_hash_version=excluded.visual_hash_version, visual_hash_indexed_at=excluded.visual_hash_indexed_at, "
            "visual_hash_error=excluded.visual_hash_error, updated_at=excluded.updated_at",
            sql_params(asset_id, kVisualHashVersion, now, outcome.error()));
    }
    if (!r) return std::unexpected(sql_error_text(r.error()));
    thumbnails_detail::note_asset_analysis_saved();
    return {};
}

std::string bits_to_hex(std::span<const std::uint8_t> bits) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve((bits.size() + 3) / 4);
    for (std::size_t i = 0; i < bits.size(); i += 4) {
        unsigned v = 0;
        for (std::size_t k = 0; k < 4; ++k) v = (v << 1) | (i + k < bits.size() && bits[i + k] ? 1u : 0u);
        out += kDigits[v];
    }
    return out;
}

}  // namespace lumarko
