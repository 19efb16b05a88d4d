// Row selections of the catalogue that are collected leniently or filtered after reading:
// analysis and backfill candidates, id/path pairs and folder selections.
#include "catalogue/catalogue.h"

#include <unordered_set>

#include <fmt/format.h>

#include "base/text.h"

namespace lumarko {

SqlResult<std::vector<SimilarityCandidate>> collect_similarity_candidates(SqlConnection& db, std::int64_t current_version) {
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
    auto rows = db.query_rows_lenient(
        "SELECT asset_id, visual_hash, perceptual_hash, color_signature FROM asset_analysis WHERE visual_hash_version=?1 "
        "AND visual_hash IS NOT NULL AND asset_id<>?2",
        sql_params(current_version, reference_asset_id),
        [&](const Row& r) -> SqlResult<std::optional<SimilarityHit>> {
            auto id = LK_TRY(r.integer(0));
            auto visual = LK_TRY(r.text(1));
            auto perceptual = LK_TRY(r.opt_text(2));
            auto color = LK_TRY(r.opt_text(3));
            auto d = score(visual, perceptual, color);
            return d ? std::optional(SimilarityHit{id, *d}) : std::nullopt;
        });
    if (!rows) return std::unexpected(std::move(rows).error());
    std::vector<SimilarityHit> hits;
    for (auto& h : *rows)
        if (h) hits.push_back(*h);
    return hits;
}

SqlResult<std::vector<AudioAnalysisCandidate>> collect_loudness_candidates(SqlConnection& db,
                                                                           const std::vector<std::int64_t>& requested_ids) {
    std::unordered_set<std::int64_t> wanted(requested_ids.begin(), requested_ids.end());
    auto rows = db.query_rows_lenient("SELECT id, filename, extension FROM assets", {},
                                      [](const Row& r) -> SqlResult<AudioAnalysisCandidate> {
                                          return AudioAnalysisCandidate{LK_TRY(r.integer(0)), LK_TRY(r.text(1)),
                                                                        LK_TRY(r.text(2))};
                                      });
    if (!rows) return rows;
    std::erase_if(*rows, [&](const AudioAnalysisCandidate& c) { return !wanted.count(c.id) || !is_audio_extension(c.extension); });
    return rows;
}

SqlResult<std::vector<AssetPathRow>> query_asset_paths(SqlConnection& db, const std::vector<std::int64_t>& requested_ids) {
    constexpr std::size_t kChunk = 500;
    // Plain "?" placeholders: numbered ones are looked up one by one while SQLite prepares.
    auto statement_for = [&](std::size_t n) {
        std::string sql = "SELECT id,path FROM assets WHERE id IN (?";
        for (std::size_t i = 1; i < n; ++i) sql += ",?";
        return db.prepare(sql + ")");
    };
    std::optional<Statement> whole_chunk;  // prepared once for every full chunk
    std::map<std::int64_t, std::string> table;
    for (std::size_t start = 0; start < requested_ids.size(); start += kChunk) {
        std::size_t n = std::min(kChunk, requested_ids.size() - start);
        Statement last_chunk;
        if (n == kChunk && !whole_chunk) {
            auto st = statement_for(n);
            if (!st) return std::unexpected(std::move(st).error());
            whole_chunk = std::move(*st);
        } else if (n < kChunk) {
            auto st = statement_for(n);
            if (!st) return std::unexpected(std::move(st).error());
            last_chunk = std::move(*st);
        }
        SqlParams params;
        params.reserve(n);
        for (std::size_t i = 0; i < n; ++i) params.emplace_back(std::in_place_type<std::int64_t>, requested_ids[start + i]);
        auto rows = collect_rows(n == kChunk ? *whole_chunk : last_chunk, params, [](const Row& r) -> SqlResult<AssetPathRow> {
            return AssetPathRow{LK_TRY(r.integer(0)), LK_TRY(r.text(1))};
        });
        if (!rows) return std::unexpected(std::move(rows).error());
        for (auto& row : *rows) table[row.id] = std::move(row.path);
    }
    return collect_asset_path_rows(requested_ids, table);
}

std::vector<AssetPathRow> collect_asset_path_rows(const std::vector<std::int64_t>& requested_ids,
                                                  std::map<std::int64_t, std::string>& id_to_path) {
    std::vector<AssetPathRow> out;
    out.reserve(requested_ids.size());
    for (std::int64_t id : requested_ids) {
        auto node = id_to_path.extract(id);
        if (!node.empty()) out.push_back({id, std::move(node.mapped())});
    }
    return out;
}

std::vector<std::int64_t> collect_asset_ids_under_folder(const std::vector<AssetPathRow>& rows, std::string_view folder) {
    const std::string prefix = std::string(folder) + "/";
    std::vector<std::int64_t> out;
    for (const auto& row : rows) {
        std::string_view p = row.path;
        while (!p.empty() && p.back() == '/') p.remove_suffix(1);
        if (p == folder || p.starts_with(prefix)) out.push_back(row.id);
    }
    return out;
}

std::vector<ExcludedFolderEntry> make_excluded_folder_records(const std::vector<std::pair<std::string, std::int64_t>>& rows,
                                                              std::string_view parent_path) {
    const std::string prefix = std::string(parent_path) + "/";
    std::vector<ExcludedFolderEntry> out;
    out.reserve(rows.size());
    for (const auto& [path, count] : rows) {
        ExcludedFolderEntry e;
        e.path = path;
        e.asset_count = count;
        e.relative_path = path == parent_path ? "Dieser Ordner"
                          : std::string_view(path).starts_with(prefix) ? path.substr(prefix.size())
                                                                       : path;
        std::error_code ec;
        e.is_missing = !std::filesystem::is_directory(path, ec) || ec;
        out.push_back(std::move(e));
    }
    return out;
}

std::optional<SourceRootRow> find_root_containing(const std::vector<SourceRootRow>& roots, std::string_view destination) {
    for (const auto& root : roots)
        if (destination == root.path ||
            (destination.size() > root.path.size() && destination.starts_with(root.path) && destination[root.path.size()] == '/'))
            return root;
    return std::nullopt;
}

}  // namespace lumarko
