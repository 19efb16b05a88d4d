// Moving and copying single files without ever replacing one: a rename on one file system,
// otherwise a flushed copy into a temporary file beside the destination, renamed into place
// before the source goes.
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/crash_point.h"
#include "base/text.h"
#include "base/uuid.h"
#include "file_ops/file_ops.h"
#include "file_ops/internal.h"
#include "platform/process.h"

namespace lumarko {

namespace {

using platform::system_error_text;

// Callers pass errno as the argument, so it is read before their FdGuards close descriptors on the
// way out and could change it.
std::unexpected<std::string> errno_failure(int err) { return std::unexpected(system_error_text(err)); }

// The text promises that the original stays, so it fits only failures met before the source is
// unlinked.
std::string taken_over_error(const std::string& source, const std::string& destination, std::string_view cause) {
    return fmt::format("Datei konnte nicht nach „{}“ übernommen werden: {}. Die Originaldatei „{}“ bleibt am bisherigen Ort.",
                       utf8_lossy(destination), cause, utf8_lossy(source));
}

// Owns one descriptor and must not be copied, since both copies would close the same number.
// Closing early goes through release(), which leaves -1 behind so that the destructor does
// nothing.
struct FdGuard {
    int fd = -1;
    ~FdGuard() {
        if (fd >= 0) ::close(fd);
    }
    int release() { return std::exchange(fd, -1); }
};

// The folder part of a path: "" for a bare name, none for "" and "/".
std::optional<std::string> parent_folder(const std::string& path) {
    // Trailing slashes go first, so "/a/b/" gives "/a" and "/a" gives "/". Doubled slashes inside
    // stay: "/a//b" gives "/a/", which is why a caller adding a separator has to look at the last
    // character.
    std::string_view p = path;
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    if (p.empty() || p == "/") return std::nullopt;
    auto slash = p.rfind('/');
    if (slash == std::string_view::npos) return std::string();
    if (slash == 0) return std::string("/");
    return std::string(p.substr(0, slash));
}

// Every byte from `in` to `out`; copy_file_range where the kernel can, plain reads otherwise.
std::expected<std::uint64_t, std::string> copy_contents(int in, int out) {
    std::uint64_t total = 0;
    bool plain = false;
    while (!plain) {
        // Null offsets make the kernel use and advance both descriptors' own positions, so the
        // plain loop below can carry on from wherever this one stopped, with `total` still right.
        ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
        if (n == 0) return total;
        if (n > 0) {
            total += static_cast<std::uint64_t>(n);
            continue;
        }
        if (errno == EINTR) continue;
        // These four mean that the kernel cannot copy between this pair of files; anything else,
        // such as a full disk, is a real failure that plain writes would not cure.
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return errno_failure(errno);
        plain = true;
    }
    std::vector<char> buf(1 << 20);
    while (true) {
        ssize_t n = ::read(in, buf.data(), buf.size());
        if (n == 0) return total;
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno_failure(errno);
        }
        // A write may take less than it was given: if 400000 of 1048576 bytes go out, the next
        // round starts at 400000 with 648576 left.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out, buf.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                return errno_failure(errno);
            }
            done += w;
        }
        total += static_cast<std::uint64_t>(n);
    }
}

// Times and mode of the source, then the data on disk.
std::expected<void, std::string> finish_copy(int out, const struct stat& source) {
    // Runs after the last write, which would otherwise set a new modification time, and flushes
    // last so that times and mode reach the disk with the data.
    const struct timespec times[2] = {source.st_atim, source.st_mtim};
    if (::futimens(out, times) != 0) return errno_failure(errno);
    // The mask drops the file type bits and keeps the permission, setuid, setgid and sticky bits:
    // 0100644 becomes 0644. Until here the copy has the 0600 it was created with.
    if (::fchmod(out, source.st_mode & 07777) != 0) return errno_failure(errno);
    if (::fsync(out) != 0) return errno_failure(errno);
    return {};
}

