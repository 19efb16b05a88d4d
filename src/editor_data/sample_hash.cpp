// The content sample of a local file, computed as the worker computes it, and the comparison
// of a local file with the worker's identity of a server file.
#include "editor_data/editor_data.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "base/sha256.h"
#include "platform/process.h"

namespace lumarko {

namespace {

constexpr std::size_t kSampleBlock = 65536;

// Feeds up to one block from the current offset; stops early at the end of the file.
std::expected<void, std::string> feed_block(int fd, Sha256& digest) {
    char buf[kSampleBlock];
    std::size_t got = 0;
    while (got < kSampleBlock) {
        auto n = platform::read_some(fd, buf + got, kSampleBlock - got);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) break;
        got += *n;
    }
    digest.update(std::string_view(buf, got));
    return {};
}

}  // namespace

std::expected<std::string, std::string> sample_hash(const std::filesystem::path& file) {
    platform::Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(platform::system_error_text(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(platform::system_error_text(errno));
    const auto size = static_cast<std::uint64_t>(st.st_size);
    Sha256 digest;
    if (auto r = feed_block(fd.get(), digest); !r) return std::unexpected(r.error());
    if (size > kSampleBlock) {
        const std::uint64_t offset = std::max<std::uint64_t>(kSampleBlock, size - kSampleBlock);
        if (::lseek(fd.get(), static_cast<off_t>(offset), SEEK_SET) < 0)
            return std::unexpected(platform::system_error_text(errno));
        if (auto r = feed_block(fd.get(), digest); !r) return std::unexpected(r.error());
    }
    return digest.hex_digest();
}

bool matches_server_identity(const std::filesystem::path& file, const worker::Identity& identity) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return false;
    if (static_cast<std::uint64_t>(st.st_size) != identity.size) return false;
    if (st.st_mtim.tv_sec < 0 || static_cast<std::uint64_t>(st.st_mtim.tv_sec) != identity.mtimeSec) return false;
    auto sample = sample_hash(file);
    return sample && *sample == identity.sample;
}

}  // namespace lumarko
