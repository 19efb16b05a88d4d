// Single-row reads: parameter counts, column conversions, their failure texts and the
// byte-exact move target test.
#include "import/catalogue_reads.h"
#include "support/catalogue_fixture.h"

namespace lumarko {
namespace {

using testing::exec_ok;
using testing::migrated;
using testing::TempDir;

// One asset row serves the tests, with an integer rating, a real latitude and a NULL thumbnail
// path, so that each column kind can be read through a fitting or an unfitting accessor.
class RowReads : public ::testing::Test {
protected:
    void SetUp() override {
        db = migrated(dir / "c.sqlite3");
        exec_ok(db, "INSERT INTO assets(id, path, filename, extension, file_size, modified_at, imported_at, rating, "
                    "gps_latitude, thumb_path) VALUES(1, '/p/a.jpg', 'a.jpg', 'jpg', 10, 5, 5, 2, 1.5, NULL)");
    }
    // Gives the error text of a query. The marker for success equals none of the expected texts,
    // so a read that should have failed shows up in the comparison.
    std::string error_of(std::string_view sql, const SqlParams& params, auto mapper) {
        auto r = db.query_row(sql, params, mapper);
        return r ? "<ok>" : r.error().message;
    }
    TempDir dir;
    CatalogConnection db;
};

TEST_F(RowReads, FailureTexts) {
    auto text0 = [](const Row& r) { return r.text(0); };
    auto int0 = [](const Row& r) { return r.integer(0); };
    EXPECT_EQ(error_of("SELECT path FROM assets WHERE id=?1", {}, text0),
              "Wrong number of parameters passed to query. Got 0, needed 1");
    // Three values for one placeholder are reported as 2: the message names the first surplus
    // value, not the full count.
    EXPECT_EQ(error_of("SELECT path FROM assets WHERE id=?1", sql_params(1, 2, 3), text0),
              "Wrong number of parameters passed to query. Got 2, needed 1");
    EXPECT_EQ(error_of("SELECT path FROM assets WHERE id=1", sql_params(1), text0),
              "Wrong number of parameters passed to query. Got 1, needed 0");
    // NULL is a type error for the plain text accessor; opt_text in the next test accepts it.
    EXPECT_EQ(error_of("SELECT thumb_path FROM assets WHERE id=?1", sql_params(1), text0),
              "Invalid column type Null at index: 0, name: thumb_path");
    EXPECT_EQ(error_of("SELECT path FROM assets WHERE id=?1", sql_params(7), text0), "Query returned no rows");
    // A real value is refused as an integer instead of being cut to 1.
    EXPECT_EQ(error_of("SELECT gps_latitude FROM assets WHERE id=?1", sql_params(1), int0),
              "Invalid column type Real at index: 0, name: gps_latitude");
    EXPECT_EQ(error_of("SELECT COUNT(*) FROM assets", {}, [](const Row& r) { return r.integer(3); }), "Invalid column index: 3");
    EXPECT_EQ(error_of("SELECT -4", {}, [](const Row& r) { return r.non_negative(0); }), "Integer -4 out of range at index 0");
    // The bytes are a, an invalid ff and b. One valid byte stands before the bad one, hence index
    // 1.
    EXPECT_EQ(error_of("SELECT CAST(x'61ff62' AS TEXT) AS t", {}, text0),
              "Conversion error from type Text at index: 0, invalid utf-8 sequence of 1 bytes from index 1");
    // A statement that cannot be prepared gives the text meant for the user, not SQLite's own.
    EXPECT_EQ(error_of("SELECT nope FROM assets", {}, text0), "Die Katalogdatei hat nicht den erwarteten Aufbau");
}

TEST_F(RowReads, ConversionsAndReuse) {
    // The integer rating 2 reads as the real 2.0, and the literal 2 in the last column counts as
    // true, so a flag need not be exactly 1.
    auto row = db.query_row("SELECT rating, thumb_path, rating AS r2, 2 FROM assets WHERE id=?1", sql_params(1),
                            [](const Row& r) -> SqlResult<std::tuple<double, std::optional<std::string>, bool>> {
                                auto a = r.real(0);
                                auto b = r.opt_text(1);
                                auto c = r.flag(3);
                                if (!a || !b || !c) return std::unexpected(SqlError{});
                                return std::tuple{*a, *b, *c};
                            });
    ASSERT_TRUE(row);
    EXPECT_EQ(std::get<0>(*row), 2.0);
    EXPECT_EQ(std::get<1>(*row), std::nullopt);
    EXPECT_TRUE(std::get<2>(*row));

    auto st = db.prepare("SELECT id FROM assets WHERE path=?1");
    auto id = [](const Row& r) { return r.integer(0); };
    // The same prepared statement is run twice. The first read, which finds nothing, must leave it
    // ready to be bound again and to see the row inserted in between.
    EXPECT_TRUE(read_single_row(*st, sql_params("/p/b.jpg"), id).error().is_no_row());
    exec_ok(db, "INSERT INTO assets(id, path, filename, extension, file_size, modified_at, imported_at) "
                "VALUES(2, '/p/b.jpg', 'b.jpg', 'jpg', 1, 1, 1)");
    EXPECT_EQ(*read_single_row(*st, sql_params("/p/b.jpg"), id), 2);
    // Several rows: the first one in the statement's order.
    EXPECT_EQ(*db.query_int("SELECT id FROM assets ORDER BY id DESC"), 2);
}

TEST_F(RowReads, MoveTargetsAreByteExact) {
    EXPECT_TRUE(*query_move_target_cataloged(db, PathKey("/p/a.jpg")));
    // A name that differs only in case is another path, so this target counts as free.
    EXPECT_FALSE(*query_keep_both_target_cataloged(db, PathKey("/p/A.jpg")));
}

}  // namespace
}  // namespace lumarko
