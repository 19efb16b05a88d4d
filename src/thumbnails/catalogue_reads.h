// The thumbnail area's reads of the catalogue: preview identities, paths, live rows by path,
// visual signatures and the similarity selections.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/path_key.h"
#include "sql/sqlite.h"

namespace lumarko {

struct AssetPreviewIdentity {
    std::string path;
    std::string asset_uuid;
    std::int64_t modified_at = 0;
};

SqlResult<std::optional<AssetPreviewIdentity>> query_asset_preview_identity(SqlConnection& db, std::int64_t id);

// Path and thumbnail path; "Bild nicht im Katalog gefunden" for a missing id.
std::expected<std::pair<std::string, std::optional<std::string>>, std::string> query_asset_paths_for_thumbnail_refresh(
    SqlConnection& db, std::int64_t id);

struct LiveAssetThumb {
    std::int64_t id = 0;
    std::string asset_uuid;
    std::optional<std::string> thumb_path;
};

// A live (not trashed) asset by its path key.
SqlResult<std::optional<LiveAssetThumb>> query_live_asset_thumb_by_path(SqlConnection& db, const PathKey& key);

struct VisualSignature {
    std::string visual_hash;
    std::optional<std::string> perceptual_hash;
    std::optional<std::string> color_signature;
};

// "Für dieses Bild ist noch keine aktuelle Bildanalyse vorhanden" when missing or stale.
std::expected<VisualSignature, std::string> query_visual_signature(SqlConnection& db, std::int64_t asset_id,
                                                                   std::int64_t version);

struct SimilarityCandidate {
    std::int64_t id = 0;
    std::string filename;
    std::string thumb_path;
};

struct SimilarityHit {
    std::int64_t asset_id = 0;
    std::uint32_t distance = 0;
};

// The similarity scorer of the thumbnail area: (row's visual, perceptual, colour hashes) ->
// distance when the row passes.
using SimilarityScorer = std::function<std::optional<std::uint32_t>(
    const std::string& visual_hash, const std::optional<std::string>& perceptual_hash,
    const std::optional<std::string>& color_signature)>;
SqlResult<std::vector<SimilarityCandidate>> collect_similarity_candidates(SqlConnection& db, std::int64_t current_version);
SqlResult<std::vector<SimilarityHit>> collect_similarity_hits(SqlConnection& db, std::int64_t reference_asset_id,
                                                              std::int64_t current_version, const SimilarityScorer& score);

}  // namespace lumarko
