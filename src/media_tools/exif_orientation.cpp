// The one reader of the stored EXIF orientation, from image files and from the bare EXIF
// blocks of a file server's prepared entries.
#include <algorithm>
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

bool is_tiff_header(std::string_view b) {
    return b.starts_with(std::string_view("II*\0", 4)) || b.starts_with(std::string_view("MM\0*", 4));
}

// An ISO base media file with a HEIF brand: what libheif may read (videos have other brands).
bool has_heif_brand(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::array<char, 64> head{};
    in.read(head.data(), head.size());
    const std::size_t n = static_cast<std::size_t>(in.gcount());
    if (n < 12 || std::memcmp(head.data() + 4, "ftyp", 4) != 0) return false;
    const auto* b = reinterpret_cast<const unsigned char*>(head.data());
    const std::size_t box = std::min<std::size_t>(n, (std::size_t{b[0]} << 24) | (b[1] << 16) | (b[2] << 8) | b[3]);
    for (std::size_t at = 8; at + 4 <= box; at += at == 8 ? 8 : 4)  // the major brand, then the compatible ones
        for (const char* brand : {"mif1", "msf1", "miaf", "heic", "heix", "heim", "heis", "hevc", "hevx", "avif", "avis"})
            if (std::memcmp(head.data() + at, brand, 4) == 0) return true;
    return false;
}

}  // namespace

bool read_by_heif_loader(const std::filesystem::path& path) {
    if (!has_heif_brand(path)) return false;
    ensure_image_library();
    const char* loader = vips_foreign_find_load(path.c_str());
    if (!loader) vips_error_clear();
    return loader && std::string_view(loader).starts_with("VipsForeignLoadHeif");
}

std::optional<std::string> heif_exif_block(const std::filesystem::path& path) {
    if (!read_by_heif_loader(path)) return std::nullopt;
    VipsImage* image = vips_image_new_from_file(path.c_str(), nullptr);
    if (!image) {
        vips_error_clear();
        return std::nullopt;
    }
    std::string block;
    const void* data = nullptr;
    std::size_t length = 0;
    if (vips_image_get_typeof(image, "exif-data") != 0 && vips_image_get_blob(image, "exif-data", &data, &length) == 0)
        block.assign(static_cast<const char*>(data), length);
    g_object_unref(image);
    // The loader drops the item's leading offset of the TIFF header; what phones (and libvips)
    // write between the two is "Exif\0\0", which Exiv2's parser does not read.
    constexpr std::string_view kExifHeader("Exif\0\0", 6);
    std::string_view tiff = block;
    if (tiff.starts_with(kExifHeader)) tiff.remove_prefix(kExifHeader.size());
    if (!is_tiff_header(tiff)) return std::string();
    return std::string(tiff);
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
    // Exiv2 0.27 finds the EXIF item of a HEIF file only in a few of the container's item
    // location layouts, not in the grids of tiles that phones write.
    if (heif_extension(image))
        if (auto block = heif_exif_block(image)) return exif_block_orientation_field(*block);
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
