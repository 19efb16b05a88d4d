// Handing memory the process no longer uses back to the system.
#pragma once

namespace lumarko::platform {

// From now on blocks of 128 KiB or more come straight from the system and go back when freed,
// and an arena's free end is given back beyond that size. Without it the allocator raises both
// limits after the first large block and keeps megabytes in every thread's arena.
void return_large_blocks_at_once();

// Gives the free pages of every allocator arena back to the system. The allocator keeps what
// many threads once held (one arena each), so a burst of large requests would otherwise raise
// the process's resident size for good.
void return_free_memory();

// Gives back the pages of the calling thread's stack below its current frame. A deep recursion
// once (a library's regular expression over a long text) leaves them resident for the thread's
// life; call it between units of work, with no deep frame of its own below.
void release_unused_stack();

}  // namespace lumarko::platform
