// Handing freed memory back to the system: glibc's allocator arenas and a thread's stack pages.
#include "platform/memory.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace lumarko::platform {

namespace {

constexpr int kLargeBlock = 128 * 1024;

// Kept below the caller's frame: the red zone, a signal handler's frames, the next calls.
constexpr std::uintptr_t kStackKept = 32 * 1024;

}  // namespace

void return_large_blocks_at_once() {
    // Setting them fixes them: the allocator no longer moves them after a large free.
    (void)::mallopt(M_MMAP_THRESHOLD, kLargeBlock);
    (void)::mallopt(M_TRIM_THRESHOLD, kLargeBlock);
}

void return_free_memory() { (void)::malloc_trim(0); }

void release_unused_stack() {
    pthread_attr_t attr;
    if (::pthread_getattr_np(::pthread_self(), &attr) != 0) return;
    void* low = nullptr;
    std::size_t size = 0;
    const bool known = ::pthread_attr_getstack(&attr, &low, &size) == 0;
    ::pthread_attr_destroy(&attr);
    if (!known) return;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    volatile char here = 0;
    const auto frame = reinterpret_cast<std::uintptr_t>(&here);
    const auto begin = (reinterpret_cast<std::uintptr_t>(low) + page - 1) & ~(page - 1);
    if (frame < begin + kStackKept) return;
    const std::uintptr_t end = (frame - kStackKept) & ~(page - 1);
    // The stack grows down: everything below `end` holds no live frame now.
    if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

}  // namespace lumarko::platform
