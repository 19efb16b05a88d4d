// The aspect-ratio filter's labels: the three known ones in order, anything else left out.
#include <gtest/gtest.h>

#include "query/statement_parts.h"

namespace lumarko {
namespace {

TEST(AspectRatioLabels, KnownLabelsOnly) {
    EXPECT_EQ(query_detail::parse_aspect_ratio_labels({"4:3", "16:9", "21:9", " 3:2"}),
              (std::vector<double>{4.0 / 3.0, 16.0 / 9.0}));
}

}  // namespace
}  // namespace lumarko
