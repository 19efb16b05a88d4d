// Single-row reads shared by every area: asset fields, lookups by path, catalogue totals,
// collections, slideshow projects and the analysis caches.
#include "catalogue/catalogue.h"

#include <fmt/format.h>

#include "base/messages.h"

namespace lumarko {

namespace {

auto text0 = [](const Row& r) { return r.text(0); };
auto opt_text0 = [](const Row& r) { return r.opt_text(0); };
auto int0 = [](const Row& r) { return r.integer(0); };
auto flag0 = [](const Row& r) { return r.flag(0); };

template <class T>
std::expected<T, std::string> own_message(SqlResult<T> r, std::string_view message) {
    if (r) return std::move(*r);
    if (r.error().is_no_row()) return std::unexpected(std::string(message));
    return std::unexpected(sql_error_text(r.error()));
}

// An optional row value whose row may be missing: both read as absent.
SqlResult<std::optional<std::string>> flatten(SqlResult<std::optional<std::optional<std::string>>> r) {
    if (!r) return std::unexpected(std::move(r).error());
    if (!*r) return std::optional<std::string>{};
    return std::move(**r);
}

SqlResult<CatalogTotals> totals_row(const Row& r) {
    CatalogTotals t;
    t.asset_count = LK_TRY(r.integer(0));
    t.total_bytes = LK_TRY(r.integer(1));
    t.collection_count = LK_TRY(r.integer(2));
    t.total_duration_seconds = LK_TRY(r.integer(3));
    return t;
}

constexpr std::string_view kDurationSum =
    "COALESCE(SUM(CASE WHEN {0} LIKE '%:%' THEN CAST(SUBSTR({0}, 1, INSTR({0}, ':') - 1) AS INTEGER) * 60 + "
    "CAST(SUBSTR({0}, INSTR({0}, ':') + 1) AS INTEGER) ELSE 0 END), 0)";

SqlParams cache_params(const AnalysisCacheKey& k, std::int64_t version) {
    return sql_params(k.asset_id, k.file_size, k.modified_at, version);
}

}  // namespace

// ---- asset fields by id ----

SqlResult<std::string> query_asset_path_row(SqlConnection& db, std::int64_t id) {
    return db.query_row("SELECT path FROM assets WHERE id=?1", sql_params(id), text0);
}

std::expected<std::string, std::string> query_asset_path_for_video(SqlConnection& db, std::int64_t id) {
    return own_message(query_asset_path_row(db, id), "Datei nicht im Katalog gefunden");
}

SqlResult<std::optional<std::string>> query_panorama_source_uuid(SqlConnection& db, std::int64_t id) {
    return db.query_row("SELECT NULLIF(asset_uuid, '') FROM assets WHERE id=?1", sql_params(id), opt_text0);
}

SqlResult<std::string> query_asset_uuid_for_thumbnail(SqlConnection& db, std::int64_t id) {
    return db.query_row("SELECT COALESCE(asset_uuid, '') FROM assets WHERE id=?1", sql_params(id), text0);
}

SqlResult<std::pair<std::string, std::int64_t>> query_asset_uuid_and_mtime(SqlConnection& db, std::int64_t id) {
    return db.query_row("SELECT COALESCE(asset_uuid, ''), modified_at FROM assets WHERE id=?1", sql_params(id),
                        [](const Row& r) -> SqlResult<std::pair<std::string, std::int64_t>> {
                            return std::pair{LK_TRY(r.text(0)), LK_TRY(r.integer(1))};
                        });
}

SqlResult<std::optional<AssetPreviewIdentity>> query_asset_preview_identity(SqlConnection& db, std::int64_t id) {
    return absent_when_missing(db.query_row(
        "SELECT path, COALESCE(asset_uuid, ''), modified_at FROM assets WHERE id=?1", sql_params(id),
        [](const Row& r) -> SqlResult<AssetPreviewIdentity> {
            return AssetPreviewIdentity{LK_TRY(r.text(0)), LK_TRY(r.text(1)), LK_TRY(r.integer(2))};
        }));
}

std::expected<std::pair<std::string, std::optional<std::string>>, std::string> query_asset_paths_for_rotate(
    SqlConnection& db, std::int64_t id) {
    return own_message(db.query_row("SELECT path, thumb_path FROM assets WHERE id=?1", sql_params(id),
                                    [](const Row& r) -> SqlResult<std::pair<std::string, std::optional<std::string>>> {
                                        return std::pair{LK_TRY(r.text(0)), LK_TRY(r.opt_text(1))};
                                    }),
                       "Bild nicht im Katalog gefunden");
}

SqlResult<std::optional<std::string>> query_asset_thumb_path(SqlConnection& db, std::int64_t id) {
    return db.query_row("SELECT thumb_path FROM assets WHERE id=?1", sql_params(id), opt_text0);
}

SqlResult<std::optional<std::string>> query_asset_keywords(SqlConnection& db, std::int64_t id) {
    return db.query_row("SELECT keywords FROM assets WHERE id=?1", sql_params(id), opt_text0);
}

std::expected<std::string, std::string> query_keywords_for_modify(SqlConnection& db, std::int64_t id) {
    auto r = flatten(absent_when_missing(query_asset_keywords(db, id)));
    if (!r) return std::unexpected(sql_error_text(r.error()));
    return r->value_or("");
}

SqlResult<std::optional<std::string>> query_panorama_sources(SqlConnection& db, std::int64_t id) {
    return db.query_row("SELECT panorama_sources FROM assets WHERE id=?1", sql_params(id), opt_text0);
}

SqlResult<std::string> query_asset_extension(SqlConnection& db, std::int64_t id) {
    return db.query_row("SELECT extension FROM assets WHERE id=?1", sql_params(id), text0);
}

SqlResult<std::pair<std::int64_t, std::int64_t>> query_asset_dimensions_or_zero(SqlConnection& db, std::int64_t id) {
    return db.query_row("SELECT COALESCE(width,0),COALESCE(height,0) FROM assets WHERE id=?1", sql_params(id),
                        [](const Row& r) -> SqlResult<std::pair<std::int64_t, std::int64_t>> {
                            return std::pair{LK_TRY(r.integer(0)), LK_TRY(r.integer(1))};
                        });
}

std::expected<std::pair<std::string, std::string>, std::string> query_trashed_asset_paths(SqlConnection& db, std::int64_t id) {
    return own_message(
        db.query_row("SELECT path, trash_original_path FROM assets WHERE id=?1 AND trash_original_path IS NOT NULL",
                     sql_params(id),
                     [](const Row& r) -> SqlResult<std::pair<std::string, std::string>> {
                         return std::pair{LK_TRY(r.text(0)), LK_TRY(r.text(1))};
                     }),
        "Die Datei liegt nicht im Papierkorb.");
}

SqlResult<std::optional<VideoCodecRow>> query_video_codec_info(SqlConnection& db, std::int64_t id) {
    return absent_when_missing(db.query_row(
        "SELECT a.extension, a.video_container, a.video_codec, am.duration FROM assets a LEFT JOIN audio_metadata am "
        "ON am.asset_id=a.id WHERE a.id=?1 AND a.video_codec_indexed_at IS NOT NULL AND (a.video_codec IS NOT NULL OR "
        "a.video_container IS NOT NULL)",
        sql_params(id), [](const Row& r) -> SqlResult<VideoCodecRow> {
            VideoCodecRow v;
            v.extension = LK_TRY(r.text(0));
            v.container = LK_TRY(r.opt_text(1));
            v.duration = LK_TRY(r.opt_text(3));
            v.codec = LK_TRY(r.opt_text(2));
            return v;
        }));
}

SqlResult<std::optional<AssetImportState>> AssetImportStateRead::operator()(SqlConnection& db,
                                                                          std::string_view slash_path) {
    if (!statement_.handle()) {
        auto st = db.prepare(
            "SELECT id, COALESCE(asset_uuid, ''), file_size, modified_at, thumb_path, thumbnail_version, "
            "metadata_indexed_at, metadata_version, video_dimensions_version FROM assets "
            "WHERE REPLACE(path, char(92), '/')=?1");
        if (!st) return std::unexpected(std::move(st).error());
        statement_ = std::move(*st);
    }
    return absent_when_missing(
        read_single_row(statement_, sql_params(slash_path), [](const Row& r) -> SqlResult<AssetImportState> {
            AssetImportState s;
            s.id = LK_TRY(r.integer(0));
            s.asset_uuid = LK_TRY(r.text(1));
            s.file_size = LK_TRY(r.integer(2));
            s.modified_at = LK_TRY(r.integer(3));
            s.thumb_path = LK_TRY(r.opt_text(4));
            s.thumbnail_version = LK_TRY(r.integer(5));
            s.metadata_indexed_at = LK_TRY(r.opt_integer(6));
            s.metadata_version = LK_TRY(r.integer(7));
            s.video_dimensions_version = LK_TRY(r.integer(8));
            return s;
        }));
}

SqlResult<std::optional<AssetImportState>> query_asset_import_state(SqlConnection& db, std::string_view slash_path) {
    AssetImportStateRead read;
    return read(db, slash_path);
}

SqlResult<std::optional<LiveAssetThumb>> query_thumb_row_by_path(SqlConnection& db, std::string_view path,
                                                                 std::string_view sql) {
    return absent_when_missing(db.query_row(sql, sql_params(path), [](const Row& r) -> SqlResult<LiveAssetThumb> {
        return LiveAssetThumb{LK_TRY(r.integer(0)), LK_TRY(r.text(1)), LK_TRY(r.opt_text(2))};
    }));
}

SqlResult<std::optional<LiveAssetThumb>> query_live_asset_thumb_by_path(SqlConnection& db, std::string_view slash_path) {
    auto exact = query_thumb_row_by_path(
        db, slash_path,
        "SELECT id, COALESCE(asset_uuid, ''), thumb_path FROM assets WHERE path=?1 AND trash_original_path IS NULL");
    if (!exact || *exact) return exact;
    return query_thumb_row_by_path(db, slash_path,
                                   "SELECT id, COALESCE(asset_uuid, ''), thumb_path FROM assets WHERE REPLACE(path, "
                                   "char(92), '/')=?1 AND trash_original_path IS NULL");
}

std::string remove_created_folder_error(const std::filesystem::path& folder, const SqlError& error) {
    // Only an empty folder goes: whatever landed in it meanwhile stays.
    std::error_code ec;
    std::filesystem::remove(folder, ec);
    return sql_error_text(error);
}

// ---- ids by path, name or identity ----

SqlResult<std::int64_t> query_asset_id_by_path(SqlConnection& db, std::string_view path) {
    return db.query_row("SELECT id FROM assets WHERE path=?1", sql_params(path), int0);
}

std::expected<std::int64_t, std::string> query_asset_id_for_audio_export(SqlConnection& db, std::string_view path) {
    auto r = query_asset_id_by_path(db, path);
    if (!r) return std::unexpected("Datei gespeichert, Katalogaufnahme fehlgeschlagen: " + sql_error_text(r.error()));
    return *r;
}

SqlResult<std::int64_t> query_unique_filename_asset_id(SqlConnection& db, std::string_view filename) {
    return db.query_row("SELECT id FROM assets WHERE filename=?1 COLLATE NOCASE GROUP BY filename HAVING COUNT(*)=1",
                        sql_params(filename), int0);
}

SqlResult<std::int64_t> query_audio_asset_id_by_path(SqlConnection& db, std::string_view path) {
    return db.query_row("SELECT id FROM assets WHERE path=?1 AND lower(extension) IN "
                        "('mp3','m4a','aac','wav','aif','aiff','flac','ogg','opus','wma','alac','sd2')",
                        sql_params(path), int0);
}

// ---- existence and trash ----

SqlResult<bool> query_asset_path_exists(SqlConnection& db, std::string_view path) {
    return db.query_row("SELECT EXISTS(SELECT 1 FROM assets WHERE path=?1)", sql_params(path), flag0);
}

SqlResult<bool> query_asset_trashed(SqlConnection& db, std::int64_t id) {
    return db.query_row("SELECT trash_original_path IS NOT NULL FROM assets WHERE id=?1", sql_params(id), flag0);
}

// ---- source folders ----

// ---- catalogue-wide ----

SqlResult<CatalogTotals> query_catalog_totals(SqlConnection& db) {
    // Named, since on a small catalogue the planner may prefer a wider index.
    return db.query_row("SELECT COUNT(*), COALESCE(SUM(file_size), 0), (SELECT COUNT(*) FROM nodes), 0 FROM assets "
                        "INDEXED BY idx_assets_live WHERE trash_original_path IS NULL",
                        {}, totals_row);
}

SqlResult<CatalogTotals> query_live_catalog_stats(SqlConnection& db) {
    // The audio analysis join of the filtered form is on a unique key and adds nothing to the sums.
    std::string sql = fmt::format("SELECT COUNT(*), COALESCE(SUM(a.file_size), 0), (SELECT COUNT(*) FROM nodes), {} FROM "
                                  "assets a INDEXED BY idx_assets_live LEFT JOIN audio_metadata am ON am.asset_id=a.id "
                                  "WHERE a.trash_original_path IS NULL",
                                  fmt::format(fmt::runtime(kDurationSum), "am.duration"));
    return db.query_row(sql, {}, totals_row);
}

SqlResult<CatalogTotals> query_filtered_stats(SqlConnection& db, std::string_view from_where, const SqlParams& params) {
    std::string sql = fmt::format("SELECT COUNT(*), COALESCE(SUM(a.file_size), 0), (SELECT COUNT(*) FROM nodes), {} {}",
                                  fmt::format(fmt::runtime(kDurationSum), "am.duration"), from_where);
    return db.query_row(sql, params, totals_row);
}

SqlResult<CatalogTotals> query_filtered_stats_distinct(SqlConnection& db, std::string_view from_where,
                                                       const SqlParams& params) {
    std::string sql = fmt::format("SELECT COUNT(*), COALESCE(SUM(file_size), 0), (SELECT COUNT(*) FROM nodes), {} FROM "
                                  "(SELECT DISTINCT a.id, a.file_size, am.duration {})",
                                  fmt::format(fmt::runtime(kDurationSum), "duration"), from_where);
    return db.query_row(sql, params, totals_row);
}

SqlResult<std::int64_t> query_filtered_asset_count(SqlConnection& db, std::string_view from_where,
                                                   const SqlParams& params, bool distinct) {
    return db.query_int(fmt::format("SELECT {} {}", distinct ? "COUNT(DISTINCT a.id)" : "COUNT(*)", from_where), params);
}

// ---- collections ----

SqlResult<std::string> query_collection_name(SqlConnection& db, std::int64_t id) {
    return db.query_row("SELECT name FROM nodes WHERE id=?1", sql_params(id), text0);
}

SqlResult<bool> query_collection_exists(SqlConnection& db, std::int64_t id) {
    return db.query_row("SELECT EXISTS(SELECT 1 FROM nodes WHERE id=?1)", sql_params(id), flag0);
}

SqlResult<bool> query_collection_contains_asset(SqlConnection& db, std::int64_t collection_id, std::int64_t asset_id) {
    return db.query_row("SELECT EXISTS(SELECT 1 FROM node_assets WHERE node_id=?1 AND asset_id=?2)",
                        sql_params(collection_id, asset_id), flag0);
}

// ---- slideshow projects ----

SqlResult<bool> query_slideshow_project_exists(SqlConnection& db, std::int64_t collection_id) {
    return db.query_row("SELECT EXISTS(SELECT 1 FROM slideshow_projects WHERE collection_id=?1)", sql_params(collection_id),
                        flag0);
}

SqlResult<SlideshowSettings> query_slideshow_settings_row(SqlConnection& db, std::int64_t collection_id) {
    return db.query_row("SELECT standzeit, blendendauer, scale_start, scale_ende, bewegung, startbild, blendzeit, bild_loop, "
                        "audio_loop, audio, export_2400 FROM slideshow_projects WHERE collection_id=?1",
                        sql_params(collection_id), [](const Row& r) -> SqlResult<SlideshowSettings> {
                            SlideshowSettings s;
                            s.standzeit = LK_TRY(r.integer(0));
                            s.blendendauer = LK_TRY(r.integer(1));
                            s.scale_start = LK_TRY(r.real(2));
                            s.scale_ende = LK_TRY(r.real(3));
                            s.bewegung = LK_TRY(r.real(4));
                            s.startbild = LK_TRY(r.integer(5));
                            s.blendzeit = LK_TRY(r.integer(6));
                            s.bild_loop = LK_TRY(r.flag(7));
                            s.audio_loop = LK_TRY(r.flag(8));
                            s.audio = LK_TRY(r.flag(9));
                            s.export_2400 = LK_TRY(r.flag(10));
                            return s;
                        });
}

std::expected<std::string, std::string> query_slideshow_export_path(SqlConnection& db, std::int64_t collection_id) {
    auto r = flatten(absent_when_missing(db.query_row("SELECT export_path FROM slideshow_projects WHERE collection_id=?1",
                                                      sql_params(collection_id), opt_text0)));
    if (!r) return std::unexpected(sql_error_text(r.error()));
    if (!*r) return std::unexpected("Diese Show wurde noch nicht exportiert");
    return **r;
}

// ---- analysis caches ----

SqlResult<std::optional<CachedPartySilence>> query_party_silence_cache(SqlConnection& db, const AnalysisCacheKey& key) {
    return absent_when_missing(db.query_row(
        "SELECT leading_seconds, trailing_seconds FROM party_silence WHERE asset_id=?1 AND file_size=?2 AND "
        "modified_at=?3 AND analyzer_version=?4",
        cache_params(key, kPartySilenceAnalyzerVersion), [](const Row& r) -> SqlResult<CachedPartySilence> {
            return CachedPartySilence{LK_TRY(r.real(0)), LK_TRY(r.real(1))};
        }));
}

SqlResult<std::optional<CachedLoudness>> query_loudness_cache(SqlConnection& db, const AnalysisCacheKey& key) {
    return absent_when_missing(db.query_row(
        "SELECT integrated_lufs, true_peak_db, gain_db FROM audio_loudness WHERE asset_id=?1 AND file_size=?2 AND "
        "modified_at=?3 AND analyzer_version=?4",
        cache_params(key, kLoudnessAnalyzerVersion), [](const Row& r) -> SqlResult<CachedLoudness> {
            return CachedLoudness{LK_TRY(r.real(0)), LK_TRY(r.real(1)), LK_TRY(r.real(2))};
        }));
}

SqlResult<std::optional<double>> query_cached_loudness_gain(SqlConnection& db, const AnalysisCacheKey& key) {
    return absent_when_missing(db.query_row("SELECT gain_db FROM audio_loudness WHERE asset_id=?1 AND file_size=?2 AND "
                                            "modified_at=?3 AND analyzer_version=?4",
                                            cache_params(key, kLoudnessAnalyzerVersion),
                                            [](const Row& r) { return r.real(0); }));
}

SqlResult<std::optional<AudioAnalysis>> query_audio_analysis_row(SqlConnection& db, std::int64_t asset_id) {
    return absent_when_missing(db.query_row(
        "SELECT asset_id, bpm, tempo_confidence, musical_key, musical_scale, key_strength, danceability, genre_labels, "
        "mood_labels, analyzed_at, basic_analyzed_at, genre_mood_analyzed_at, engine_version, error FROM audio_analysis "
        "WHERE asset_id=?1",
        sql_params(asset_id), [](const Row& r) -> SqlResult<AudioAnalysis> {
            AudioAnalysis a;
            a.asset_id = LK_TRY(r.integer(0));
            a.bpm = LK_TRY(r.opt_real(1));
            a.tempo_confidence = LK_TRY(r.opt_real(2));
            a.musical_key = LK_TRY(r.opt_text(3));
            a.musical_scale = LK_TRY(r.opt_text(4));
            a.key_strength = LK_TRY(r.opt_real(5));
            a.danceability = LK_TRY(r.opt_real(6));
            a.genre_labels = LK_TRY(r.opt_text(7));
            a.mood_labels = LK_TRY(r.opt_text(8));
            a.analyzed_at = LK_TRY(r.opt_integer(9));
            a.basic_analyzed_at = LK_TRY(r.opt_integer(10));
            a.genre_mood_analyzed_at = LK_TRY(r.opt_integer(11));
            a.engine_version = LK_TRY(r.opt_text(12));
            a.error = LK_TRY(r.opt_text(13));
            return a;
        }));
}

SqlResult<std::optional<std::string>> query_audio_markers_json(SqlConnection& db, std::int64_t asset_id) {
    return absent_when_missing(
        db.query_row("SELECT markers_json FROM audio_edit_state WHERE asset_id=?1", sql_params(asset_id), text0));
}

SqlResult<std::optional<std::int64_t>> query_audio_export_number(SqlConnection& db, std::int64_t asset_id) {
    return absent_when_missing(db.query_row("SELECT export_number FROM audio_edit_state WHERE asset_id=?1",
                                            sql_params(asset_id), [](const Row& r) { return r.non_negative(0); }));
}

std::optional<std::string> query_cached_location_name(SqlConnection& db, std::int64_t lat_key, std::int64_t lon_key) {
    auto r = db.query_row("SELECT location_name FROM location_cache WHERE lat_key=?1 AND lon_key=?2",
                          sql_params(lat_key, lon_key), opt_text0);
    return r ? *r : std::nullopt;
}

SqlResult<std::optional<std::int64_t>> query_manual_location_pinned(SqlConnection& db, std::string_view name) {
    return absent_when_missing(db.query_int("SELECT pinned FROM manual_locations WHERE name=?1", sql_params(name)));
}

std::optional<std::string> query_thumbnail_failure(SqlConnection& db, std::int64_t asset_id, std::string_view fingerprint) {
    auto r = db.query_row("SELECT error FROM thumbnail_failures WHERE asset_id=?1 AND fingerprint=?2",
                          sql_params(asset_id, fingerprint), text0);
    return r ? std::optional(*r) : std::nullopt;
}

std::expected<VisualSignature, std::string> query_visual_signature(SqlConnection& db, std::int64_t asset_id,
                                                                   std::int64_t version) {
    return own_message(db.query_row("SELECT visual_hash, perceptual_hash, color_signature FROM asset_analysis WHERE "
                                    "asset_id=?1 AND visual_hash_version=?2 AND visual_hash IS NOT NULL",
                                    sql_params(asset_id, version), [](const Row& r) -> SqlResult<VisualSignature> {
                                        return VisualSignature{LK_TRY(r.text(0)), LK_TRY(r.opt_text(1)),
                                                               LK_TRY(r.opt_text(2))};
                                    }),
                       "Für dieses Bild ist noch keine aktuelle Bildanalyse vorhanden");
}

}  // namespace lumarko
