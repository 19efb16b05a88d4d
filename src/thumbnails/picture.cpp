// The decoded picture handle.
#include <vips/vips8>

#include "thumbnails/thumbnails.h"

namespace lumarko {

// Takes over the caller's reference without adding one; null makes an empty picture.
Picture::Picture(_VipsImage* steal) : image_(steal) {}

// Shares the image and adds a reference, which the destructor gives back.
Picture::Picture(const Picture& o) : image_(o.image_) {
    if (image_) g_object_ref(image_);
}

Picture::Picture(Picture&& o) noexcept : image_(o.image_) { o.image_ = nullptr; }

// The by-value parameter serves copy and move alike; the previous image is released when `o` goes.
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
