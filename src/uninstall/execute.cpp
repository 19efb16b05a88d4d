// The hand-over: the latest preview's plan and a copy of the program go to a new private
// temporary folder, the copy starts detached in the internal uninstall mode, the program ends.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "base/json/json.h"
#include "base/progress.h"
#include "base/uuid.h"
#include "platform/process.h"
#include "uninstall/internal.h"

namespace lumarko {

namespace fs = std::filesystem;

namespace {

// Hands the uninstalling to a detached copy of the program, so that this process can end first.
// The slot's lock is held from the token check to the exit, so no new preview can swap the plan in
// between. The program copy and the plan are complete on disk before the start. A failure up to
// that point returns its text and leaves the stored plan in place, so its token still works for
// another try.
constexpr std::string_view kStalePreview = "Die Vorschau ist veraltet. Bitte erneut öffnen.";

std::expected<void, std::string> write_new_file(const fs::path& path, std::string_view bytes, mode_t mode) {
    platform::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd) return std::unexpected(platform::os_error_text(errno));
    // A write may take only part of the bytes: if 4 of 10 go out, the next round sends the other
    // 6.
    while (!bytes.empty()) {
        ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::unexpected(platform::os_error_text(n < 0 ? errno : EIO));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    // The umask can reduce the mode given to open, so fchmod sets it exactly. Closing by hand
    // shows late write errors, and release keeps the Fd from closing the same number again.
    if (::fchmod(fd.get(), mode) != 0 || ::close(fd.release()) != 0) return std::unexpected(platform::os_error_text(errno));
    return {};
}

// The running program's bytes, read through /proc so a replaced or moved file still copies.
std::expected<void, std::string> copy_running_program(const fs::path& to) {
    platform::Fd in(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
    if (!in) return std::unexpected(platform::os_error_text(errno));
    platform::Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
    if (!out) return std::unexpected(platform::os_error_text(errno));
    for (;;) {
        // Null offsets make both file positions advance, so each round of at most 1,073,741,824
        // bytes goes on where the last one ended.
        ssize_t n = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, 1 << 30, 0);
        if (n == 0) break;
        if (n > 0) continue;
        if (errno == EINTR) continue;
        // These four errors lead to the fallback, which continues from the positions reached so
        // far; others end the copy.
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            return std::unexpected(platform::os_error_text(errno));
        // No in-kernel copy between these files: plain reads and writes.
        char buf[1 << 16];
        for (;;) {
            auto got = platform::read_some(in.get(), buf, sizeof buf);
            if (!got) return std::unexpected(got.error());
            if (*got == 0) break;
            for (std::size_t done = 0; done < *got;) {
                ssize_t w = ::write(out.get(), buf + done, *got - done);
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) return std::unexpected(platform::os_error_text(w < 0 ? errno : EIO));
                done += static_cast<std::size_t>(w);
            }
        }
        break;
    }
    if (::fchmod(out.get(), 0700) != 0 || ::close(out.release()) != 0) return std::unexpected(platform::os_error_text(errno));
    return {};
}

}  // namespace

std::expected<void, std::string> uninstall_execute(JobContext& context, Shell& shell, std::string_view token) {
    auto slot = uninstall::plan_slot(context).lock();
    if (!slot) return std::unexpected(std::string(poisoned_lock_text));
    std::optional<uninstall::Plan>& plan = **slot;
    // Each built plan gets a new token, so the token of an older preview fails here once a newer
    // one is stored.
    if (!plan || plan->token != token) return std::unexpected(std::string(kStalePreview));

    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    if (ec) return std::unexpected(platform::os_error_text(ec.value()));
    const fs::path folder = temp / ("lumarko-uninstall-" + new_uuid_v4());
    if (::mkdir(folder.c_str(), 0700) != 0) return std::unexpected(platform::os_error_text(errno));
    // The helper accepts exactly 0700; the umask could have taken more.
    if (::chmod(folder.c_str(), 0700) != 0) return std::unexpected(platform::os_error_text(errno));
    const fs::path helper = folder / "uninstall-helper";
    if (auto copied = copy_running_program(helper); !copied) return copied;
    auto json = to_compact_json(*plan);
    if (!json) return std::unexpected(json.error());
    const fs::path plan_file = folder / "plan.json";
    if (auto written = write_new_file(plan_file, *json, 0600); !written) return written;

    platform::ProcessCommand command;
    command.program = helper;
    // The helper expects this order after its program path: mode switch, plan file, process number
    // to wait for.
    command.args = {"--internal-uninstall", plan_file.string(), std::to_string(::getpid())};
    if (auto started = platform::spawn_detached(std::move(command)); !started) return std::unexpected(started.error());
    plan.reset();
    shell.exit(0);
    std::unreachable();  // the compiler does not see [[noreturn]] through a virtual call
}

}  // namespace lumarko
