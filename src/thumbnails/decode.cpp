// Turning picture files into pixels: libvips for the common formats and AVIF stills, FFmpeg for
// PSD, AVIF sequences and PICT, reduced-scale decoding of very large JPEGs, and the EXIF orientations.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <csetjmp>
#include <memory>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include <fmt/format.h>

#include "base/text.h"
#include "base/failure_text.h"
#include "media_tools/media_tools.h"
#include "platform/process.h"
#include "thumbnails/internal.h"

namespace lumarko {

using namespace thumbnails_detail;

namespace thumbnails_detail {

vips::VImage as_vimage(const Picture& picture) { return vips::VImage(picture.vips_image(), vips::NOSTEAL); }

Picture to_picture(const vips::VImage& image) {
    VipsImage* raw = image.get_image();
    g_object_ref(raw);
    return Picture(raw);
}

namespace {

std::vector<std::string> error_lines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
        if (!line.empty()) lines.emplace_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::string_view error_domain(std::string_view line) {
    std::size_t colon = line.find(": ");
    return colon == std::string_view::npos ? std::string_view{} : line.substr(0, colon);
}

// Lines of libvips' error buffer that no failure has taken yet, with the time each was first
// seen. Guarded by g_error_buffer_mutex, like every take-and-refill of the buffer.
std::mutex g_error_buffer_mutex;
std::map<std::string, std::chrono::steady_clock::time_point> g_waiting_lines;
// A line no failure takes within this time was left by a decode that went on (a warning).
constexpr std::chrono::seconds kStaleLine{5};

}  // namespace

namespace {

// The decoder a loader's messages name: "jpegload_source" -> "jpeg". Lines whose domain holds
// another decoder's name come from another file's failure.
std::string decoder_family(std::string_view loader) {
    std::string name = ascii_lower(loader);
    for (std::string_view suffix : {"_source", "_buffer", "_file"})
        if (name.ends_with(suffix)) name.resize(name.size() - suffix.size());
    if (name.ends_with("load")) name.resize(name.size() - 4);
    return name;
}

constexpr std::array<std::string_view, 20> kDecoderNames{"jpeg", "png", "webp", "tiff", "magick", "gif", "heif",
                                                         "jxl", "jp2k", "openjpeg", "svg", "pdf", "poppler", "exr",
                                                         "fits", "rad", "ppm", "openslide", "nifti", "raw"};

bool domain_names(std::string_view line, std::string_view family) {
    return !family.empty() && ascii_lower(error_domain(line)).find(family) != std::string::npos;
}

bool domain_names_a_decoder(std::string_view line) {
    const std::string domain = ascii_lower(error_domain(line));
    return std::any_of(kDecoderNames.begin(), kDecoderNames.end(),
                       [&](std::string_view n) { return domain.find(n) != std::string::npos; });
}

// One line for the user: the decoder stays named in front, its English message becomes German;
// the raw line goes to the log.
std::string german_line(std::string_view line) {
    log_raw_failure("libvips", line);
    if (line.find("is not a known file format") != std::string_view::npos) return vips_cause_text(line);
    const std::string_view domain = error_domain(line);
    if (domain.empty()) return vips_cause_text(line);
    return fmt::format("{}: {}", domain, vips_cause_text(line.substr(domain.size() + 2)));
}

// Picks this failure's lines. Without a loader: the last lines of the exception's copy, written
// by one decoder. With one: the lines naming its decoder, from the copy or, when another
// thread's read put them back meanwhile, from the buffer itself.
std::vector<std::string> own_lines(const std::vector<std::string>& seen, const std::vector<std::string>& current,
                                   std::string_view family) {
    if (family.empty()) {
        if (seen.empty()) return {};
        std::size_t first = seen.size() - 1;
        const std::string_view domain = error_domain(seen.back());
        while (first > 0 && !domain.empty() && error_domain(seen[first - 1]) == domain) --first;
        return {seen.begin() + static_cast<std::ptrdiff_t>(first), seen.end()};
    }
    std::vector<std::string> own;
    for (const auto* lines : {&seen, &current}) {
        for (const auto& line : *lines)
            if (domain_names(line, family) && std::find(own.begin(), own.end(), line) == own.end()) own.push_back(line);
        if (!own.empty()) return own;
    }
    // No line names the decoder: keep the failure's lines that name no decoder at all.
    for (const auto& line : seen)
        if (!domain_names_a_decoder(line) && std::find(own.begin(), own.end(), line) == own.end()) own.push_back(line);
    return own;
}

}  // namespace

// libvips keeps one error buffer for the whole process: lines of other workers' failures stand
// in it, and a decode that succeeds may leave a warning line there (a damaged JPEG that still
// decodes). The exception holds the buffer as it was right after this thread's failing call,
// and libvips itself clears it at times (format sniffing, unknown options), so a failure's own
// line may be gone from the copy. This failure's lines are taken out of the buffer; the other
// lines are put back for the failures still on their way, until stale.
std::string library_error_text(const vips::VError& e, std::string_view loader) {
    const std::string family = decoder_family(loader);
    std::vector<std::string> seen = error_lines(e.what());

    std::lock_guard lock(g_error_buffer_mutex);
    const auto now = std::chrono::steady_clock::now();
    char* buffer = vips_error_buffer_copy();
    std::vector<std::string> current = error_lines(buffer ? buffer : "");
    g_free(buffer);
    const std::vector<std::string> picked = own_lines(seen, current, family);
    std::string text;
    std::vector<std::string> written;
    for (const auto& line : picked) {
        std::string german = german_line(line);
        if (std::find(written.begin(), written.end(), german) != written.end()) continue;
        text += (text.empty() ? "" : "\n") + german;
        written.push_back(std::move(german));
    }
    std::multiset<std::string> taken(picked.begin(), picked.end());
    std::map<std::string, std::chrono::steady_clock::time_point> waiting;
    for (const auto& line : current) {
        if (auto it = taken.find(line); it != taken.end()) {
            taken.erase(it);
            continue;
        }
        auto known = g_waiting_lines.find(line);
        auto since = known == g_waiting_lines.end() ? now : known->second;
        if (now - since > kStaleLine) continue;
        vips_error(nullptr, "%s", line.c_str());
        waiting.try_emplace(line, since);
    }
    g_waiting_lines = std::move(waiting);
    if (!loader.empty() && (text.empty() || !domain_names(text, family)))
        return fmt::format("{}: {}", loader, text.empty() ? "Die Datei ist beschädigt oder unvollständig" : text);
    return text.empty() ? std::string("Unbekannter Fehler der Bildbibliothek") : text;
}

std::string library_error_text() { return library_error_text(vips::VError()); }

std::string system_error_text(int err) { return platform::os_error_text(err); }

std::string too_large_text(std::uint64_t width, std::uint64_t height) {
    return fmt::format("Das Bild ist mit {} × {} Pixeln zu groß für eine Vorschau (höchstens 200 Megapixel)", width,
                       height);
}

std::expected<vips::VImage, std::string> open_with_library(const std::filesystem::path& path, VipsAccess access) {
    ensure_image_library();
    try {
        vips::VImage image = vips::VImage::new_from_file(
            path.c_str(), vips::VImage::option()->set("fail_on", VIPS_FAIL_ON_TRUNCATED)->set("access", access));
        return image;
    } catch (const vips::VError& e) {
        // Sniffed again only on failure, to know whose lines in the shared buffer are this file's.
        const char* loader = vips_foreign_find_load(path.c_str());
        return std::unexpected(library_error_text(e, loader ? loader : ""));
    }
}

std::optional<std::string> pixel_limit_error(const vips::VImage& image) {
    std::uint64_t w = static_cast<std::uint64_t>(image.width());
    std::uint64_t h = static_cast<std::uint64_t>(image.height());
    if (w * h > kMaxDecodedPixels) return too_large_text(w, h);
    return std::nullopt;
}

namespace {

// libvips asks this during a decode; a set flag makes it stop with an error.
void stop_when_cancelled(VipsImage* image, VipsProgress*, void* flag) {
    if (static_cast<std::atomic<bool>*>(flag)->load()) vips_image_set_kill(image, TRUE);
}

}  // namespace

std::expected<vips::VImage, std::string> decode_to_memory(const vips::VImage& image, const CancelFlag& cancel) {
    if (auto refused = pixel_limit_error(image)) return std::unexpected(*refused);
    gulong handler = 0;
    if (cancel) {
        vips_image_set_progress(image.get_image(), TRUE);
        handler = g_signal_connect(image.get_image(), "eval", G_CALLBACK(stop_when_cancelled), cancel.get());
    }
    std::expected<vips::VImage, std::string> out = std::unexpected(std::string());
    try {
        out = image.copy_memory();
    } catch (const vips::VError& e) {
        const char* loader = nullptr;
        if (vips_image_get_typeof(image.get_image(), VIPS_META_LOADER) == 0 ||
            vips_image_get_string(image.get_image(), VIPS_META_LOADER, &loader) != 0)
            loader = nullptr;
        out = std::unexpected(library_error_text(e, loader ? loader : ""));
    }
    if (handler) {
        g_signal_handler_disconnect(image.get_image(), handler);
        vips_image_set_progress(image.get_image(), FALSE);
    }
    if (!out && cancelled(cancel)) return std::unexpected(std::string(kCancelledText));
    return out;
}

}  // namespace thumbnails_detail

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Opens for reading through an 8 KiB buffer; null with errno set on failure.
File open_buffered(const std::filesystem::path& path) {
    File f(std::fopen(path.c_str(), "rb"));
    if (f) std::setvbuf(f.get(), nullptr, _IOFBF, 8192);
    return f;
}

bool extension_is(const std::filesystem::path& path, std::string_view ext) {
    std::string e = path.extension().string();
    return e.size() == ext.size() + 1 && ascii_lower(e.substr(1)) == ext;
}

// The frame header of a JPEG: found by walking the marker segments up to the first SOFn.
struct JpegFrame {
    int precision = 8;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int components = 0;
};

std::expected<JpegFrame, std::string> read_jpeg_frame(std::FILE* f) {
    auto byte = [&]() -> int { return std::fgetc(f); };
    if (byte() != 0xFF || byte() != 0xD8) return std::unexpected("keine JPEG-Datei (SOI fehlt)");
    for (;;) {
        int c = byte();
        if (c == EOF) return std::unexpected("unerwartetes Dateiende im JPEG-Kopf");
        if (c != 0xFF) return std::unexpected(fmt::format("ungültige Markierung 0x{:02x} im JPEG-Kopf", c));
        int marker;
        do marker = byte();
        while (marker == 0xFF);
        if (marker == EOF) return std::unexpected("unerwartetes Dateiende im JPEG-Kopf");
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
        if (marker == 0xD9 || marker == 0xDA) return std::unexpected("JPEG-Kopf ohne Bildrahmen (SOF)");
        int hi = byte(), lo = byte();
        if (hi == EOF || lo == EOF) return std::unexpected("unerwartetes Dateiende im JPEG-Kopf");
        int length = (hi << 8) | lo;
        if (length < 2) return std::unexpected("ungültige Segmentlänge im JPEG-Kopf");
        bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (sof) {
            std::array<int, 6> v{};
            for (int& x : v)
                if ((x = byte()) == EOF) return std::unexpected("unerwartetes Dateiende im JPEG-Kopf");
            JpegFrame frame;
            frame.precision = v[0];
            frame.height = static_cast<std::uint32_t>((v[1] << 8) | v[2]);
            frame.width = static_cast<std::uint32_t>((v[3] << 8) | v[4]);
            frame.components = v[5];
            if (frame.width == 0 || frame.height == 0) return std::unexpected("JPEG-Bildrahmen ohne Größe");
            return frame;
        }
        if (std::fseek(f, length - 2, SEEK_CUR) != 0) return std::unexpected("JPEG-Kopf nicht lesbar");
    }
}

// ISO media files carry their brands in the leading "ftyp" box.
bool is_avif_content(const std::filesystem::path& path) {
    File f = open_buffered(path);
    if (!f) return false;
    std::array<unsigned char, 64> head{};
    std::size_t n = std::fread(head.data(), 1, head.size(), f.get());
    if (n < 16 || std::memcmp(head.data() + 4, "ftyp", 4) != 0) return false;
    std::size_t box = (std::size_t{head[0]} << 24) | (std::size_t{head[1]} << 16) | (std::size_t{head[2]} << 8) | head[3];
    box = std::min(box, n);
    auto avif_brand = [&](std::size_t at) {
        return std::memcmp(head.data() + at, "avif", 4) == 0 || std::memcmp(head.data() + at, "avis", 4) == 0;
    };
    if (avif_brand(8)) return true;
    for (std::size_t at = 16; at + 4 <= box; at += 4)
        if (avif_brand(at)) return true;
    return false;
}

// libjpeg reports errors by longjmp; everything in decode_scaled_jpeg between setjmp and the
// jumps is plain data so that no destructor is skipped.
struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char text[JMSG_LENGTH_MAX];
};

