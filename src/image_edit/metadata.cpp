// The source's EXIF and colour profile carried into a picture an edit derived from it: the pixels
// are written upright, so the orientation says 1 and the size entries give the new size.
#include <exiv2/exiv2.hpp>

#include <fmt/format.h>

#include "image_edit/internal.h"

namespace lumarko::image_edit_detail {

namespace fs = std::filesystem;

namespace {

// A profile describes one colour space; on pictures of another it would mislead every reader.
bool profile_fits(std::string_view profile, int bands) {
    // An ICC profile names its colour space in the four bytes at offset 16, so anything under 20
    // bytes, an empty profile included, does not fit.
    if (profile.size() < 20) return false;
    const std::string_view space = profile.substr(16, 4);
    // The name is padded with a blank to four characters. One or two bands count as grey, three or
    // more as RGB, so a CMYK profile is turned down even for four bands.
    return bands >= 3 ? space == "RGB " : space == "GRAY";
}

// The found entry goes first and a new one takes its place, stored as an unsigned 32-bit number
// whatever type the old one had; an absent entry is created.
void set_long(Exiv2::ExifData& exif, const char* key, std::uint32_t value) {
    auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it != exif.end()) exif.erase(it);
    exif[key] = value;
}

// The pixels are upright and of a new size; the embedded preview shows the old picture and goes
// rather than mislead.
void settle(Exiv2::ExifData& exif, int width, int height) {
    Exiv2::ExifThumb(exif).erase();
    auto orientation = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    if (orientation != exif.end()) exif.erase(orientation);
    // The cast stores an unsigned short, the type EXIF gives this entry; a bare 1 would become a
    // signed 32-bit number.
    exif["Exif.Image.Orientation"] = static_cast<std::uint16_t>(1);
    set_long(exif, "Exif.Photo.PixelXDimension", static_cast<std::uint32_t>(width));
    set_long(exif, "Exif.Photo.PixelYDimension", static_cast<std::uint32_t>(height));
}

// Reads `width` bytes, at most four, in the block's byte order: 01 12 big-endian and 12 01
// little-endian both give 274. There is no range check here, so callers compare `at` with the size
// first.
std::uint32_t read_u(std::string_view b, std::size_t at, int width, bool big) {
    std::uint32_t v = 0;
    for (int i = 0; i < width; ++i) {
        // Through unsigned char, since a signed char of 0x80 or more would fill the upper bits
        // with ones.
        const std::uint32_t byte = static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
        v |= big ? byte << (8 * (width - 1 - i)) : byte << (8 * i);
    }
    return v;
}

void write_u(std::string& b, std::size_t at, int width, bool big, std::uint32_t value) {
    for (int i = 0; i < width; ++i) {
        const int shift = 8 * (big ? width - 1 - i : i);
        b[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> shift) & 0xFF);
    }
}

std::string metadata_error(const Exiv2::AnyError& e) {
    return fmt::format("Metadaten konnten nicht übernommen werden: {}", e.what());
}

// Earlier work may leave the position anywhere, hence the seek before the whole image is copied
// out.
std::string buffer_of(Exiv2::Image& image) {
    Exiv2::BasicIo& io = image.io();
    io.seek(0, Exiv2::BasicIo::beg);
    Exiv2::DataBuf all = io.read(static_cast<long>(io.size()));
    return std::string(reinterpret_cast<const char*>(all.pData_), static_cast<std::size_t>(all.size_));
}

}  // namespace

// Overwrites the value inside `seg` and never changes its length, so the segment's own length
// field and all offsets stay true. `payload` is where the EXIF identifier starts within `seg`;
// false means nothing was written.
bool set_orientation_entry(std::string& seg, std::size_t payload, std::uint16_t value, bool short_only) {
    // Six identifier bytes come before the TIFF header, and the offsets stored in the block count
    // from that header.
    const std::size_t tiff = payload + 6;
    if (seg.size() < tiff + 8) return false;
    const bool big = seg.compare(tiff, 2, "MM") == 0;
    if (!big && seg.compare(tiff, 2, "II") != 0) return false;
    const std::size_t dir = tiff + read_u(seg, tiff + 4, 4, big);
    if (dir < tiff || dir + 2 > seg.size()) return false;
    const std::uint32_t entries = read_u(seg, dir, 2, big);
    for (std::uint32_t i = 0; i < entries; ++i) {
        // After a two-byte count come entries of 12 bytes: tag, type, count, then value or offset.
        // The third one (i = 2) starts at dir + 26.
        const std::size_t e = dir + 2 + 12 * static_cast<std::size_t>(i);
        if (e + 12 > seg.size()) return false;
        if (read_u(seg, e, 2, big) != 274) continue;
        const std::uint32_t type = read_u(seg, e + 2, 2, big);
        // Bytes, shorts and longs can take the value; an entry of another type is passed over and
        // the search goes on.
        const int width = type == 1 ? 1 : type == 3 ? 2 : type == 4 ? 4 : 0;
        const std::uint64_t count = read_u(seg, e + 4, 4, big);
        if (width == 0 || count == 0) continue;
        if (short_only && (type != 3 || count != 1)) return false;
        std::size_t at = e + 8;
        // Up to four bytes sit in the entry itself: one short needs two. Three shorts need six, so
        // the field then holds an offset, and only the first value is written. The 64-bit count
        // keeps the product from overflowing.
        if (count * static_cast<std::uint64_t>(width) > 4) {
            at = tiff + read_u(seg, e + 8, 4, big);
            if (at < tiff || at + static_cast<std::size_t>(width) > seg.size()) return false;
        }
        write_u(seg, at, width, big, value);
        return true;
    }
    return false;
}