std::expected<void, std::string> sync_folder(const std::string& folder) {
    // An empty name is what parent_folder answers for a bare file name, and stands for the working
    // directory.
    FdGuard dir{::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd < 0) return errno_failure(errno);
    if (::fsync(dir.fd) != 0) return errno_failure(errno);
    return {};
}

}  // namespace

namespace file_ops_detail {

// A hard link in place of a rename where the file system has no RENAME_NOREPLACE.
int link_then_unlink(const char* from, const char* to) {
    // link() fails with EEXIST when `to` exists, which gives the no-replace rule. Until the unlink
    // both names lead to the same file, so undoing means removing `to` only.
    if (::link(from, to) != 0) return errno;
    if (::unlink(from) != 0) {
        int err = errno;
        ::unlink(to);
        return err;
    }
    return 0;
}

int rename_no_replace_errno(const char* from, const char* to) {
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    int err = errno;
    // EINVAL and ENOSYS say that the flag or the call is not supported; other errors, EEXIST and
    // EXDEV among them, are the final answer.
    if (err != EINVAL && err != ENOSYS) return err;
    struct stat st{};
    if (::lstat(from, &st) == 0 && S_ISDIR(st.st_mode)) {
        // No links for folders: a plain rename, which refuses a non-empty target.
        if (::lstat(to, &st) == 0) return EEXIST;
        return ::rename(from, to) == 0 ? 0 : errno;
    }
    return link_then_unlink(from, to);
}

}  // namespace file_ops_detail

using file_ops_detail::rename_no_replace_errno;

std::expected<void, std::string> rename_path(const std::string& from, const std::string& to) {
    if (int err = rename_no_replace_errno(from.c_str(), to.c_str())) return errno_failure(err);
    return {};
}