void jpeg_fail(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->text);
    std::longjmp(err->jump, 1);
}

// A file that ends early is an error, not a picture padded with grey.
void jpeg_warning(j_common_ptr cinfo, int level) {
    if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) jpeg_fail(cinfo);
}

// The pixels are held in GLib's allocator so that libvips can take them over uncopied.
struct ScaledJpeg {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int components = 0;  // 1 grey, 3 RGB, 4 CMYK with 0 = no ink
    unsigned char* pixels = nullptr;
    std::size_t size = 0;
    ScaledJpeg() = default;
    ScaledJpeg(const ScaledJpeg&) = delete;
    ScaledJpeg& operator=(const ScaledJpeg&) = delete;
    ~ScaledJpeg() { g_free(pixels); }
    unsigned char* release() {
        size = 0;
        return std::exchange(pixels, nullptr);
    }
};

bool decode_scaled_jpeg(std::FILE* f, unsigned denom, ScaledJpeg& out, std::string& error) {
    jpeg_decompress_struct cinfo;
    JpegError err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeg_fail;
    err.mgr.emit_message = jpeg_warning;
    err.text[0] = 0;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        error = err.text;
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.scale_num = 1;
    cinfo.scale_denom = denom;
    bool inverted_ink = false;
    switch (cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE: cinfo.out_color_space = JCS_GRAYSCALE; break;
    case JCS_CMYK:
    case JCS_YCCK:
        cinfo.out_color_space = JCS_CMYK;
        inverted_ink = cinfo.saw_Adobe_marker;  // Adobe writes 255 for no ink
        break;
    default: cinfo.out_color_space = JCS_RGB; break;
    }
    jpeg_start_decompress(&cinfo);
    out.width = cinfo.output_width;
    out.height = cinfo.output_height;
    out.components = cinfo.output_components;
    const std::size_t stride = std::size_t{cinfo.output_width} * cinfo.output_components;
    out.size = stride * cinfo.output_height;
    out.pixels = static_cast<unsigned char*>(g_malloc(out.size));
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out.pixels + stride * cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    if (inverted_ink)
        for (std::size_t i = 0; i < out.size; ++i) out.pixels[i] = static_cast<unsigned char>(255 - out.pixels[i]);
    return true;
}

