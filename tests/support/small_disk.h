// A small tmpfs of its own for one test (root only; `mounted()` says whether it came up),
// unmounted when dropped; `fill_leaving` takes its room away.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lumarko::testing {

class SmallDisk {
public:
    SmallDisk(std::filesystem::path at, std::string_view size) : at_(std::move(at)) {
        std::filesystem::create_directories(at_);
        const std::string cmd = "mount -t tmpfs -o size=" + std::string(size) + " tmpfs '" + at_.string() + "' 2>/dev/null";
        mounted_ = ::geteuid() == 0 && std::system(cmd.c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_) (void)std::system(("umount -l '" + at_.string() + "'").c_str());
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }
    const std::filesystem::path& path() const { return at_; }

    // Fills the disk to the last block, then gives `room` bytes back.
    bool fill_leaving(std::uint64_t room) {
        free_all();
        const std::filesystem::path filler = at_ / ".fueller";
        int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        std::vector<char> block(1 << 16, 'x');
        off_t written = 0;
        for (std::size_t size = block.size(); size > 0;) {
            ssize_t n = ::write(fd, block.data(), size);
            if (n > 0) written += n;
            else size /= 2;
        }
        bool ok = ::ftruncate(fd, written > static_cast<off_t>(room) ? written - static_cast<off_t>(room) : 0) == 0;
        ::close(fd);
        return ok;
    }
    void free_all() {
        std::error_code ec;
        std::filesystem::remove(at_ / ".fueller", ec);
    }

private:
    std::filesystem::path at_;
    bool mounted_ = false;
};

}  // namespace lumarko::testing
