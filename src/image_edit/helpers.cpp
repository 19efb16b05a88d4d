// The small helpers of image editing: error texts, UTF-8 names, JPEG header segments and colour
// profiles, whole-file reads and writes, and the steps every derived image shares.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/crash_point.h"
#include "base/failure_text.h"
#include "base/text.h"
#include "file_journal/file_journal.h"
#include "image_edit/internal.h"
#include "import/import.h"
#include "platform/process.h"

namespace lumarko {

namespace fs = std::filesystem;
using namespace image_edit_detail;

// Takes an image edit from source file to catalogued copy. Files are read whole into strings,
// pictures are decoded upright and brought to 8-bit sRGB through libvips, and the encoded bytes go
// to a temporary name before they are placed beside the source. The JPEG functions work on those
// byte strings: walk_jpeg_header supplies the offsets by which segments are recognised and copied.
// Placing has to come before cataloguing, because catalogue_derived registers a file that already
// exists and clears its journal entry. Failures come back as error texts in std::expected, with
// libvips exceptions turned into text by image_error_text.
std::string io_error_text(const std::error_code& error) {
    return error_code_failure_text(error);
}

// libvips appends its messages to one shared buffer, so it is emptied here; otherwise the next
// failure would carry this text too. The raw message goes to the log, the caller gets the reworded
// one.
std::string image_error_text(const vips::VError& error) {
    std::string text = error.what();
    vips_error_clear();
    log_raw_failure("libvips", text);
    return vips_cause_text(text);
}

std::optional<std::string> utf8_text_or_none(std::string_view bytes) {
    if (!check_utf8(bytes).valid) return std::nullopt;
    return std::string(bytes);
}

std::expected<void, std::string> copy_icc_profile_segments(const fs::path& source, const fs::path& target) {
    auto s = read_file_bytes(source);
    if (!s) return std::unexpected(s.error());
    std::string kept;
    walk_jpeg_header(*s, [&](const JpegSegment& seg) {
        // Whole segments are kept, marker and length included, in file order, so a profile split
        // over several keeps its numbering.
        if (is_icc_segment(*s, seg)) kept.append(*s, seg.begin, seg.end - seg.begin);
    });
    // Leaves before the target is opened, so an unreadable target is no error when there is
    // nothing to insert.
    if (kept.empty()) return {};
    auto t = read_file_bytes(target);
    if (!t) return std::unexpected(t.error());
    if (t->size() < 2 || (*t)[0] != '\xFF' || (*t)[1] != '\xD8') return {};
    return write_file_bytes(target, insert_after_soi(*t, kept));
}

namespace image_edit_detail {

namespace {

// Reads errno as it stands, so it has to be called right after the failing call, before close or
// anything else can overwrite it.
std::string errno_text() { return io_error_text(std::error_code(errno, std::generic_category())); }

bool payload_starts(std::string_view jpeg, const JpegSegment& s, std::string_view magic) {
    // The length is compared first so that a short segment cannot match with bytes of the one
    // after it.
    return s.end - s.payload >= magic.size() && jpeg.substr(s.payload, magic.size()) == magic;
}

}  // namespace

void walk_jpeg_header(std::string_view jpeg, const std::function<void(const JpegSegment&)>& visit) {
    // Plain char may be signed; byte FF would then read as -1 and never equal 0xFF.
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(jpeg[i]); };
    if (jpeg.size() < 2 || at(0) != 0xFF || at(1) != 0xD8) return;
    std::size_t pos = 2;
    // pos never passes the end, so the subtraction cannot wrap. Four bytes are the smallest
    // segment: FF, marker and a two-byte length.
    while (jpeg.size() - pos >= 4) {
        if (at(pos) != 0xFF) return;
        const std::size_t begin = pos;
        while (pos < jpeg.size() && at(pos) == 0xFF) ++pos;
        if (pos >= jpeg.size()) return;
        const unsigned char marker = at(pos++);
        // After a start of scan comes coded picture data, which has no lengths to step by.
        if (marker == 0xD9 || marker == 0xDA) return;
        // These markers stand alone without a length field, so the next marker follows at once.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
        // Fill bytes may have used up the four bytes checked at the top of the loop.
        if (pos + 2 > jpeg.size()) return;
        // The big-endian length counts its own two bytes. With FF E1 00 10 at offset 2, pos is 4
        // and length 16, so the payload starts at 6 and the segment ends at 20.
        const std::size_t length = (static_cast<std::size_t>(at(pos)) << 8) | at(pos + 1);
        if (length < 2 || pos + length > jpeg.size()) return;
        visit(JpegSegment{marker, begin, pos + 2, pos + length});
        pos += length;
    }
}

bool is_icc_segment(std::string_view jpeg, const JpegSegment& s) {
    // The size is given because the name ends in a NUL, at which a plain literal would be cut off.
    return s.marker == 0xE2 && payload_starts(jpeg, s, std::string_view("ICC_PROFILE\0", 12));
}

bool is_exif_segment(std::string_view jpeg, const JpegSegment& s) {
    // APP1 also carries other data such as XMP, so the marker alone does not decide.
    return s.marker == 0xE1 && payload_starts(jpeg, s, std::string_view("Exif\0\0", 6));
}

std::string insert_after_soi(std::string_view jpeg, std::string_view segments) {
    if (segments.empty() || jpeg.size() < 2 || jpeg[0] != '\xFF' || jpeg[1] != '\xD8') return std::string(jpeg);
    std::string out;
    out.reserve(jpeg.size() + segments.size());
    out.append("\xFF\xD8");
    out.append(segments);
    out.append(jpeg.substr(2));
    return out;
}

std::string icc_profile_segments(std::string_view profile) {
    // A segment length is at most 65535 and covers its own 2 bytes plus 14 of profile header (12
    // for the name, one each for number and count), leaving 65519 for data.
    constexpr std::size_t kChunk = 65535 - 2 - 14;
    // Rounds up: a profile of 70000 bytes gives 2 chunks, of 65519 and 4481 bytes.
    const std::size_t count = (profile.size() + kChunk - 1) / kChunk;
    // Number and count are one byte each, so a profile needing more than 255 chunks yields an
    // empty string, just as an empty profile does.
    if (profile.empty() || count > 255) return {};
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        std::string_view chunk = profile.substr(i * kChunk, kChunk);
        const std::size_t length = 2 + 14 + chunk.size();
        out += "\xFF\xE2";
        out += static_cast<char>(length >> 8);
        out += static_cast<char>(length & 0xFF);
        out.append("ICC_PROFILE\0", 12);
        // Chunk numbers start at 1, not 0.
        out += static_cast<char>(i + 1);
        out += static_cast<char>(count);
        out.append(chunk);
    }
    return out;
}

}  // namespace image_edit_detail

