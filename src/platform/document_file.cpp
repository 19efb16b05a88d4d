// The whole-file document writer and the form of its temporary names.
#include "platform/document_file.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "base/crash_point.h"
#include "base/uuid.h"
#include "platform/process.h"

namespace lumarko::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = ".lumarko-";
constexpr std::string_view kSuffix = ".part";

// Checks the form only: dashes at 8, 13, 18 and 23, lower-case hex elsewhere. Upper-case digits
// fail.
bool is_uuid_text(std::string_view t) {
    if (t.size() != 36) return false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const char c = t[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

int rename_without_replace(const char* from, const char* to) {
    // An occupied target gives EEXIST, which is returned at once; only a missing flag leads on to
    // the hard link.
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without the flag: a hard link never replaces either.
    if (::link(from, to) != 0) return errno;
    ::unlink(from);
    return 0;
}

}  // namespace

// The same folder as the target, because neither rename nor link can cross file systems.
fs::path document_temp_path(const fs::path& target) {
    return target.parent_path() / (std::string(kPrefix) + new_uuid_v4() + std::string(kSuffix));
}

bool is_document_temp_name(std::string_view name) {
    if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return false;
    // The prefix ends in "-", which the suffix lacks, so the two cannot overlap and the
    // subtraction cannot wrap: ".lumarko-.part" leaves 14 - 9 - 5 = 0 characters, too few for a
    // UUID.
    return is_uuid_text(name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size()));
}

std::expected<void, std::string> write_document(const fs::path& target, std::string_view bytes, bool replace) {
    const fs::path temp = document_temp_path(target);
    // O_EXCL creates a new file or fails, so `fail` below unlinks only a file made here.
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!fd) return std::unexpected(os_error_text(errno));
    // Takes the error by value, since unlink may overwrite errno before the text is made.
    auto fail = [&](int err) -> std::expected<void, std::string> {
        ::unlink(temp.c_str());
        return std::unexpected(os_error_text(err));
    };
    while (!bytes.empty()) {
        ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    // Released first, so that `fd` does not close the descriptor again. A delayed write error can
    // surface here, while the target is still untouched.
    if (::close(fd.release()) != 0) return fail(errno);
    crash_point("document.written");
    if (replace) {
        if (::rename(temp.c_str(), target.c_str()) != 0) return fail(errno);
    } else if (int err = rename_without_replace(temp.c_str(), target.c_str()); err != 0) {
        return fail(err);
    }
    return {};
}

}  // namespace lumarko::platform
