// A savepoint outside a transaction takes the write lock when it begins: a writer that read
// first waits for another connection's write instead of failing at its own first write.
#include <condition_variable>
#include <mutex>
#include <thread>

#include "support/catalogue_fixture.h"

namespace lumarko {
namespace {

TEST(WriteTransactions, ASavepointThatReadsFirstStillWritesBesideAnotherWriter) {
    testing::TempDir dir;
    const auto file = dir / "catalog.sqlite3";
    { testing::migrated(file); }
    auto reader_writer = open_catalog_connection(file);
    auto other = open_catalog_connection(file);
    ASSERT_TRUE(reader_writer && other);

    auto sp = Savepoint::begin(*reader_writer, "read_then_write");
    ASSERT_TRUE(sp);
    ASSERT_TRUE(reader_writer->query_int("SELECT COUNT(*) FROM assets"));

    // The other connection writes meanwhile: it must wait for the savepoint, as it would
    // otherwise commit a change the savepoint's snapshot has not seen.
    std::mutex m;
    std::condition_variable cv;
    bool other_done = false;
    SqlResult<std::int64_t> other_write = 0;
    std::thread t([&] {
        auto r = other->execute("INSERT INTO catalog_meta(key, value) VALUES('andere', '1')");
        std::lock_guard g(m);
        other_write = std::move(r);
        other_done = true;
        cv.notify_all();
    });
    {
        std::unique_lock g(m);
        cv.wait_for(g, std::chrono::milliseconds(300), [&] { return other_done; });
    }
    auto own = reader_writer->execute("INSERT INTO catalog_meta(key, value) VALUES('eigene', '1')");
    EXPECT_TRUE(own) << (own ? "" : own.error().message);
    EXPECT_TRUE(sp->release());
    t.join();
    EXPECT_TRUE(other_write) << (other_write ? "" : other_write.error().message);
    EXPECT_EQ(*reader_writer->query_int("SELECT COUNT(*) FROM catalog_meta WHERE key IN ('andere', 'eigene')"), 2);
    EXPECT_FALSE(reader_writer->in_transaction());
}

TEST(WriteTransactions, ASavepointDroppedOutsideATransactionLeavesNoneOpen) {
    testing::TempDir dir;
    const auto file = dir / "catalog.sqlite3";
    auto db = testing::migrated(file);
    {
        auto sp = Savepoint::begin(db, "dropped");
        ASSERT_TRUE(sp);
        ASSERT_TRUE(db.execute("INSERT INTO catalog_meta(key, value) VALUES('weg', '1')"));
    }
    EXPECT_FALSE(db.in_transaction());
    EXPECT_EQ(*db.query_int("SELECT COUNT(*) FROM catalog_meta WHERE key='weg'"), 0);
    // Inside a transaction it stays a plain savepoint: its release commits nothing.
    auto tx = Transaction::begin_immediate(db);
    ASSERT_TRUE(tx);
    {
        auto inner = Savepoint::begin(db, "inner");
        ASSERT_TRUE(inner);
        ASSERT_TRUE(db.execute("INSERT INTO catalog_meta(key, value) VALUES('innen', '1')"));
        ASSERT_TRUE(inner->release());
    }
    EXPECT_TRUE(db.in_transaction());
    tx->rollback();
    EXPECT_EQ(*db.query_int("SELECT COUNT(*) FROM catalog_meta WHERE key='innen'"), 0);
}

}  // namespace
}  // namespace lumarko