std::expected<std::string, std::string> read_file_bytes(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno_text());
    std::string bytes;
    struct stat st {};
    // The size only saves reallocations. Reading goes on until read returns 0, so a file whose
    // size is reported wrongly or changes is still read to its end.
    if (::fstat(fd, &st) == 0 && st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // The text is made before close, which may change errno.
            std::string text = errno_text();
            ::close(fd);
            return std::unexpected(text);
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

namespace image_edit_detail {

// write may take fewer bytes than offered, so the rest is offered again until none is left. The
// descriptor stays the caller's to close.
std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(errno_text());
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::expected<void, std::string> write_file_bytes(const fs::path& path, std::string_view bytes) {
    // Opening empties an existing file at once, so a caller that needs the old content reads it
    // first, as copy_icc_profile_segments does. The mode applies only to a newly created file.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(errno_text());
    auto written = write_all(fd, bytes);
    // The descriptor is closed in either case, but a write error takes precedence over a close
    // error.
    if (::close(fd) != 0 && written) return std::unexpected(errno_text());
    return written;
}

// NOSTEAL makes the VImage take its own reference, so the Picture keeps the one it holds.
vips::VImage as_vimage(const Picture& picture) { return vips::VImage(picture.vips_image(), vips::NOSTEAL); }

Picture to_picture(const vips::VImage& image) {
    VipsImage* raw = image.get_image();
    // get_image lends its pointer without a reference, and the VImage drops its own when it goes,
    // so one is added for the Picture.
    g_object_ref(raw);
    return Picture(raw);
}

std::expected<vips::VImage, std::string> decode_upright(const fs::path& path) {
    auto decoded = decode_image_file(path, nullptr);
    if (!decoded) return std::unexpected(decoded.error());
    return as_vimage(apply_exif_orientation(*decoded, read_exif_orientation(path)));
}

vips::VImage to_rgb8(const vips::VImage& image) {
    vips::VImage out = image;
    if (out.interpretation() != VIPS_INTERPRETATION_sRGB || out.format() != VIPS_FORMAT_UCHAR) {
        try {
            out = out.colourspace(VIPS_INTERPRETATION_sRGB);
        } catch (const vips::VError&) {
            vips_error_clear();  // an unusual layout: taken band by band below
        }
    }
    // Band order matters: RGBA loses its alpha here, grey with alpha drops to one band next, and
    // only then is a single band tripled.
    if (out.bands() > 3) out = out.extract_band(0, vips::VImage::option()->set("n", 3));
    if (out.bands() == 2) out = out.extract_band(0);
    if (out.bands() == 1) out = out.bandjoin({out, out});
    if (out.format() != VIPS_FORMAT_UCHAR) out = out.cast(VIPS_FORMAT_UCHAR);
    // Changes only the label, not the pixels; it is needed where the conversion above failed and
    // the old interpretation remained.
    return out.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

vips::VImage resize_exact(const vips::VImage& image, int width, int height) {
    vips::VImage out = image;
    if (out.width() != width || out.height() != height) {
        // Each axis has its own factor, so proportions may change: 1000 × 500 to 300 × 200 gives
        // 0.3 and 0.4.
        const double h = static_cast<double>(width) / out.width();
        const double v = static_cast<double>(height) / out.height();
        out = out.resize(h, vips::VImage::option()->set("vscale", v)->set("kernel", VIPS_KERNEL_LANCZOS3));
    }
    // The resampler rounds its output size; one pixel more or less is evened out here.
    if (out.width() != width || out.height() != height)
        out = out.embed(0, 0, width, height, vips::VImage::option()->set("extend", VIPS_EXTEND_COPY));
    return out;
}

std::expected<std::string, std::string> encode_jpeg(const vips::VImage& image, int quality) {
    try {
        void* data = nullptr;
        std::size_t size = 0;
        // libvips computes lazily, so a fault in an earlier step of the picture may first show
        // here.
        image.write_to_buffer(".jpg", &data, &size, vips::VImage::option()->set("Q", quality)->set("strip", true));
        std::string bytes(static_cast<const char*>(data), size);
        // The buffer was allocated by libvips and has been copied into the string above.
        g_free(data);
        return bytes;
    } catch (const vips::VError& e) {
        return std::unexpected(image_error_text(e));
    }
}

std::expected<void, std::string> place_edit_file(OutputFile& out, const fs::path& source, std::string_view suffix,
                                                 std::string_view extension, std::string_view bytes) {
    if (out.refusal()) return std::unexpected(*out.refusal());
    if (auto made = out.create_temp(output_temp_name(), 0644); !made)
        return std::unexpected(io_error_text(std::error_code(made.error(), std::generic_category())));
    // The final name is taken only after this succeeds, so it never stands for a half-written
    // file.
    if (auto written = write_file_bytes(out.temp(), bytes); !written) return written;
    auto placed = place_edit_output(source, suffix, extension, [&](const fs::path& p) { return out.place(p); });
    if (!placed) return std::unexpected(placed.error());
    return {};
}

std::expected<fs::path, std::string> load_source_path(SqlConnection& db, std::int64_t asset_id) {
    auto path = query_asset_path_row(db, asset_id);
    if (!path) return std::unexpected(sql_error_text(path.error()));
    return fs::path(*path);
}

std::expected<void, std::string> require_picture_path(const fs::path& path) {
    const std::string text = path.string();
    if (!is_video_path(text) && !is_audio_path(text)) return {};
    // File names need not be valid UTF-8, but the message has to be.
    return std::unexpected(fmt::format("„{}“ ist kein Bild", utf8_lossy(path.filename().string())));
}

std::expected<DerivedAsset, std::string> catalogue_derived(
    JobContext& context, SqlConnection& db, const CatalogPaths& paths, std::int64_t source_id, const fs::path& file,
    const std::function<std::expected<void, std::string>(std::int64_t)>& before_link) {
    crash_point("output.written");
    auto sp = Savepoint::begin(db, "derived_output");
    if (!sp) return std::unexpected(sql_error_text(sp.error()));
    auto id = register_generated_file(context, db, paths, file);
    if (!id) return std::unexpected(id.error());
    // Runs inside the savepoint with the new row's id, so its failure also undoes the
    // registration.
    if (before_link) {
        auto done = before_link(*id);
        if (!done) return std::unexpected(done.error());
    }
    auto linked = link_derived_to_source(db, source_id, *id);
    if (!linked) return std::unexpected(linked.error());
    auto size = asset_dimensions(db, *id, file);
    if (!size) return std::unexpected(size.error());
    // Clearing the journal entry belongs to the same savepoint as the rows, so one cannot take
    // effect without the other.
    if (auto cleared = clear_journal_output(db, file.string()); !cleared) return std::unexpected(sql_error_text(cleared.error()));
    if (auto released = sp->release(); !released) return std::unexpected(sql_error_text(released.error()));
    return DerivedAsset{file.string(), *id, 1, size->first, size->second};
}

}  // namespace image_edit_detail

}  // namespace lumarko