std::expected<std::string, std::string> with_exif_orientation(std::string_view jpeg, std::uint16_t orientation) {
    // Most files carry the entry as the format prescribes: two bytes change and nothing moves.
    std::optional<std::string> patched;
    walk_jpeg_header(jpeg, [&](const JpegSegment& s) {
        // `patched` has three states: unset before the first EXIF segment, empty when that one
        // could not be patched, else the whole new file. Once set, later segments are ignored.
        if (patched || !is_exif_segment(jpeg, s)) return;
        std::string seg(jpeg.substr(s.begin, s.end - s.begin));
        if (!set_orientation_entry(seg, s.payload - s.begin, orientation, true)) {
            patched = std::string();  // the first EXIF block is the one readers take
            return;
        }
        patched = std::string(jpeg.substr(0, s.begin)) + seg + std::string(jpeg.substr(s.end));
    });
    // Unset and empty both go on to Exiv2, which can add a missing entry or replace an odd one.
    if (patched && !patched->empty()) return std::move(*patched);
    try {
        auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(jpeg.data()),
                                               static_cast<long>(jpeg.size()));
        // Read first, because writing puts back what the image object holds; metadata not loaded
        // would be lost.
        image->readMetadata();
        Exiv2::ExifData exif = image->exifData();
        auto old = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
        if (old != exif.end()) exif.erase(old);
        exif["Exif.Image.Orientation"] = orientation;
        image->setExifData(exif);
        image->writeMetadata();
        return buffer_of(*image);
    } catch (const Exiv2::AnyError& e) {
        return std::unexpected(metadata_error(e));
    }
}

// Takes the size of the already turned picture. Callers survive a failure: turned_jpeg turns only
// the orientation instead, write_rotated_image keeps the bytes it had.
std::expected<std::string, std::string> settle_turned_exif(std::string_view jpeg, int width, int height) {
    try {
        auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(jpeg.data()),
                                               static_cast<long>(jpeg.size()));
        image->readMetadata();
        Exiv2::ExifData exif = image->exifData();
        // Without EXIF the bytes go back unchanged rather than gaining a block.
        if (exif.empty()) return std::string(jpeg);
        settle(exif, width, height);
        image->setExifData(exif);
        image->writeMetadata();
        return buffer_of(*image);
    } catch (const Exiv2::AnyError& e) {
        return std::unexpected(metadata_error(e));
    }
}

// `bytes` is the encoded form of `written`, which supplies bands and size. An unreadable source
// costs only its EXIF, while a failure to write into the copy is returned as an error.
std::expected<std::string, std::string> carry_source_metadata(std::string_view bytes, const fs::path& source,
                                                              const vips::VImage& written, std::string_view profile) {
    Exiv2::ExifData exif;
    std::string icc(profile);
    try {
        auto src = Exiv2::ImageFactory::open(source.string());
        src->readMetadata();
        exif = src->exifData();
        // A profile handed in by the caller wins over the one embedded in the source.
        if (icc.empty() && src->iccProfileDefined()) {
            const Exiv2::DataBuf* buf = src->iccProfile();
            icc.assign(reinterpret_cast<const char*>(buf->pData_), static_cast<std::size_t>(buf->size_));
        }
    } catch (const Exiv2::AnyError&) {
        // A format the library cannot read, or damaged metadata: the copy simply carries none.
        exif.clear();
    }
    if (!profile_fits(icc, written.bands())) icc.clear();
    if (exif.empty() && icc.empty()) return std::string(bytes);

    try {
        auto out = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(bytes.data()),
                                             static_cast<long>(bytes.size()));
        out->readMetadata();
        // Each kind is set only when there is something to set, so an empty one does not wipe what
        // the encoder wrote.
        if (!exif.empty()) {
            settle(exif, written.width(), written.height());
            out->setExifData(exif);
        }
        if (!icc.empty()) {
            Exiv2::DataBuf buf(reinterpret_cast<const Exiv2::byte*>(icc.data()), static_cast<long>(icc.size()));
            // False skips Exiv2's comparison of the profile's stated length with the buffer, which
            // would throw on a mismatch and lose the EXIF too.
            out->setIccProfile(buf, false);
        }
        out->writeMetadata();
        return buffer_of(*out);
    } catch (const Exiv2::AnyError& e) {
        return std::unexpected(metadata_error(e));
    }
}

}  // namespace lumarko::image_edit_detail
