// Opening and reading documents picked by the user: regular files of a bounded size only.
#include "platform/user_document.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/text.h"

namespace lumarko::platform {

namespace {

// Three ways to take in a picked file share one set of rules. Opening checks the descriptor it has
// just got, the plain check asks by path, and reading goes through opening and then counts the
// bytes again as they arrive. The type and size rules sit in check_stat, so all three refuse for
// the same causes and with the same texts. Failures come back as finished messages that name the
// file by its last path component, or by the whole path when there is none.
std::string shown_name(const std::filesystem::path& file) {
    std::string name = file.filename().string();
    return utf8_lossy(name.empty() ? file.string() : name);
}

std::string size_text(std::uint64_t bytes) {
    if (bytes >= (std::uint64_t{1} << 30) && bytes % (std::uint64_t{1} << 30) == 0) return fmt::format("{} GiB", bytes >> 30);
    // Rounds up, so a limit of one byte over 4 MiB reads "5 MiB". Sizes from 1 GiB that are not
    // whole GiB also land here: 1.5 GiB reads "1536 MiB".
    if (bytes >= (std::uint64_t{1} << 20)) return fmt::format("{} MiB", (bytes + (1 << 20) - 1) >> 20);
    return fmt::format("{} Bytes", bytes);
}

std::string too_large_text(const std::filesystem::path& file, std::uint64_t limit) {
    return fmt::format("„{}“ ist zu groß (erlaubt sind höchstens {})", shown_name(file), size_text(limit));
}

std::expected<void, std::string> check_stat(const std::filesystem::path& file, const struct stat& st, std::uint64_t limit) {
    if (S_ISDIR(st.st_mode)) return std::unexpected(fmt::format("„{}“ ist ein Ordner, keine Datei", shown_name(file)));
    if (!S_ISREG(st.st_mode)) return std::unexpected(fmt::format("„{}“ ist keine gewöhnliche Datei", shown_name(file)));
    if (static_cast<std::uint64_t>(st.st_size) > limit) return std::unexpected(too_large_text(file, limit));
    return {};
}

}  // namespace

std::expected<Fd, std::string> open_user_document(const std::filesystem::path& file, std::uint64_t limit) {
    // O_NOCTTY keeps a terminal device from becoming the controlling terminal in the moment before
    // check_stat refuses it.
    Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) return std::unexpected(fmt::format("„{}“: {}", shown_name(file), os_error_text(errno)));
    struct stat st {};
    // Asks the open descriptor, not the path, so the file judged is the file later read even if
    // the path is replaced meanwhile.
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(fmt::format("„{}“: {}", shown_name(file), os_error_text(errno)));
    if (auto ok = check_stat(file, st, limit); !ok) return std::unexpected(ok.error());
    // A regular file never blocks; plain reads from here on.
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) (void)::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

std::expected<void, std::string> check_user_document(const std::filesystem::path& file, std::uint64_t limit) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return std::unexpected(fmt::format("„{}“: {}", shown_name(file), os_error_text(errno)));
    return check_stat(file, st, limit);
}

std::expected<std::string, std::string> read_user_document(const std::filesystem::path& file, std::uint64_t limit) {
    auto fd = open_user_document(file, limit);
    if (!fd) return std::unexpected(fd.error());
    std::string bytes;
    char buf[65536];
    for (;;) {
        auto n = read_some(fd->get(), buf, sizeof buf);
        if (!n) return std::unexpected(fmt::format("„{}“: {}", shown_name(file), n.error()));
        if (*n == 0) return bytes;
        // Tested before appending, so the string never exceeds the limit. A file of exactly
        // `limit` bytes passes, because the read after it returns 0.
        if (bytes.size() + *n > limit) return std::unexpected(too_large_text(file, limit));
        bytes.append(buf, *n);
    }
}

}  // namespace lumarko::platform
