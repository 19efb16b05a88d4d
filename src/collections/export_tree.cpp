// Counting the collections and assets of an exported collection tree.
#include "collections/collections.h"


namespace lumarko {

ExportTreeCounts count_export_tree(const ExportedCollectionNode& node) {
    ExportTreeCounts counts{1, node.assets.size()};
    for (const ExportedCollectionNode& child : node.children) {
        ExportTreeCounts c = count_export_tree(child);
        counts.collections += c.collections;
        counts.assets += c.assets;
    }
    return counts;
}

}  // namespace lumarko