bool content_recognised(const std::filesystem::path& path) {
    ensure_image_library();
    const char* loader = vips_foreign_find_load(path.c_str());
    if (!loader) vips_error_clear();
    return loader != nullptr;
}

}  // namespace

bool is_pict_file(const std::filesystem::path& path) {
    File f(std::fopen(path.c_str(), "rb"));
    if (!f) return false;
    std::array<unsigned char, 526> b{};
    if (std::fread(b.data(), 1, b.size(), f.get()) != b.size()) return false;
    if (b[522] != 0x00 || b[523] != 0x11 || b[524] != 0x02 || b[525] != 0xFF) return false;
    auto s16 = [&](std::size_t at) { return static_cast<std::int16_t>((b[at] << 8) | b[at + 1]); };
    std::int16_t top = s16(514), left = s16(516), bottom = s16(518), right = s16(520);
    return top < bottom && left < right;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> large_jpeg_dimensions(const std::filesystem::path& path) {
    File f = open_buffered(path);
    if (!f) return std::nullopt;
    auto frame = read_jpeg_frame(f.get());
    if (!frame) return std::nullopt;
    std::uint32_t pixels = frame->width * frame->height;  // both at most 65535, as the rule counts
    if (pixels <= 32'000'000) return std::nullopt;
    return std::pair{frame->width, frame->height};
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> thumbnails_detail::plain_jpeg_dimensions(
    const std::filesystem::path& path) {
    File f = open_buffered(path);
    if (!f) return std::nullopt;
    auto frame = read_jpeg_frame(f.get());
    if (!frame || frame->precision != 8 || (frame->components != 1 && frame->components != 3)) return std::nullopt;
    return std::pair{frame->width, frame->height};
}

std::expected<ReducedJpeg, std::string> decode_jpeg_reduced(const std::filesystem::path& path, std::uint16_t requested,
                                                           const CancelFlag& cancel) {
    File f = open_buffered(path);
    if (!f) return std::unexpected(system_error_text(errno));
    auto frame = read_jpeg_frame(f.get());
    if (!frame) return std::unexpected("JPEG-Vorschau: " + frame.error());

    const std::uint32_t r = requested;
    auto scaled = [](std::uint32_t side, std::uint32_t denom) { return (side + denom - 1) / denom; };
    unsigned denom = 1;
    for (unsigned d : {8u, 4u, 2u}) {
        if (scaled(frame->width, d) >= r || scaled(frame->height, d) >= r) {
            denom = d;
            break;
        }
    }
    const std::uint32_t out_w = scaled(frame->width, denom), out_h = scaled(frame->height, denom);
    if (frame->precision > 8) return std::unexpected("JPEG-Vorschau: 16-Bit-JPEG wird nicht unterstützt");
    if (std::uint64_t{out_w} * out_h > kMaxDecodedPixels) return std::unexpected(too_large_text(out_w, out_h));
    if (cancelled(cancel)) return std::unexpected(std::string(kCancelledText));

    std::rewind(f.get());
    ScaledJpeg decoded;
    std::string error;
    if (!decode_scaled_jpeg(f.get(), denom, decoded, error)) return std::unexpected("JPEG-Vorschau: " + error);
    f.reset();
    if (cancelled(cancel)) return std::unexpected(std::string(kCancelledText));

    const std::size_t pixels = std::size_t{decoded.width} * decoded.height;
    int bands = decoded.components;
    if (decoded.components == 4) {
        // Ink amounts, 0 = no ink: R = (255 - C)(255 - K) / 255, rounded down. In place: each
        // pixel's three results land at or before its own four samples.
        const std::size_t groups = decoded.size / 4;
        unsigned char* px = decoded.pixels;
        for (std::size_t i = 0; i < groups; ++i) {
            const unsigned char c = px[i * 4], m = px[i * 4 + 1], y = px[i * 4 + 2];
            const unsigned k = 255u - px[i * 4 + 3];
            px[i * 3] = static_cast<unsigned char>((255u - c) * k / 255u);
            px[i * 3 + 1] = static_cast<unsigned char>((255u - m) * k / 255u);
            px[i * 3 + 2] = static_cast<unsigned char>((255u - y) * k / 255u);
        }
        decoded.size = groups * 3;
        bands = 3;
    }
    if ((bands != 1 && bands != 3) || decoded.size < pixels * bands || decoded.width != out_w || decoded.height != out_h)
        return std::unexpected("JPEG-Vorschau: ungültige Pixelanzahl");

    ensure_image_library();
    vips::VImage image = vips::VImage::new_from_memory_steal(decoded.release(), pixels * bands, static_cast<int>(out_w),
                                                              static_cast<int>(out_h), bands, VIPS_FORMAT_UCHAR);
    image = image.copy(vips::VImage::option()->set(
        "interpretation", bands == 1 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB));
    return ReducedJpeg{to_picture(image), out_w, out_h};
}

std::expected<Picture, std::string> decode_image_file(const std::filesystem::path& path, const CancelFlag& cancel) {
    return text_only(decode_image_file_checked(path, cancel));
}

Previewed<Picture> thumbnails_detail::decode_image_file_checked(const std::filesystem::path& path,
                                                                const CancelFlag& cancel) {
    if (extension_is(path, "psd")) return decode_with_ffmpeg_checked(path, cancel, "PSD (zusammengefügtes Bild)");
    {
        File f(std::fopen(path.c_str(), "rb"));
        if (!f) return preview_failure(PreviewFailure::lasting, system_error_text(errno));
    }
    // The content decides; only content that nothing recognises keeps the format of its extension.
    // AVIF stills go through libheif, which shows them as their rotation and mirror properties
    // say, as it does HEIC; what it cannot read (image sequences) goes through FFmpeg.
    if (is_avif_content(path) || (extension_is(path, "avif") && !content_recognised(path))) {
        if (read_by_heif_loader(path)) {
            auto opened = open_with_library(path);
            if (opened) {
                if (auto refused = pixel_limit_error(*opened)) return preview_failure(PreviewFailure::lasting, *refused);
                auto decoded = decode_to_memory(*opened, cancel);
                if (decoded) return to_picture(*decoded);
            }
            if (cancelled(cancel)) return preview_cancelled();
        }
        return decode_with_ffmpeg_checked(path, cancel, "AVIF");
    }

    auto opened = open_with_library(path);
    if (opened) {
        if (auto refused = pixel_limit_error(*opened)) return preview_failure(PreviewFailure::lasting, *refused);
        auto decoded = decode_to_memory(*opened, cancel);
        if (decoded) return to_picture(*decoded);
        opened = std::unexpected(decoded.error());
    }
    if (is_pict_file(path)) return decode_with_ffmpeg_checked(path, cancel, "PICT");
    return helper_failure(cancel, opened.error());
}

Picture apply_exif_orientation(const Picture& picture, std::optional<std::uint32_t> orientation) {
    if (!picture || !orientation || *orientation < 2 || *orientation > 8) return picture;
    try {
        vips::VImage in = as_vimage(picture);
        vips::VImage out;
        switch (*orientation) {
        case 2: out = in.fliphor(); break;
        case 3: out = in.rot(VIPS_ANGLE_D180); break;
        case 4: out = in.flipver(); break;
        case 5: out = in.rot(VIPS_ANGLE_D90).fliphor(); break;
        case 6: out = in.rot(VIPS_ANGLE_D90); break;
        case 7: out = in.rot(VIPS_ANGLE_D270).fliphor(); break;
        default: out = in.rot(VIPS_ANGLE_D270); break;
        }
        return to_picture(out);
    } catch (const vips::VError& e) {
        library_error_text(e);
        return picture;
    }
}

}  // namespace lumarko
