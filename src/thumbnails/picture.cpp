// The decoded picture handle and the one-time start of libvips.
#include <mutex>

#include <vips/vips8>

#include "thumbnails/thumbnails.h"

namespace lumarko {

void ensure_image_library() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (VIPS_INIT("lumarko") != 0) vips_error_clear();
        // A cached load of a replaced file would answer the old pixels.
        vips_cache_set_max(0);
        vips_cache_set_max_mem(0);
        vips_cache_set_max_files(0);
    });
}

Picture::Picture(_VipsImage* steal) : image_(steal) {}

Picture::Picture(const Picture& o) : image_(o.image_) {
    if (image_) g_object_ref(image_);
}

Picture::Picture(Picture&& o) noexcept : image_(o.image_) { o.image_ = nullptr; }

Picture& Picture::operator=(Picture o) noexcept {
    std::swap(image_, o.image_);
    return *this;
}

Picture::~Picture() {
    if (image_) g_object_unref(image_);
}

std::uint32_t Picture::width() const { return image_ ? static_cast<std::uint32_t>(vips_image_get_width(image_)) : 0; }
std::uint32_t Picture::height() const { return image_ ? static_cast<std::uint32_t>(vips_image_get_height(image_)) : 0; }
int Picture::bands() const { return image_ ? vips_image_get_bands(image_) : 0; }

}  // namespace lumarko