std::expected<void, std::string> copy_file_verified(const std::string& source, const std::string& destination) {
    FdGuard in{::open(source.c_str(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0) return errno_failure(errno);
    struct stat st{};
    if (::fstat(in.fd, &st) != 0) return errno_failure(errno);
    // O_EXCL fails if the name exists, and that return comes before any cleanup, so the unlink
    // below only ever meets a file made here.
    FdGuard out{::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)};
    if (out.fd < 0) return errno_failure(errno);
    auto written = [&]() -> std::expected<void, std::string> {
        auto n = copy_contents(in.fd, out.fd);
        if (!n) return std::unexpected(n.error());
        struct stat now{};
        if (::fstat(out.fd, &now) != 0) return errno_failure(errno);
        // Both the bytes counted and the resulting size must match the size seen at opening, so a
        // source that grew or shrank meanwhile is refused.
        if (*n != static_cast<std::uint64_t>(st.st_size) || now.st_size != st.st_size)
            return std::unexpected(std::string("Dateikopie ist unvollständig"));
        return finish_copy(out.fd, st);
    }();
    if (written) return {};
    ::close(out.release());
    if (::unlink(destination.c_str()) != 0)
        return std::unexpected(written.error() + "; unvollständige Zielkopie blieb erhalten: " + system_error_text(errno));
    return std::unexpected(written.error());
}

namespace {

// `source` and `destination` are what the calls act on, `shown_source` and `shown_destination`
// what the texts name.
std::expected<void, std::string> move_without_replace(const std::string& source, const std::string& destination,
                                                      const std::string& shown_source,
                                                      const std::string& shown_destination) {
    struct stat own{};
    if (::lstat(source.c_str(), &own) != 0) return errno_failure(errno);
    auto folder = parent_folder(destination);
    if (!folder) return std::unexpected(std::string("Zielordner fehlt"));

    // A symbolic link skips the rename: the copy takes the contents, times and mode of its target,
    // and the final unlink removes just the link.
    if (!S_ISDIR(own.st_mode) && !S_ISLNK(own.st_mode)) {
        // One file system: the file itself moves, identity and times untouched.
        int err = rename_no_replace_errno(source.c_str(), destination.c_str());
        if (err == 0) return {};
        // A taken name ends the move here; other errors, such as EXDEV between file systems, lead
        // on to the copy.
        if (err == EEXIST) return std::unexpected(taken_over_error(shown_source, shown_destination, system_error_text(err)));
    }

    struct stat st{};
    if (::stat(source.c_str(), &st) != 0) return errno_failure(errno);
    FdGuard in{::open(source.c_str(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0) return errno_failure(errno);

    // Gives "/a/" for "/a", leaves "/" as it is, and stays empty for a bare name. The temporary
    // file thus shares the destination's folder, so its rename does not cross file systems.
    std::string base = folder->empty() ? std::string() : (folder->back() == '/' ? *folder : *folder + "/");
    std::string temp;
    FdGuard out;
    for (int attempt = 0; out.fd < 0; ++attempt) {
        temp = base + ".tmp" + random_name_chars(6);
        out.fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        // Only a name collision is tried again, and the 22nd one in a row is reported as EEXIST.
        if (out.fd < 0 && (errno != EEXIST || attempt > 20)) return errno_failure(errno);
    }
    auto drop_temp = [&] {
        // Called both before and after the descriptor is closed, hence the check.
        if (out.fd >= 0) ::close(out.release());
        ::unlink(temp.c_str());
    };
    auto filled = [&]() -> std::expected<void, std::string> {
        auto n = copy_contents(in.fd, out.fd);
        if (!n) return std::unexpected(n.error());
        return finish_copy(out.fd, st);
    }();
    if (!filled) {
        drop_temp();
        return std::unexpected(filled.error());
    }
    ::close(out.release());
    // At this point the temporary file is complete and flushed, and the source is untouched.
    crash_point("copy.filled");

    if (int err = rename_no_replace_errno(temp.c_str(), destination.c_str())) {
        // A file system without links or no-replace renames still gets a verified copy.
        bool unsupported = err == EPERM || err == EOPNOTSUPP || err == ENOSYS;
        if (!unsupported) {
            drop_temp();
            return std::unexpected(taken_over_error(shown_source, shown_destination, system_error_text(err)));
        }
        // This copy creates its target exclusively too, so nothing is replaced. It takes mode and
        // modification time from the temporary file, which already carries the source's.
        auto copied = copy_file_verified(temp, destination);
        drop_temp();
        if (!copied) return std::unexpected(taken_over_error(shown_source, shown_destination, copied.error()));
    }
    // The new name is on disk before the old one goes, so a crash keeps at least one.
    if (auto synced = sync_folder(*folder); !synced) {
        ::unlink(destination.c_str());
        return std::unexpected(synced.error());
    }
    crash_point("copy.placed");
    if (::unlink(source.c_str()) != 0) {
        // The cause is kept before the next unlink can overwrite errno. The new copy is then taken
        // back so that the file does not end up in both places; if that fails as well, the text
        // gives both causes.
        std::string cause = system_error_text(errno);
        if (::unlink(destination.c_str()) != 0)
            cause += "; Zielkopie blieb erhalten: " + system_error_text(errno);
        return std::unexpected("Quelle konnte nicht entfernt werden: " + cause);
    }
    return {};
}

}  // namespace

std::expected<void, std::string> move_file_without_replace(const std::string& source, const std::string& destination) {
    return move_without_replace(source, destination, source, destination);
}

std::expected<void, std::string> move_file_without_replace(const platform::PlaceBeneath& from,
                                                           const platform::PlaceBeneath& to, const std::string& source,
                                                           const std::string& destination) {
    // The temporary file and the folder flush follow the path from to.through() as well, since the
    // folder is derived from it.
    return move_without_replace(from.through(), to.through(), source, destination);
}

}  // namespace lumarko
