// The one reader of the stored EXIF orientation, from image files and from the bare EXIF
// blocks of a file server's prepared entries.
#include <array>
#include <cstring>
#include <fstream>
#include <mutex>

#include <exiv2/exiv2.hpp>
#include <vips/vips.h>

#include "base/image_library.h"
#include "media_tools/media_tools.h"

namespace lumarko {

namespace {

void quiet_exiv2() {
    static std::once_flag quiet;
    std::call_once(quiet, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    });
}

bool heif_extension(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return ext == ".heic" || ext == ".heif" || ext == ".avif";
}

// One ISO base media box: its type and where its contents lie in the bytes read.
struct Box {
    std::array<char, 4> type{};
    std::size_t body = 0;
    std::size_t end = 0;
};

std::optional<Box> box_at(const std::string& bytes, std::size_t at, std::size_t limit) {
    if (at + 8 > limit) return std::nullopt;
    auto u32 = [&](std::size_t i) {
        const auto* b = reinterpret_cast<const unsigned char*>(bytes.data() + i);
        return (std::uint64_t{b[0]} << 24) | (std::uint64_t{b[1]} << 16) | (std::uint64_t{b[2]} << 8) | b[3];
    };
    Box box;
    std::memcpy(box.type.data(), bytes.data() + at + 4, 4);
    std::uint64_t size = u32(at);
    box.body = at + 8;
    if (size == 1) {
        if (at + 16 > limit) return std::nullopt;
        size = (u32(at + 8) << 32) | u32(at + 12);
        box.body = at + 16;
    } else if (size == 0) {
        size = limit - at;
    }
    if (size < box.body - at || size > limit - at) return std::nullopt;
    box.end = at + static_cast<std::size_t>(size);
    return box;
}

std::optional<Box> child(const std::string& bytes, std::size_t from, std::size_t limit, const char* type) {
    std::size_t at = from;
    while (auto box = box_at(bytes, at, limit)) {
        if (std::memcmp(box->type.data(), type, 4) == 0) return box;
        if (box->end == at) break;
        at = box->end;
    }
    return std::nullopt;
}

// A HEIF picture turned or mirrored by its own properties ('irot', 'imir'): libheif applies
// them while decoding, and the EXIF orientation of such a file only repeats what they did.
bool heif_transforms_itself(const std::filesystem::path& path) {
    if (!heif_extension(path)) return false;
    std::ifstream in(path, std::ios::binary);
    // The meta box stands near the start; its properties are a few hundred bytes.
    std::string bytes(1 << 20, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    auto meta = child(bytes, 0, bytes.size(), "meta");
    if (!meta || meta->body + 4 > meta->end) return false;
    auto iprp = child(bytes, meta->body + 4, meta->end, "iprp");
    if (!iprp) return false;
    auto ipco = child(bytes, iprp->body, iprp->end, "ipco");
    if (!ipco) return false;
    return child(bytes, ipco->body, ipco->end, "irot") || child(bytes, ipco->body, ipco->end, "imir");
}

std::optional<ExifOrientationField> orientation_in(const Exiv2::ExifData& exif) {
    auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    if (it == exif.end() || it->count() < 1) return std::nullopt;
    return ExifOrientationField{static_cast<std::uint32_t>(it->typeId()), static_cast<std::int64_t>(it->toLong(0))};
}

}  // namespace

// The EXIF block of a HEIF file as libvips' loader found it, from the file's header only: this
// Exiv2 reads no HEIF container.
std::optional<ExifOrientationField> heif_orientation_field(const std::filesystem::path& path) {
    ensure_image_library();
    VipsImage* image = vips_image_new_from_file(path.c_str(), nullptr);
    if (!image) {
        vips_error_clear();
        return std::nullopt;
    }
    std::optional<ExifOrientationField> field;
    const void* data = nullptr;
    std::size_t length = 0;
    if (vips_image_get_typeof(image, "exif-data") != 0 && vips_image_get_blob(image, "exif-data", &data, &length) == 0) {
        std::string_view block(static_cast<const char*>(data), length);
        if (block.starts_with(std::string_view("Exif\0\0", 6))) block.remove_prefix(6);
        field = exif_block_orientation_field(block);
    }
    g_object_unref(image);
    return field;
}

std::optional<std::uint32_t> read_exif_orientation(const std::filesystem::path& path) {
    if (heif_transforms_itself(path)) return std::nullopt;
    auto field = read_exif_orientation_field(path);
    // Files are read leniently: BYTE is taken besides the SHORT the format prescribes and LONG.
    if (!field || (field->type != kExifByte && field->type != kExifShort && field->type != kExifLong))
        return std::nullopt;
    return static_cast<std::uint32_t>(field->value);
}

std::optional<ExifOrientationField> read_exif_orientation_field(const std::filesystem::path& image) {
    if (heif_extension(image)) return heif_orientation_field(image);
    quiet_exiv2();
    try {
        auto file = Exiv2::ImageFactory::open(image.string());
        if (!file.get()) return std::nullopt;
        file->readMetadata();
        return orientation_in(file->exifData());
    } catch (...) {
        // Unreadable files and malformed EXIF blocks count as "no orientation".
        return std::nullopt;
    }
}

std::optional<ExifOrientationField> exif_block_orientation_field(std::string_view block) {
    if (block.empty()) return std::nullopt;
    quiet_exiv2();
    try {
        Exiv2::ExifData data;
        Exiv2::ExifParser::decode(data, reinterpret_cast<const Exiv2::byte*>(block.data()),
                                  static_cast<std::uint32_t>(block.size()));
        return orientation_in(data);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace lumarko
