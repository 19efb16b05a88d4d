#include "base/image_library.h"

#include <mutex>

#include <vips/vips.h>

namespace lumarko {

namespace {

// libvips' start writes VIPSHOME into the environment when it is unset. Started lazily on some
// thread, that write would meet a child being spawned on another, which reads the environment
// as it changes; so it is made here, while the program is still loading and has one thread.
const bool home_set = (vips_guess_prefix("lumarko", "VIPSHOME"), true);

}  // namespace

void ensure_image_library() {
    // One flag for every caller: libvips' own start is not safe to run twice at once (a second
    // caller returns while the first is still registering the loaders).
    static std::once_flag once;
    std::call_once(once, [] {
        (void)home_set;
        if (VIPS_INIT("lumarko") != 0) vips_error_clear();
        vips_cache_set_max(0);
        vips_cache_set_max_mem(0);
        vips_cache_set_max_files(0);
    });
}

}  // namespace lumarko
