// The region export's read of an asset's size.
#include "support/catalogue_fixture.h"
#include "video_export/catalogue_reads.h"

namespace lumarko {
namespace {

using testing::exec_ok;
using testing::migrated;
using testing::TempDir;

// Checks the size query on a migrated catalogue with one asset whose insert names no width or
// height. That asset must read as 0 × 0, while the absent id 99 must report a missing row.
class RegionExportRead : public ::testing::Test {
protected:
    void SetUp() override {
        db = migrated(dir / "c.sqlite3");
        exec_ok(db, "INSERT INTO assets(id, path, filename, extension, file_size, modified_at, imported_at, rating, "
                    "gps_latitude, thumb_path) VALUES(1, '/p/a.jpg', 'a.jpg', 'jpg', 10, 5, 5, 2, 1.5, NULL)");
    }
    // Declared before db, so the connection is destroyed first.
    TempDir dir;
    CatalogConnection db;
};

TEST_F(RegionExportRead, UnknownSizeReadsAsZero) {
    EXPECT_EQ(*query_asset_dimensions_or_zero(db, 1), (std::pair<std::int64_t, std::int64_t>{0, 0}));
    EXPECT_TRUE(query_asset_dimensions_or_zero(db, 99).error().is_no_row());
}

}  // namespace
}  // namespace lumarko
