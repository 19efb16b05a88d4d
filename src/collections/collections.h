// Collections: the counts of an exported collection tree.
#pragma once

#include <cstdint>

#include "base/records/collection_export_records.h"

namespace lumarko {

struct ExportTreeCounts {
    std::uint64_t collections = 0;
    std::uint64_t assets = 0;
};
ExportTreeCounts count_export_tree(const ExportedCollectionNode& node);

}  // namespace lumarko
