// The media caches belong to the active catalogue: a switch to another one empties them.
#include <gtest/gtest.h>

#include "support/catalogue_world.h"

namespace lumarko {
namespace {

struct Marker {
    int value = 0;
};

TEST(MediaCaches, ANewCatalogueStartsWithEmptyCaches) {
    testing::CatalogueWorld w;
    w.h.app().media_caches().get<Marker>()->value = 7;
    auto made = w.h.call("new_catalog", {{"name", "Zweiter"}});
    ASSERT_TRUE(made.ok) << made.text;
    EXPECT_EQ(w.h.app().media_caches().get<Marker>()->value, 0);
}

}  // namespace
}  // namespace lumarko
