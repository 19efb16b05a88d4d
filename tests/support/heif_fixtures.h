// HEIC and AVIF files as cameras and phones write them: encoded by libheif's own heif-enc from a
// JPEG (which carries the JPEG's EXIF and ICC profile over), and turned by a rotation property
// ('irot') written into the container.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace lumarko::testing {

inline std::string quoted_path(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// heif-enc picks HEVC or AV1 by the target's extension (".avif").
inline bool heif_encode(const std::filesystem::path& jpeg, const std::filesystem::path& target) {
    return std::system(("heif-enc -q 90 -o " + quoted_path(target) + " " + quoted_path(jpeg) + " >/dev/null 2>&1").c_str()) ==
           0;
}

namespace heif_boxes {

inline std::uint64_t get(const std::string& b, std::size_t at, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}

inline void put(std::string& b, std::size_t at, std::size_t n, std::uint64_t v) {
    for (std::size_t i = n; i-- > 0; v >>= 8) b[at + i] = static_cast<char>(v & 0xFF);
}

struct Box {
    std::size_t at = 0, body = 0, end = 0;
};

// The first child box of one type between `from` and `to` (32-bit sizes, as libheif writes them).
inline std::optional<Box> find(const std::string& b, std::size_t from, std::size_t to, const char* type) {
    for (std::size_t at = from; at + 8 <= to;) {
        std::size_t size = static_cast<std::size_t>(get(b, at, 4));
        if (size < 8 || at + size > to) return std::nullopt;
        if (std::memcmp(b.data() + at + 4, type, 4) == 0) return Box{at, at + 8, at + size};
        at += size;
    }
    return std::nullopt;
}

inline void grow(std::string& b, const Box& box, std::size_t by) { put(b, box.at, 4, get(b, box.at, 4) + by); }

}  // namespace heif_boxes

// Adds an 'irot' property (quarter turns anticlockwise) to the primary item of a file written by
// libheif, so that a reader shows it turned. The item data behind the meta box moves by the
// inserted bytes; the item locations are moved with it.
inline bool add_heif_rotation(const std::filesystem::path& path, unsigned quarter_turns) {
    using namespace heif_boxes;
    std::string b;
    {
        std::ifstream in(path, std::ios::binary);
        b.assign(std::istreambuf_iterator<char>(in), {});
    }
    auto meta = find(b, 0, b.size(), "meta");
    if (!meta) return false;
    const std::size_t meta_children = meta->body + 4;
    auto pitm = find(b, meta_children, meta->end, "pitm");
    auto iprp = find(b, meta_children, meta->end, "iprp");
    auto iloc = find(b, meta_children, meta->end, "iloc");
    if (!pitm || !iprp || !iloc) return false;
    auto ipco = find(b, iprp->body, iprp->end, "ipco");
    auto ipma = find(b, iprp->body, iprp->end, "ipma");
    if (!ipco || !ipma) return false;
    const std::uint64_t primary = get(b, pitm->body + 4, b[pitm->body] == 0 ? 2 : 4);

    std::size_t properties = 0;
    for (std::size_t at = ipco->body; at < ipco->end; at += static_cast<std::size_t>(get(b, at, 4))) ++properties;
    const std::size_t index = properties + 1;

    // The primary item's entry in the association box: count, then one or two bytes each.
    const int ipma_version = static_cast<unsigned char>(b[ipma->body]);
    const bool wide_index = (get(b, ipma->body + 1, 3) & 1) != 0;
    const std::size_t id_size = ipma_version < 1 ? 2 : 4, assoc_size = wide_index ? 2 : 1;
    std::size_t at = ipma->body + 8;
    std::optional<std::size_t> entry;
    for (std::uint64_t n = get(b, ipma->body + 4, 4); n > 0; --n) {
        const std::size_t count = static_cast<std::size_t>(get(b, at + id_size, 1));
        if (get(b, at, id_size) == primary) entry = at;
        at += id_size + 1 + count * assoc_size;
    }
    if (!entry || (!wide_index && index > 127)) return false;

    // Item data behind the meta box is moved by what goes in; its offsets are absolute.
    const std::size_t added = 9 + assoc_size;
    const std::size_t data_start = meta->end;
    {
        const int version = static_cast<unsigned char>(b[iloc->body]);
        std::size_t p = iloc->body + 4;
        const std::size_t offset_size = static_cast<std::size_t>(get(b, p, 1) >> 4), length_size = get(b, p, 1) & 15;
        const std::size_t base_size = static_cast<std::size_t>(get(b, p + 1, 1) >> 4);
        const std::size_t index_size = version >= 1 ? get(b, p + 1, 1) & 15 : 0;
        p += 2;
        const std::size_t count_size = version < 2 ? 2 : 4;
        std::uint64_t items = get(b, p, count_size);
        p += count_size;
        for (; items > 0; --items) {
            p += count_size;  // item ID
            std::uint64_t method = 0;
            if (version >= 1) method = get(b, p, 2) & 15, p += 2;
            p += 2;  // data reference index
            const std::size_t base_at = p;
            const std::uint64_t base = get(b, p, base_size);
            p += base_size;
            std::uint64_t extents = get(b, p, 2);
            p += 2;
            if (method == 0 && base_size > 0 && base >= data_start) put(b, base_at, base_size, base + added);
            for (; extents > 0; --extents) {
                p += index_size;
                const std::uint64_t offset = get(b, p, offset_size);
                if (method == 0 && base_size == 0 && offset >= data_start) put(b, p, offset_size, offset + added);
                p += offset_size + length_size;
            }
        }
    }

    std::string association(assoc_size, '\0');
    put(association, 0, assoc_size, (wide_index ? 0x8000u : 0x80u) | index);  // essential
    const std::size_t count_at = *entry + id_size;
    b[count_at] = static_cast<char>(static_cast<unsigned char>(b[count_at]) + 1);
    const std::size_t entry_end = count_at + 1 + static_cast<std::size_t>(get(b, count_at, 1) - 1) * assoc_size;
    b.insert(entry_end, association);
    std::string irot("\0\0\0\x09irot", 8);
    irot += static_cast<char>(quarter_turns & 3);
    b.insert(ipco->end, irot);  // before the association box, so entry_end lies behind it
    grow(b, *ipco, 9);
    grow(b, Box{ipma->at + 9, 0, 0}, assoc_size);
    grow(b, *iprp, added);
    grow(b, *meta, added);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << b;
    return true;
}

}  // namespace lumarko::testing
