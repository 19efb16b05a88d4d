// The pixel size of a file server's prepared catalogue entry: the video stream's size, the
// cover picture's for audio with an attached picture, turned for rotated images.
#include <mutex>

#include <nlohmann/json.hpp>
#include <vips/vips8>

#include "base/image_library.h"
#include "base/records/remote_worker_records.h"
#include "base/text.h"
#include "media_tools/media_tools.h"

namespace lumarko {

namespace {

// Answers none for floats, strings, negative values and numbers of 2^32 or more. An unsigned value
// too large for the first check also reaches the signed one, where its range is tested again.
std::optional<std::uint32_t> json_u32(const nlohmann::json& v) {
    if (v.is_number_unsigned() && v.get<std::uint64_t>() < (1ULL << 32)) return static_cast<std::uint32_t>(v.get<std::uint64_t>());
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0 && v.get<std::int64_t>() < (1LL << 32))
        return static_cast<std::uint32_t>(v.get<std::int64_t>());
    return std::nullopt;
}

// The size comes from the decoded picture, not from a stored field. Bad base64 and any libvips
// error both end as none, so no exception leaves this function.
std::optional<std::pair<std::uint32_t, std::uint32_t>> jpeg_size(std::string_view base64) {
    auto bytes = decode_base64(base64);
    if (!bytes) return std::nullopt;
    ensure_image_library();
    try {
        auto img = vips::VImage::new_from_buffer(bytes->data(), bytes->size(), "",
                                                 vips::VImage::option()->set("fail", true));
        // Decode fully so a truncated picture counts as undecodable.
        (void)img.avg();
        return std::pair<std::uint32_t, std::uint32_t>(static_cast<std::uint32_t>(img.width()),
                                                       static_cast<std::uint32_t>(img.height()));
    } catch (const vips::VError&) {
        return std::nullopt;
    }
}

// Any type Exiv2 reads as a number counts here, unlike for the preview's turn.
std::optional<std::int64_t> exif_orientation(std::string_view base64) {
    if (base64.empty()) return std::nullopt;
    auto bytes = decode_base64(base64);
    if (!bytes) return std::nullopt;
    std::string_view block(*bytes);
    // The orientation reader expects the block to begin at the TIFF header, so the six-byte
    // marker, when present, has to go first.
    if (block.starts_with(std::string_view("Exif\0\0", 6))) block.remove_prefix(6);
    auto field = exif_block_orientation_field(block);
    if (!field) return std::nullopt;
    return field->value;
}

}  // namespace

std::optional<std::pair<std::uint32_t, std::uint32_t>> catalogue_result_dimensions(const PreparedDimensionsInput& entry) {
    if (!entry.probe.is_object()) return std::nullopt;
    auto streams = entry.probe.find("streams");
    if (streams == entry.probe.end() || !streams->is_array()) return std::nullopt;
    const nlohmann::json* video = nullptr;
    for (const auto& s : *streams)
        if (s.is_object() && s.contains("codec_type") && s["codec_type"] == "video") {
            video = &s;
            break;
        }
    if (!video) return std::nullopt;
    // For an entry that is no image, an attached picture means the stream is only a cover: its
    // size is then taken from the preview JPEG, and a missing JPEG gives none instead of falling
    // back to the stream's own width and height.
    if (!entry.image && video->contains("disposition") && (*video)["disposition"].is_object()) {
        const auto& d = (*video)["disposition"];
        if (d.contains("attached_pic") && d["attached_pic"].is_number_integer() && d["attached_pic"] == 1) {
            if (!entry.jpeg) return std::nullopt;
            return jpeg_size(*entry.jpeg);
        }
    }
    if (!video->contains("width") || !video->contains("height")) return std::nullopt;
    auto w = json_u32((*video)["width"]);
    auto h = json_u32((*video)["height"]);
    if (!w || !h) return std::nullopt;
    // Images turn by EXIF and other entries by the stream's rotation, never by both. EXIF values 5
    // to 8 are the ones that exchange the axes, so 4000x3000 with orientation 6 becomes 3000x4000,
    // while 3 (upside down) keeps 4000x3000.
    if (entry.image) {
        auto o = exif_orientation(entry.exif);
        if (o && *o >= 5 && *o <= 8) std::swap(*w, *h);
    } else if (stream_quarter_turned(*video)) {
        std::swap(*w, *h);
    }
    if (*w == 0 || *h == 0) return std::nullopt;
    return std::pair{*w, *h};
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> catalogue_result_dimensions(const worker::Prepared& entry) {
    std::optional<std::string_view> jpeg;
    // The view points into the entry's own text, so nothing is copied; it is used only during the
    // call below, while the entry is alive.
    if (entry.jpeg) jpeg = *entry.jpeg;
    return catalogue_result_dimensions(PreparedDimensionsInput{entry.probe.get(), entry.exif, jpeg, entry.image});
}

}  // namespace lumarko
