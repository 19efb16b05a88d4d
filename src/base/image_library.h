// The one start of libvips for the whole process.
#pragma once

namespace lumarko {

// Starts libvips once, with its operation cache off (a file replaced under the same name would
// otherwise give stale pixels). Every user of the library calls it first.
void ensure_image_library();

}  // namespace lumarko
