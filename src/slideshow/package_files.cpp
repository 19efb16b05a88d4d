// Writing the files of a show package: each under a temporary name, then renamed into place.
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include <vips/vips8>

#include "base/crash_point.h"
#include "base/uuid.h"
#include "image_edit/image_edit.h"
#include "platform/document_file.h"
#include "platform/process.h"
#include "slideshow/internal.h"
#include "thumbnails/thumbnails.h"

namespace lumarko::slideshow_detail {

namespace fs = std::filesystem;

namespace {

// Puts text, a copied file or a shrunken JPEG in place of a target in such a way that the target's
// name leads to the old content or to the complete new one. The three replace functions share one
// path: create a temporary file beside the target, fill it, close it, and rename it once both
// steps have succeeded. TemporaryFile owns the temporary name and removes the file on every return
// before a successful rename.
constexpr std::uint32_t kExportEdge = 2400;
constexpr std::uint8_t kExportQuality = 90;

std::unexpected<std::string> os_failure(int err) { return std::unexpected(platform::os_error_text(err)); }

// A name in the target's folder that nothing else uses, of the documents' form, which the start
// clears away after a crash; the renderer needs no suffix.
fs::path temporary_beside(const fs::path& target) { return platform::document_temp_path(target); }

// Owns a name, not a descriptor; an empty path_ means there is nothing left to remove. Copying is
// deleted because two owners would both unlink the same file.
class TemporaryFile {
public:
    explicit TemporaryFile(fs::path p) : path_(std::move(p)) {}
    TemporaryFile(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    const fs::path& path() const { return path_; }
    std::expected<void, std::string> rename_to(const fs::path& target) {
        if (::rename(path_.c_str(), target.c_str()) != 0) return os_failure(errno);
        // From here on the file belongs to the target's name, so the destructor must leave it
        // alone. After a failed rename path_ is still set and the temporary file is removed.
        path_.clear();
        return {};
    }

private:
    fs::path path_;
};

// O_EXCL makes the call fail when the name exists, even as a link, so no existing file is written
// into.
int create_exclusive(const fs::path& path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
}

// write may take fewer bytes than offered: if 4 of 10 are taken, the next round offers the
// remaining 6. An interrupted call is repeated with the same bytes.
std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_failure(errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// copy_file_range where the kernel can (no data through user space), plain reads otherwise.
std::expected<void, std::string> copy_contents(int in, int out) {
    while (true) {
        // The null offsets make the call advance both descriptors' own positions, so the read loop
        // below can carry on after a partial copy. Each call asks for at most 1 GiB; 0 means the
        // end of the source.
        ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
        if (n == 0) return {};
        if (n > 0) continue;
        if (errno == EINTR) continue;
        // These codes mean the call does not work for this kernel or pair of files, so plain reads
        // are tried. Others, such as a full disk, are reported at once.
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return os_failure(errno);
        break;
    }
    std::vector<char> buf(1 << 20);
    while (true) {
        ssize_t n = ::read(in, buf.data(), buf.size());
        if (n == 0) return {};
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_failure(errno);
        }
        if (auto w = write_all(out, std::string_view(buf.data(), static_cast<std::size_t>(n))); !w) return w;
    }
}

// close can report a write error that the system had put off, so its result counts as part of the
// writing.
std::expected<void, std::string> close_checked(int fd) {
    if (::close(fd) != 0) return os_failure(errno);
    return {};
}

}  // namespace

std::expected<void, std::string> replace_file_with_text(const fs::path& target, std::string_view text) {
    TemporaryFile temp(temporary_beside(target));
    int fd = create_exclusive(temp.path());
    if (fd < 0) return os_failure(errno);
    auto written = write_all(fd, text);
    // Closed before either result is looked at, so a failed write does not leak the descriptor. If
    // both fail, the write error is the one returned.
    auto closed = close_checked(fd);
    if (!written) return written;
    if (!closed) return closed;
    crash_point("document.written");
    return temp.rename_to(target);
}

std::expected<void, std::string> replace_file_with_copy(const fs::path& source, const fs::path& target) {
    // Opened before the temporary file is made, so a missing source leaves nothing to clear away.
    platform::Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return os_failure(errno);
    TemporaryFile temp(temporary_beside(target));
    int fd = create_exclusive(temp.path());
    if (fd < 0) return os_failure(errno);
    auto copied = copy_contents(in.get(), fd);
    auto closed = close_checked(fd);
    if (!copied) return copied;
    if (!closed) return closed;
    crash_point("document.written");
    return temp.rename_to(target);
}

std::expected<void, std::string> replace_file_with_rendering(const fs::path& source, const fs::path& target) {
    ensure_image_library();
    // The image library's own thumbnail step (shrink on load, upright by EXIF, threaded): the
    // speed of vipsthumbnail, and HEIC through libheif where the preview renderer has none.
    std::vector<unsigned char> jpeg;
    try {
        // The one size given bounds both sides, and VIPS_SIZE_DOWN rules out enlarging: 4800x3200
        // becomes 2400x1600, while 1600x1200 keeps its size.
        auto picture = vips::VImage::thumbnail(source.c_str(), kExportEdge,
                                               vips::VImage::option()->set("size", VIPS_SIZE_DOWN));
        void* buffer = nullptr;
        std::size_t length = 0;
        picture.write_to_buffer(".jpg", &buffer, &length, vips::VImage::option()->set("Q", kExportQuality));
        // The buffer was allocated by libvips and must go back through g_free, so its bytes are
        // copied into the vector first.
        jpeg.assign(static_cast<unsigned char*>(buffer), static_cast<unsigned char*>(buffer) + length);
        g_free(buffer);
    } catch (const vips::VError& e) {
        return std::unexpected(image_error_text(e));
    }
    TemporaryFile temp(temporary_beside(target));
    int fd = create_exclusive(temp.path());
    if (fd < 0) return os_failure(errno);
    auto written = write_all(fd, std::string_view(reinterpret_cast<const char*>(jpeg.data()), jpeg.size()));
    auto closed = close_checked(fd);
    if (!written) return written;
    if (!closed) return closed;
    crash_point("document.written");
    return temp.rename_to(target);
}

}  // namespace lumarko::slideshow_detail
