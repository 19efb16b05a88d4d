// The thumbnail area's reads of the catalogue.
#include "thumbnails/catalogue_reads.h"

namespace lumarko {

// Single-statement catalogue reads over the assets and asset_analysis tables, each binding its
// parameters and turning rows into plain structs. Lookups of one row report a missing row either
// as an empty optional or as a German message for the user. The two similarity reads return lists:
// one finds thumbnails whose analysis is missing or outdated, the other runs a caller's scorer
// over the current signatures.
SqlResult<std::optional<AssetPreviewIdentity>> query_asset_preview_identity(SqlConnection& db, std::int64_t id) {
    return absent_when_missing(db.query_row(
        "SELECT path, COALESCE(asset_uuid, ''), modified_at FROM assets WHERE id=?1", sql_params(id),
        [](const Row& r) -> SqlResult<AssetPreviewIdentity> {
            // The fields are filled by position, so the column order must match the struct;
            // swapping the two strings would still compile.
            return AssetPreviewIdentity{LK_TRY(r.text(0)), LK_TRY(r.text(1)), LK_TRY(r.integer(2))};
        }));
}

std::expected<std::pair<std::string, std::optional<std::string>>, std::string> query_asset_paths_for_thumbnail_refresh(
    SqlConnection& db, std::int64_t id) {
    // The error type is plain text, so a database failure also reaches the caller as a string, not
    // as an SqlResult error.
    return missing_row_as(db.query_row("SELECT path, thumb_path FROM assets WHERE id=?1", sql_params(id),
                                    [](const Row& r) -> SqlResult<std::pair<std::string, std::optional<std::string>>> {
                                        return std::pair{LK_TRY(r.text(0)), LK_TRY(r.opt_text(1))};
                                    }),
                       "Bild nicht im Katalog gefunden");
}

SqlResult<std::optional<LiveAssetThumb>> query_live_asset_thumb_by_path(SqlConnection& db, const PathKey& key) {
    // A NULL asset_uuid is read as an empty string, while a NULL thumb_path stays an empty
    // optional.
    return absent_when_missing(db.query_row(
        "SELECT id, COALESCE(asset_uuid, ''), thumb_path FROM assets WHERE path=?1 AND trash_original_path IS NULL",
        sql_params(key.text()), [](const Row& r) -> SqlResult<LiveAssetThumb> {
            return LiveAssetThumb{LK_TRY(r.integer(0)), LK_TRY(r.text(1)), LK_TRY(r.opt_text(2))};
        }));
}

std::expected<VisualSignature, std::string> query_visual_signature(SqlConnection& db, std::int64_t asset_id,
                                                                   std::int64_t version) {
    // A row of another version or with a NULL hash counts as missing, so all three cases give the
    // same message. The NOT NULL test also lets the first column be read as plain text.
    return missing_row_as(db.query_row("SELECT visual_hash, perceptual_hash, color_signature FROM asset_analysis WHERE "
                                    "asset_id=?1 AND visual_hash_version=?2 AND visual_hash IS NOT NULL",
                                    sql_params(asset_id, version), [](const Row& r) -> SqlResult<VisualSignature> {
                                        return VisualSignature{LK_TRY(r.text(0)), LK_TRY(r.opt_text(1)),
                                                               LK_TRY(r.opt_text(2))};
                                    }),
                       "Für dieses Bild ist noch keine aktuelle Bildanalyse vorhanden");
}

SqlResult<std::vector<SimilarityCandidate>> collect_similarity_candidates(SqlConnection& db, std::int64_t current_version) {
    // The LEFT JOIN keeps assets that have no analysis row. With current_version 3, a row at
    // version 2 is selected, while one at 3 or 4 is selected only if visual_hash_indexed_at is
    // NULL.
    return db.query_rows_lenient(
        "SELECT a.id, a.filename, a.thumb_path FROM assets a LEFT JOIN asset_analysis aa ON aa.asset_id=a.id "
        "WHERE a.thumb_path IS NOT NULL AND a.thumb_path <> '' AND (aa.asset_id IS NULL OR aa.visual_hash_version < ?1 "
        "OR aa.visual_hash_indexed_at IS NULL) ORDER BY a.id",
        sql_params(current_version), [](const Row& r) -> SqlResult<SimilarityCandidate> {
            return SimilarityCandidate{LK_TRY(r.integer(0)), LK_TRY(r.text(1)), LK_TRY(r.text(2))};
        });
}

SqlResult<std::vector<SimilarityHit>> collect_similarity_hits(SqlConnection& db, std::int64_t reference_asset_id,
                                                              std::int64_t current_version, const SimilarityScorer& score) {
    // The unary plus keeps SQLite from using an index for the version test. Without ORDER BY the
    // hits come in no guaranteed order, so a ranking needs its own sort.
    auto rows = db.query_rows_lenient(
        // A table scan in stored order, not a seek per row through the hash index.
        "SELECT asset_id, visual_hash, perceptual_hash, color_signature FROM asset_analysis WHERE +visual_hash_version=?1 "
        "AND visual_hash IS NOT NULL AND asset_id<>?2",
        sql_params(current_version, reference_asset_id),
        [&](const Row& r) -> SqlResult<std::optional<SimilarityHit>> {
            auto id = LK_TRY(r.integer(0));
            auto visual = LK_TRY(r.text(1));
            auto perceptual = LK_TRY(r.opt_text(2));
            auto color = LK_TRY(r.opt_text(3));
            auto d = score(visual, perceptual, color);
            // This tests the optional, not the number, so a distance of 0 is still a hit.
            return d ? std::optional(SimilarityHit{id, *d}) : std::nullopt;
        });
    if (!rows) return std::unexpected(std::move(rows).error());
    std::vector<SimilarityHit> hits;
    // Rows the scorer turned down arrive as empty optionals, not errors, and are dropped here.
    for (auto& h : *rows)
        if (h) hits.push_back(*h);
    return hits;
}

}  // namespace lumarko
