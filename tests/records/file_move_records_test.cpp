// Keyword snapshots, file moves and iPhone files: round trips and the reading cases of each.
#include <gtest/gtest.h>

#include "base/json/json.h"
#include "base/records/file_move_records.h"

namespace lumarko {
namespace {

TEST(FileMoveRecords, SnapshotsAndMovesRoundTrip) {
    const std::vector<AssetKeywordSnapshot> snapshots = {{3, "Urlaub, Meer"}, {5, std::nullopt}};
    auto text = to_compact_json(snapshots);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, R"([{"id":3,"keywords":"Urlaub, Meer"},{"id":5,"keywords":null}])");
    EXPECT_EQ(from_json_text<std::vector<AssetKeywordSnapshot>>(*text).value(), snapshots);

    const AssetFileMove move{4, "/Bilder/a \"b\".jpg", "/Bilder/Ä/a.jpg"};
    auto moved = to_compact_json(move);
    ASSERT_TRUE(moved);
    EXPECT_EQ(*moved, R"({"asset_id":4,"old_path":"/Bilder/a \"b\".jpg","new_path":"/Bilder/Ä/a.jpg"})");
    EXPECT_EQ(from_json_value<AssetFileMove>(nlohmann::json::parse(*moved)).value(), move);
    EXPECT_EQ(from_json_value<AssetFileMove>(nlohmann::json::parse(R"([4,"/Bilder/a \"b\".jpg","/Bilder/Ä/a.jpg"])")).value(), move);
}

TEST(FileMoveRecords, IPhoneFileDefaultsOnlyDownloaded) {
    // The object leaves out downloaded, which then reads as false. The integer 0 for duration is
    // accepted and becomes 0.0.
    auto full = from_json_text<IPhoneFile>(
        R"({"id":"X1","filename":"IMG_1.HEIC","createdAt":1700000000,"fileSize":1234,"width":4032,"height":3024,"duration":0,"isVideo":false})");
    ASSERT_TRUE(full) << full.error();
    EXPECT_FALSE(full->downloaded);
    EXPECT_EQ(full->duration, 0.0);

    // Eight of nine elements suffice because the missing last position is downloaded. With seven,
    // isVideo would be missing too, and that has no default.
    auto eight = from_json_text<IPhoneFile>(R"(["X1","a.mov",1,2,3,4,1.5,true])");
    ASSERT_TRUE(eight) << eight.error();
    EXPECT_TRUE(eight->isVideo);
    EXPECT_FALSE(eight->downloaded);
    EXPECT_TRUE(from_json_text<IPhoneFile>(R"(["X1","a.mov",1,2,3,4,1.5,true,true])").value().downloaded);

    // Of several missing members the first in declaration order is named: the object with just id
    // and createdAt reports filename, not fileSize or width.
    const std::pair<const char*, const char*> bad[] = {
        {R"(["X1","a.mov",1,2,3,4,1.5])", "invalid length 7, expected struct IPhoneFile with 9 elements"},
        {R"(["X1","a.mov",1,2,3,4,1.5,true,true,1])", "invalid length 10, expected fewer elements in array"},
        {R"({"id":"X1","filename":"a","createdAt":1,"fileSize":2,"width":3,"height":4,"isVideo":true})", "missing field `duration`"},
        {R"({"id":"X1","createdAt":1})", "missing field `filename`"},
        {R"({"id":"X1","filename":"a","createdAt":1,"fileSize":2,"width":3.0,"height":4,"duration":1,"isVideo":true})",
         "invalid type: floating point `3.0`, expected i64"},
        {R"({"id":"X1","filename":"a","createdAt":1,"fileSize":2,"width":3,"height":4,"duration":1,"isVideo":1})",
         "invalid type: integer `1`, expected a boolean"},
    };
    for (auto [input, error] : bad) {
        auto r = from_json_value<IPhoneFile>(nlohmann::json::parse(input));
        // Reading stops here if the input was accepted, because error() may be called only on a
        // failed result.
        ASSERT_FALSE(r) << input;
        EXPECT_EQ(r.error(), error);
    }
}

}  // namespace
}  // namespace lumarko
