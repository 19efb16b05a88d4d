// Tagged output names: the dot-tag form, the source's extension as it is, and reservation.
#include "support/edit_fixtures.h"

namespace lumarko {
namespace {

namespace fs = std::filesystem;

TEST(TaggedOutputPath, NamesAndReservesTheFirstFreeName) {
    testing::TempDir dir;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"IMG_7.JPG", "IMG_7.pan.JPG"}, {"ohne", "ohne.pan.jpg"}, {"punkt.", "punkt.pan."}, {"a.b.png", "a.b.pan.png"}};
    for (const auto& [source, first] : cases) {
        auto a = next_tagged_output_path(dir / source, "pan");
        ASSERT_TRUE(a) << a.error();
        EXPECT_EQ(*a, dir / first);
        // The name is taken at once, so the next call moves on.
        EXPECT_TRUE(fs::exists(*a));
    }
    auto second = next_tagged_output_path(dir / "IMG_7.JPG", "pan");
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, dir / "IMG_7.pan-1.JPG");
    EXPECT_EQ(next_tagged_output_path(dir / "IMG_7.JPG", "ki").value(), dir / "IMG_7.ki.JPG");
    EXPECT_EQ(next_tagged_output_path("/", "pan").error(), "Ausgabeordner konnte nicht bestimmt werden");
}

}  // namespace
}  // namespace lumarko
