// The panorama source list: round trip and the required path.
#include "panorama/panorama_records.h"
#include "support/record_check.h"

namespace lumarko {
namespace {

using namespace lumarko::testing;

TEST(PanoramaRecords, SourceListsRoundTripAndNeedTheirPath) {
    const std::vector<panorama::Source> list = {{4, "u-4", "a.jpg", "/b/a.jpg"}, {5, std::nullopt, "b.jpg", "/b/b.jpg"}};
    EXPECT_EQ(compact(list), R"([{"asset_id":4,"asset_uuid":"u-4","filename":"a.jpg","path":"/b/a.jpg"},)"
                             R"({"asset_id":5,"asset_uuid":null,"filename":"b.jpg","path":"/b/b.jpg"}])");
    expect_round_trip(list);
    // The reader takes a missing `asset_uuid` as nullopt, so this text equals `list[1]`, although
    // the writer always spells the member out as null. A missing `path` has no such fallback and
    // is an error.
    EXPECT_EQ(must_read<panorama::Source>(R"({"asset_id":5,"filename":"b.jpg","path":"/b/b.jpg"})"), list[1]);
    EXPECT_EQ(value_read<panorama::Source>(R"({"asset_id":5,"filename":"b.jpg"})"), "missing field `path`");
    // The array form has to hold all four members: three values fail on their count, even though
    // the one left out is the path.
    EXPECT_EQ(value_read<panorama::Source>(R"([5,null,"b.jpg"])"), "invalid length 3, expected struct Source with 4 elements");
    EXPECT_EQ(value_read<std::vector<panorama::Source>>(R"({})"), "invalid type: map, expected a sequence");
}

}  // namespace
}  // namespace lumarko
