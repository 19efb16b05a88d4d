// The catalogue statistics' reads: totals, collected assets and the folder tree.
#include "catalog_files/internal.h"

namespace lumarko {

namespace {

// Sums up the catalogue's live assets, those without a trash path, and turns a set of folder paths
// into linked entries. Both queries run on the caller's connection and hand an SQL failure back,
// while the folder step works purely on its arguments.
SqlResult<CatalogTotals> totals_row(const Row& r) {
    CatalogTotals t;
    t.asset_count = LK_TRY(r.integer(0));
    t.total_bytes = LK_TRY(r.integer(1));
    t.collection_count = LK_TRY(r.integer(2));
    t.total_duration_seconds = LK_TRY(r.integer(3));
    return t;
}

}  // namespace

// SUM over no rows is NULL, so COALESCE makes an empty catalogue report 0 bytes.
SqlResult<CatalogTotals> query_catalog_totals(SqlConnection& db) {
    // Named, since on a small catalogue the planner may prefer a wider index.
    return db.query_row("SELECT COUNT(*), COALESCE(SUM(file_size), 0), (SELECT COUNT(*) FROM nodes), 0 FROM assets "
                        "INDEXED BY idx_assets_live WHERE trash_original_path IS NULL",
                        {}, totals_row);
}

SqlResult<std::int64_t> query_collection_asset_count(SqlConnection& db) {
    // An asset in three collections yields three joined rows; DISTINCT counts it once.
    return db.query_int(
        "SELECT COUNT(DISTINCT na.asset_id) FROM node_assets na JOIN assets a INDEXED BY idx_assets_live ON "
        "a.id=na.asset_id WHERE a.trash_original_path IS NULL");
}

std::vector<FolderEntry> collect_stats_folder_entries(const std::set<std::string>& folders,
                                                      const std::vector<std::string>& roots) {
    std::vector<FolderEntry> out;
    out.reserve(folders.size());
    for (const auto& path : folders) {
        FolderEntry e = folder_entry_of(path, roots);
        // If an entry names "/a/b" as parent and the set lacks it, the link is cleared, even when
        // "/a" is present.
        if (e.parent_path && !folders.count(*e.parent_path)) e.parent_path.reset();
        out.push_back(std::move(e));
    }
    return out;
}

}  // namespace lumarko
