// Counting an exported collection tree.
#include <gtest/gtest.h>

#include "collections/collections.h"

namespace lumarko {
namespace {

// Counts a hand-built tree in which the root counts too: 1 + 2 collections, and 3 + 2 + 0 assets.
TEST(ExportTree, CountsCollectionsAndAssetsDepthFirst) {
    ExportedCollectionNode root;
    root.assets.resize(3);
    root.children.resize(2);
    root.children[0].assets.resize(2);
    auto c = count_export_tree(root);
    EXPECT_EQ(c.collections, 3u);
    EXPECT_EQ(c.assets, 5u);
}

}  // namespace
}  // namespace lumarko
