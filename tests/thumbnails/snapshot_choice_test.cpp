// The choice of the newest Affinity snapshot picture.
#include <gtest/gtest.h>

#include "support/pictures.h"
#include "thumbnails/internal.h"

namespace lumarko {
namespace {

using testing::TempDir;
using namespace thumbnails_detail;

TEST(AfSnapshot, HighestNumberWinsAndDocumentPreviewsDoNot) {
    TempDir dir;
    for (const char* n : {"Poster_2.af.jpg", "Poster_10.af.jpg", "Poster_x.af.jpg", "Poster_3.af.jpg", "Poster_3.af",
                          "Poster_99999999999.af.jpg", "Other_50.af.jpg"})
        testing::write_bytes(dir / n, "x");
    std::filesystem::create_directories(dir / "Poster_77.af.jpg");  // a folder is no candidate
    auto best = pick_latest_af_snapshot(dir.path(), "Poster_", std::nullopt);
    ASSERT_TRUE(best);
    EXPECT_EQ(best->number, 10u);
    EXPECT_EQ(best->path, dir / "Poster_10.af.jpg");

    // The seed stays when nothing beats it; an equal number replaces it.
    AfSnapshot seed{10, dir / "seed.jpg"};
    EXPECT_EQ(pick_latest_af_snapshot(dir.path(), "Poster_", seed)->path, dir / "Poster_10.af.jpg");
    AfSnapshot higher{11, dir / "seed.jpg"};
    EXPECT_EQ(pick_latest_af_snapshot(dir.path(), "Poster_", higher)->path, dir / "seed.jpg");
    EXPECT_FALSE(pick_latest_af_snapshot(dir / "missing", "Poster_", std::nullopt));
}

}  // namespace
}  // namespace lumarko
