// Image bytes from a service: checked for their kind and written into a reserved name.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "ai/internal.h"
#include "catalogue/catalogue.h"
#include "file_ops/file_ops.h"
#include "image_edit/image_edit.h"

namespace lumarko {

using namespace std::literals;

std::string unreachable_text(std::string_view what, const platform::HttpError& error) {
    return fmt::format("{}: {}", what, error.text);
}

bool has_image_signature(std::string_view bytes, std::string_view format) {
    if (format == "jpeg") return bytes.starts_with("\xFF\xD8\xFF"sv);
    if (format == "png") return bytes.starts_with("\x89PNG\r\n\x1A\n"sv);
    // The four bytes between "RIFF" and "WEBP" hold a length and are not compared. The size test
    // must stay in front, because substr(8, 4) throws on fewer than 8 bytes.
    if (format == "webp") return bytes.size() >= 12 && bytes.starts_with("RIFF"sv) && bytes.substr(8, 4) == "WEBP"sv;
    // The sv suffix keeps the zero byte: as plain C strings these would end at it, "MM\0*" after
    // two characters.
    if (format == "tiff") return bytes.starts_with("II*\0"sv) || bytes.starts_with("MM\0*"sv);
    return false;
}

std::expected<platform::Fd, std::string> open_reserved_file(const std::filesystem::path& path) {
    // Without O_CREAT a vanished reservation is an error instead of a new file, without O_TRUNC
    // existing content survives, and O_NOFOLLOW refuses a symbolic link as the last part of the
    // path.
    platform::Fd fd(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::unexpected(io_error_text(std::error_code(errno, std::generic_category())));
    struct stat st {};
    // Asked of the open descriptor, not of the path, so the answer is about the very file that
    // will be written.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0)
        return std::unexpected(io_error_text(std::error_code(EEXIST, std::generic_category())));
    return fd;
}

std::expected<platform::PlaceBeneath, std::string> reach_reserved_output(const std::filesystem::path& catalog,
                                                                         const std::filesystem::path& path) {
    auto db = open_catalog_connection(catalog);
    if (!db) {
        ::unlink(path.c_str());
        return std::unexpected(db.error());
    }
    auto place = reach_catalog_file(*db, path.string());
    if (place) return std::move(*place);
    ::unlink(path.c_str());
    return std::unexpected(std::move(place.error().text));
}

std::expected<void, std::string> write_reserved_file(const std::filesystem::path& path, std::string_view bytes) {
    // Only for failures after the open. If open_reserved_file refuses, the path is not unlinked,
    // as what lies there may be someone else's file.
    auto failed = [&](int err) {
        ::unlink(path.c_str());
        return std::unexpected(io_error_text(std::error_code(err, std::generic_category())));
    };
    auto fd = open_reserved_file(path);
    if (!fd) return std::unexpected(fd.error());
    while (!bytes.empty()) {
        // write() may take fewer bytes than offered, so the loop drops what was taken and offers
        // the rest. An interrupted call is repeated; a result of 0 counts as EIO, which keeps the
        // loop from spinning.
        ssize_t n = ::write(fd->get(), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return failed(n < 0 ? errno : EIO);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    // Some file systems report a failed write only on close. release() gives up the descriptor
    // first, so Fd does not close it a second time.
    if (::close(fd->release()) != 0) return failed(errno);
    return {};
}

}  // namespace lumarko
