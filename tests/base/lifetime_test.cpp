// The pieces that keep background work inside the program's life: the media caches a catalogue
// switch empties, and the threads joined before the state goes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <system_error>

#include "base/background_threads.h"
#include "base/media_caches.h"

namespace lumarko {
namespace {

struct Counts {
    int hits = 0;
};
struct Other {
    int hits = 0;
};

TEST(MediaCaches, OneCachePerTypeUntilResetAndHoldersKeepTheirs) {
    MediaCaches caches;
    auto first = caches.get<Counts>();
    first->hits = 3;
    EXPECT_EQ(caches.get<Counts>().get(), first.get());
    EXPECT_EQ(caches.get<Other>()->hits, 0);

    caches.reset();
    // Work that held the old cache finishes with it; the next user starts empty.
    EXPECT_EQ(first->hits, 3);
    auto fresh = caches.get<Counts>();
    EXPECT_NE(fresh.get(), first.get());
    EXPECT_EQ(fresh->hits, 0);
}

TEST(BackgroundThreads, JoinAllWaitsForEveryThreadAlsoOnesStartedMeanwhile) {
    BackgroundThreads threads;
    std::atomic<int> ended{0};
    std::atomic<bool> inner_started{false};
    threads.start([&] {
        // A thread that starts another before it ends: join_all must wait for both.
        threads.start([&] {
            inner_started = true;
            while (!threads.stopping()) std::this_thread::yield();
            ++ended;
        });
        ++ended;
    });
    while (!inner_started) std::this_thread::yield();
    threads.join_all();
    EXPECT_EQ(ended.load(), 2);
    EXPECT_THROW(threads.start([] {}), std::system_error);
}

TEST(BackgroundThreads, APauseEndsAtOnceWhenTheOwnerStops) {
    BackgroundThreads threads;
    std::atomic<bool> paused_out{false}, waiting{false};
    threads.start([&] {
        waiting = true;
        paused_out = !threads.pause(std::chrono::hours(1));
    });
    while (!waiting) std::this_thread::yield();
    threads.join_all();  // would take the hour if the pause missed the stop
    EXPECT_TRUE(paused_out.load());
    EXPECT_FALSE(threads.pause(std::chrono::milliseconds(0)));
}

}  // namespace
}  // namespace lumarko
