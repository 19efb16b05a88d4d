// The catalogue schema and the migration run that brings any catalogue file to it. There is no
// version number: every step is additive and idempotent, one-off repairs are guarded by flags
// in catalog_meta. A schema change always comes with its step here, in order.
#include "catalogue/catalogue.h"

#include <span>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace lumarko {

namespace {

constexpr std::string_view kCreateScript = R"SQL(
CREATE TABLE IF NOT EXISTS roots (
  id INTEGER PRIMARY KEY,
  path TEXT NOT NULL UNIQUE,
  display_name TEXT NOT NULL,
  last_scan_at INTEGER
);
CREATE TABLE IF NOT EXISTS catalog_meta (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS catalog_folders (
  path TEXT PRIMARY KEY,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS excluded_folders (
  path TEXT PRIMARY KEY,
  asset_count INTEGER NOT NULL,
  excluded_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS iphone_downloads (
  fingerprint TEXT PRIMARY KEY,
  filename TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  file_size INTEGER NOT NULL,
  downloaded_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS topaz_jobs (
  process_id TEXT PRIMARY KEY,
  source_asset_id INTEGER NOT NULL REFERENCES assets(id) ON DELETE CASCADE,
  state TEXT NOT NULL,
  last_message TEXT NOT NULL,
  error TEXT,
  output_path TEXT,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS assets (
  id INTEGER PRIMARY KEY,
  asset_uuid TEXT UNIQUE,
  root_id INTEGER REFERENCES roots(id) ON DELETE SET NULL,
  path TEXT NOT NULL UNIQUE,
  filename TEXT NOT NULL,
  extension TEXT NOT NULL,
  file_size INTEGER NOT NULL,
  modified_at INTEGER NOT NULL,
  width INTEGER,
  height INTEGER,
  thumb_path TEXT,
  thumbnail_version INTEGER NOT NULL DEFAULT 0,
  video_dimensions_version INTEGER NOT NULL DEFAULT 0,
  imported_at INTEGER NOT NULL,
  captured_at INTEGER,
  manual_captured_date TEXT,
  rating INTEGER NOT NULL DEFAULT 0,
  camera_make TEXT,
  camera_model TEXT,
  lens TEXT,
  iso TEXT,
  aperture TEXT,
  shutter TEXT,
  focal_length TEXT,
  gps_latitude REAL,
  gps_longitude REAL,
  gps_area TEXT,
  location_name TEXT,
  location_address TEXT,
  manual_location_name TEXT,
  ai_model TEXT,
  ai_prompt TEXT,
  keywords TEXT,
  metadata_indexed_at INTEGER,
  metadata_version INTEGER NOT NULL DEFAULT 0,
  trash_original_path TEXT
);
CREATE TABLE IF NOT EXISTS thumbnail_failures (
  asset_id INTEGER PRIMARY KEY REFERENCES assets(id) ON DELETE CASCADE,
  fingerprint TEXT NOT NULL,
  error TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_assets_normalized_path ON assets(REPLACE(path, char(92), '/'));
CREATE INDEX IF NOT EXISTS idx_assets_filename ON assets(filename COLLATE NOCASE);
CREATE INDEX IF NOT EXISTS idx_assets_modified ON assets(modified_at DESC, id DESC);
CREATE TABLE IF NOT EXISTS audio_metadata (
  asset_id INTEGER PRIMARY KEY REFERENCES assets(id) ON DELETE CASCADE,
  artist TEXT,
  album TEXT,
  title TEXT,
  album_artist TEXT,
  track TEXT,
  disc TEXT,
  date TEXT,
  genre TEXT,
  composer TEXT,
  comment TEXT,
  duration TEXT,
  indexed_at INTEGER NOT NULL,
  metadata_version INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS audio_analysis (
  asset_id INTEGER PRIMARY KEY REFERENCES assets(id) ON DELETE CASCADE,
  bpm REAL,
  tempo_confidence REAL,
  musical_key TEXT,
  musical_scale TEXT,
  key_strength REAL,
  danceability REAL,
  genre_labels TEXT,
  mood_labels TEXT,
  analyzed_at INTEGER,
  basic_analyzed_at INTEGER,
  genre_mood_analyzed_at INTEGER,
  engine_version TEXT,
  error TEXT
);
CREATE TABLE IF NOT EXISTS party_silence (
  asset_id INTEGER PRIMARY KEY REFERENCES assets(id) ON DELETE CASCADE,
  leading_seconds REAL NOT NULL,
  trailing_seconds REAL NOT NULL,
  file_size INTEGER NOT NULL,
  modified_at INTEGER NOT NULL,
  analyzer_version INTEGER NOT NULL,
  analyzed_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS audio_loudness (
  asset_id INTEGER PRIMARY KEY REFERENCES assets(id) ON DELETE CASCADE,
  integrated_lufs REAL NOT NULL,
  true_peak_db REAL NOT NULL,
  gain_db REAL NOT NULL,
  file_size INTEGER NOT NULL,
  modified_at INTEGER NOT NULL,
  analyzer_version INTEGER NOT NULL,
  analyzed_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS location_cache (
  lat_key INTEGER NOT NULL,
  lon_key INTEGER NOT NULL,
  location_name TEXT,
  updated_at INTEGER NOT NULL,
  PRIMARY KEY(lat_key, lon_key)
);
CREATE TABLE IF NOT EXISTS manual_locations (
  name TEXT PRIMARY KEY COLLATE NOCASE,
  pinned INTEGER NOT NULL DEFAULT 0,
  hidden INTEGER NOT NULL DEFAULT 0,
  use_count INTEGER NOT NULL DEFAULT 0,
  last_used_at INTEGER NOT NULL
);
)SQL"
R"SQL(
CREATE TABLE IF NOT EXISTS nodes (
  id INTEGER PRIMARY KEY,
  parent_id INTEGER REFERENCES nodes(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  position INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  UNIQUE(parent_id, name)
);
CREATE INDEX IF NOT EXISTS idx_nodes_parent ON nodes(parent_id, position, name);
CREATE UNIQUE INDEX IF NOT EXISTS idx_nodes_unique_name ON nodes(COALESCE(parent_id, -1), name COLLATE NOCASE);
CREATE TABLE IF NOT EXISTS node_assets (
  node_id INTEGER NOT NULL REFERENCES nodes(id) ON DELETE CASCADE,
  asset_id INTEGER NOT NULL REFERENCES assets(id) ON DELETE CASCADE,
  added_at INTEGER NOT NULL,
  position INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY(node_id, asset_id)
);
CREATE INDEX IF NOT EXISTS idx_node_assets_asset ON node_assets(asset_id);
CREATE TABLE IF NOT EXISTS folder_asset_order (
  folder_path TEXT NOT NULL,
  asset_id INTEGER NOT NULL REFERENCES assets(id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  PRIMARY KEY(folder_path, asset_id)
);
CREATE INDEX IF NOT EXISTS idx_folder_asset_order_position ON folder_asset_order(folder_path, position, asset_id);
CREATE TABLE IF NOT EXISTS crop_missing_masks (
  asset_id INTEGER PRIMARY KEY REFERENCES assets(id) ON DELETE CASCADE,
  mask_png BLOB NOT NULL
);
CREATE TABLE IF NOT EXISTS slideshow_projects (
  collection_id INTEGER PRIMARY KEY REFERENCES nodes(id) ON DELETE CASCADE,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  standzeit INTEGER NOT NULL DEFAULT 6000,
  blendendauer INTEGER NOT NULL DEFAULT 1000,
  scale_start REAL NOT NULL DEFAULT 1.08,
  scale_ende REAL NOT NULL DEFAULT 1.16,
  bewegung INTEGER NOT NULL DEFAULT 1,
  startbild INTEGER NOT NULL DEFAULT 300,
  blendzeit INTEGER NOT NULL DEFAULT 0,
  bild_loop INTEGER NOT NULL DEFAULT 0,
  audio_loop INTEGER NOT NULL DEFAULT 1,
  audio INTEGER NOT NULL DEFAULT 1,
  export_2400 INTEGER NOT NULL DEFAULT 1,
  export_path TEXT
);
CREATE TABLE IF NOT EXISTS slideshow_project_assets (
  collection_id INTEGER NOT NULL REFERENCES slideshow_projects(collection_id) ON DELETE CASCADE,
  asset_id INTEGER NOT NULL REFERENCES assets(id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  PRIMARY KEY(collection_id, asset_id)
);
CREATE INDEX IF NOT EXISTS idx_slideshow_project_assets_order ON slideshow_project_assets(collection_id, position, asset_id);
CREATE TABLE IF NOT EXISTS jobs (
  id INTEGER PRIMARY KEY,
  kind TEXT NOT NULL,
  state TEXT NOT NULL,
  root_path TEXT,
  processed INTEGER NOT NULL DEFAULT 0,
  total INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
)SQL";

struct ColumnStep {
    const char* name;
    const char* declaration;
};

constexpr ColumnStep kSlideshowColumns[] = {
    {"standzeit", "INTEGER NOT NULL DEFAULT 6000"}, {"blendendauer", "INTEGER NOT NULL DEFAULT 1000"},
    {"scale_start", "REAL NOT NULL DEFAULT 1.08"},  {"scale_ende", "REAL NOT NULL DEFAULT 1.16"},
    {"bewegung", "INTEGER NOT NULL DEFAULT 1"},     {"startbild", "INTEGER NOT NULL DEFAULT 300"},
    {"blendzeit", "INTEGER NOT NULL DEFAULT 0"},    {"bild_loop", "INTEGER NOT NULL DEFAULT 0"},
    {"audio_loop", "INTEGER NOT NULL DEFAULT 1"},   {"audio", "INTEGER NOT NULL DEFAULT 1"},
    {"export_2400", "INTEGER NOT NULL DEFAULT 1"},  {"export_path", "TEXT"},
};

constexpr ColumnStep kAudioAnalysisColumns[] = {
    {"danceability", "REAL"}, {"genre_labels", "TEXT"}, {"mood_labels", "TEXT"},
    {"basic_analyzed_at", "INTEGER"}, {"genre_mood_analyzed_at", "INTEGER"},
};

constexpr ColumnStep kAssetColumns[] = {
    {"captured_at", "INTEGER"}, {"manual_captured_date", "TEXT"}, {"crop_zoom", "REAL"},
    {"crop_offset_x", "REAL"}, {"crop_offset_y", "REAL"}, {"crop_rotation", "REAL"},
    {"asset_uuid", "TEXT"}, {"width", "INTEGER"}, {"height", "INTEGER"}, {"thumb_path", "TEXT"},
    {"rating", "INTEGER NOT NULL DEFAULT 0"}, {"camera_make", "TEXT"}, {"camera_model", "TEXT"},
    {"lens", "TEXT"}, {"iso", "TEXT"}, {"aperture", "TEXT"}, {"shutter", "TEXT"}, {"focal_length", "TEXT"},
    {"gps_latitude", "REAL"}, {"gps_longitude", "REAL"}, {"gps_area", "TEXT"}, {"location_name", "TEXT"},
    {"location_address", "TEXT"}, {"manual_location_name", "TEXT"}, {"ai_model", "TEXT"}, {"ai_prompt", "TEXT"},
    {"panorama_sources", "TEXT"}, {"keywords", "TEXT"}, {"metadata_indexed_at", "INTEGER"},
    {"metadata_version", "INTEGER NOT NULL DEFAULT 0"}, {"thumbnail_version", "INTEGER NOT NULL DEFAULT 0"},
    {"video_dimensions_version", "INTEGER NOT NULL DEFAULT 0"}, {"video_codec", "TEXT"},
    {"video_container", "TEXT"}, {"video_codec_indexed_at", "INTEGER"}, {"video_metadata_checked_at", "INTEGER"},
    {"trash_original_path", "TEXT"},
};

constexpr ColumnStep kAssetAnalysisColumns[] = {{"perceptual_hash", "TEXT"}, {"color_signature", "TEXT"}};

constexpr std::string_view kAudioExtensions =
    "('mp3','m4a','aac','wav','aif','aiff','flac','ogg','opus','wma','alac','sd2')";

constexpr std::string_view kVideoRetryScript = R"SQL(BEGIN IMMEDIATE;
UPDATE assets SET video_metadata_checked_at=NULL
 WHERE video_dimensions_version=0 AND video_metadata_checked_at IS NOT NULL
   AND lower(extension) IN ('mp4','m4v','mov','avi','mkv','webm','mpg','mpeg','mts','m2ts');
INSERT OR IGNORE INTO catalog_meta(key,value) VALUES('video_dimensions_csv_retry_v1','1');
COMMIT;)SQL";

// Also the creation of the table on a new file: the migration runs it right after the create script.
constexpr std::string_view kAnalysisTableScript = R"SQL(
CREATE TABLE IF NOT EXISTS asset_analysis (
  asset_id INTEGER PRIMARY KEY REFERENCES assets(id) ON DELETE CASCADE,
  visual_hash TEXT,
  perceptual_hash TEXT,
  color_signature TEXT,
  visual_hash_version INTEGER NOT NULL DEFAULT 0,
  visual_hash_indexed_at INTEGER,
  visual_hash_error TEXT,
  embedding_model TEXT,
  embedding_version INTEGER NOT NULL DEFAULT 0,
  embedding_path TEXT,
  embedding_indexed_at INTEGER,
  embedding_error TEXT,
  updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_asset_analysis_visual_hash ON asset_analysis(visual_hash_version, visual_hash);
)SQL";

constexpr std::string_view kNodePositionScript = R"SQL(
ALTER TABLE node_assets ADD COLUMN position INTEGER NOT NULL DEFAULT 0;
UPDATE node_assets SET position = ranked.rn
  FROM (SELECT node_id, asset_id,
               ROW_NUMBER() OVER (PARTITION BY node_id ORDER BY added_at, asset_id) - 1 AS rn
          FROM node_assets) AS ranked
 WHERE node_assets.node_id = ranked.node_id AND node_assets.asset_id = ranked.asset_id;
)SQL";

constexpr std::string_view kCoarseLocationUpdate = R"SQL(
UPDATE assets SET location_name = lc.location_name
  FROM location_cache AS lc
 WHERE assets.gps_latitude IS NOT NULL AND assets.gps_longitude IS NOT NULL
   AND lc.lat_key = CAST(ROUND(assets.gps_latitude * 1000.0) AS INTEGER)
   AND lc.lon_key = CAST(ROUND(assets.gps_longitude * 1000.0) AS INTEGER)
   AND TRIM(COALESCE(lc.location_name, '')) <> ''
   AND lc.location_name IS NOT assets.location_name
)SQL";

constexpr std::string_view kManualLocationsInsert = R"SQL(
INSERT OR IGNORE INTO manual_locations(name, use_count, last_used_at)
SELECT TRIM(manual_location_name), COUNT(*), MAX(modified_at)
  FROM assets
 WHERE manual_location_name IS NOT NULL AND TRIM(manual_location_name) <> ''
 GROUP BY TRIM(manual_location_name) COLLATE NOCASE
)SQL";

// The fixed label and address prefix of the first fold are unknown to us; that fold is left out.
constexpr std::string_view kAddressMergeScript = R"SQL(BEGIN IMMEDIATE;
UPDATE assets SET location_address = TRIM(manual_location_name)
 WHERE TRIM(COALESCE(location_address, '')) = ''
   AND manual_location_name IS NOT NULL AND TRIM(manual_location_name) <> '';
UPDATE assets SET manual_location_name = NULL
 WHERE manual_location_name IS NOT NULL AND TRIM(manual_location_name) <> '';
INSERT INTO catalog_meta(key, value) VALUES('address_location_merge_v1', '1')
  ON CONFLICT(key) DO UPDATE SET value=excluded.value;
COMMIT;)SQL";

constexpr std::string_view kSearchScript = R"SQL(
CREATE VIRTUAL TABLE IF NOT EXISTS asset_search USING fts5(
  filename, path, content='assets', content_rowid='id', tokenize='unicode61 remove_diacritics 2'
);
CREATE TRIGGER IF NOT EXISTS assets_ai AFTER INSERT ON assets BEGIN
  INSERT INTO asset_search(rowid, filename, path) VALUES (new.id, new.filename, new.path);
END;
CREATE TRIGGER IF NOT EXISTS assets_ad AFTER DELETE ON assets BEGIN
  INSERT INTO asset_search(asset_search, rowid, filename, path) VALUES ('delete', old.id, old.filename, old.path);
END;
DROP TRIGGER IF EXISTS assets_au;
CREATE TRIGGER assets_au AFTER UPDATE OF filename, path ON assets
  WHEN old.filename IS NOT new.filename OR old.path IS NOT new.path BEGIN
  INSERT INTO asset_search(asset_search, rowid, filename, path) VALUES ('delete', old.id, old.filename, old.path);
  INSERT INTO asset_search(rowid, filename, path) VALUES (new.id, new.filename, new.path);
END;
)SQL";

using Step = std::expected<void, std::string>;

Step run(SqlConnection& db, std::string_view script) {
    if (auto r = db.exec(script); !r) return std::unexpected(sql_error_text(r.error()));
    return {};
}

// A flagged script that failed left its transaction open; it must not land half-way.
Step run_flagged(SqlConnection& db, std::string_view script) {
    auto r = run(db, script);
    if (!r && db.in_transaction()) (void)db.exec("ROLLBACK");
    return r;
}

Step add_missing_columns(SqlConnection& db, std::string_view table, std::span<const ColumnStep> columns) {
    for (const auto& c : columns) {
        if (table_has_column(db, table, c.name)) continue;
        if (auto r = run(db, fmt::format("ALTER TABLE {} ADD COLUMN {} {}", table, c.name, c.declaration)); !r) return r;
    }
    return {};
}

Step flag_absent(SqlConnection& db, std::string_view key, bool& absent) {
    auto v = get_catalog_meta(db, key);
    if (!v) return std::unexpected(v.error());
    absent = !v->has_value();
    return {};
}

Step fill_asset_uuids(SqlConnection& db) {
    std::vector<std::int64_t> ids;
    {
        auto st = db.prepare("SELECT id FROM assets WHERE asset_uuid IS NULL OR asset_uuid=''");
        if (!st) return std::unexpected(sql_error_text(st.error()));
        while (true) {
            auto row = st->step();
            if (!row) return std::unexpected(sql_error_text(row.error()));
            if (!*row) break;
            auto id = st->integer(0);
            if (!id) return std::unexpected(sql_error_text(id.error()));
            ids.push_back(*id);
        }
    }
    if (ids.empty()) return {};
    // One transaction: a commit per row would make a large old catalogue take minutes.
    auto tx = Transaction::begin_immediate(db);
    if (!tx) return std::unexpected(sql_error_text(tx.error()));
    auto st = db.prepare("UPDATE assets SET asset_uuid=?1 WHERE id=?2");
    if (!st) return std::unexpected(sql_error_text(st.error()));
    for (std::int64_t id : ids) {
        if (auto b = st->bind(sql_params(new_uuid_v4(), id)); !b) return std::unexpected(sql_error_text(b.error()));
        if (auto s = st->step(); !s) return std::unexpected(sql_error_text(s.error()));
        st->reset();
    }
    if (auto c = tx->commit(); !c) return std::unexpected(sql_error_text(c.error()));
    return {};
}

Step migrate(SqlConnection& db) {
    if (auto r = run(db, "PRAGMA journal_mode=WAL;"); !r) return r;
    if (auto r = run(db, kCreateScript); !r) return r;
    if (auto r = add_missing_columns(db, "slideshow_projects", kSlideshowColumns); !r) return r;
    if (auto r = run(db, "DROP TRIGGER IF EXISTS assets_ai; DROP TRIGGER IF EXISTS assets_ad; DROP TRIGGER IF EXISTS assets_au;"); !r)
        return r;
    if (auto r = add_missing_columns(db, "audio_analysis", kAudioAnalysisColumns); !r) return r;
    if (auto r = run(db, "UPDATE audio_analysis SET basic_analyzed_at=analyzed_at WHERE basic_analyzed_at IS NULL AND "
                         "(bpm IS NOT NULL OR musical_key IS NOT NULL)");
        !r)
        return r;
    if (auto r = add_missing_columns(db, "assets", kAssetColumns); !r) return r;
    if (auto r = fill_asset_uuids(db); !r) return r;
    if (auto r = run(db, "CREATE UNIQUE INDEX IF NOT EXISTS idx_assets_uuid ON assets(asset_uuid);"
                         "CREATE INDEX IF NOT EXISTS idx_assets_natural_filename ON assets(trash_original_path, "
                         "filename COLLATE NATURAL_FILENAME, id);");
        !r)
        return r;
    bool absent = false;
    if (auto r = flag_absent(db, "video_dimensions_csv_retry_v1", absent); !r) return r;
    if (absent)
        if (auto r = run_flagged(db, kVideoRetryScript); !r) return r;
    if (auto r = run(db, fmt::format("INSERT OR IGNORE INTO audio_metadata(asset_id, artist, album, title, duration, "
                                     "indexed_at, metadata_version) SELECT id, camera_make, camera_model, lens, shutter, "
                                     "COALESCE(metadata_indexed_at, imported_at), 2 FROM assets WHERE lower(extension) IN {} "
                                     "AND (camera_make IS NOT NULL OR camera_model IS NOT NULL OR lens IS NOT NULL OR "
                                     "shutter IS NOT NULL)",
                                     kAudioExtensions));
        !r)
        return r;
    if (auto r = run(db, kAnalysisTableScript); !r) return r;
    if (auto r = add_missing_columns(db, "asset_analysis", kAssetAnalysisColumns); !r) return r;
    if (!table_has_column(db, "node_assets", "position"))
        if (auto r = run(db, kNodePositionScript); !r) return r;
    if (auto r = run(db, "CREATE INDEX IF NOT EXISTS idx_node_assets_order ON node_assets(node_id, position, asset_id);"); !r)
        return r;
    if (auto r = run(db, "CREATE INDEX IF NOT EXISTS idx_assets_location ON assets(location_name COLLATE NOCASE);"); !r)
        return r;
    if (auto r = flag_absent(db, "coarse_location_repaired_v1", absent); !r) return r;
    if (absent) {
        if (auto r = run(db, kCoarseLocationUpdate); !r) return r;
        if (auto r = set_catalog_meta(db, "coarse_location_repaired_v1", "1"); !r) return r;
    }
    if (auto r = run(db, kManualLocationsInsert); !r) return r;
    if (auto r = flag_absent(db, "address_location_merge_v1", absent); !r) return r;
    if (absent)
        if (auto r = run_flagged(db, kAddressMergeScript); !r) return r;
    if (auto r = repair_generated_image_info(db); !r) return r;
    if (auto r = run(db, "INSERT OR IGNORE INTO catalog_meta(key, value) VALUES('name', 'Hauptkatalog')"); !r) return r;
    if (auto r = flag_absent(db, "cache_id", absent); !r) return r;
    if (absent)
        if (auto r = set_catalog_meta(db, "cache_id", new_cache_id()); !r) return r;
    if (auto r = ensure_search_index(db); !r) return r;
    if (auto r = check_search_index(db); !r) return r;
    if (auto r = retry_audio_cover_failures(db); !r) return r;
    return delete_hidden_file_assets(db);
}

// First maximal run of Unicode letters or digits; the whole name when there is none.
std::string probe_word(const std::string& name) {
    std::int32_t i = 0, n = static_cast<std::int32_t>(name.size());
    std::int32_t start = -1, end = -1;
    const auto* s = reinterpret_cast<const std::uint8_t*>(name.data());
    while (i < n) {
        std::int32_t at = i;
        UChar32 c;
        U8_NEXT(s, i, n, c);
        bool alnum = c >= 0 && u_isalnum(c);
        if (alnum && start < 0) start = at;
        if (!alnum && start >= 0) {
            end = at;
            break;
        }
    }
    std::string word = start < 0 ? name : name.substr(start, (end < 0 ? n : end) - start);
    std::erase(word, '"');
    return word;
}

}  // namespace

bool table_has_column(SqlConnection& db, std::string_view table, std::string_view column) {
    auto st = db.prepare(fmt::format("PRAGMA table_info({})", table));
    if (!st) return false;
    while (true) {
        auto row = st->step();
        if (!row || !*row) return false;
        auto name = st->text(1);
        if (name && *name == column) return true;
    }
}

std::expected<void, std::string> open_and_migrate_catalog(const std::filesystem::path& path) {
    auto db = open_catalog_connection(path);
    if (!db) return std::unexpected(db.error());
    return migrate(*db);
}

std::expected<void, std::string> ensure_search_index(SqlConnection& db) { return run(db, kSearchScript); }

std::expected<void, std::string> check_search_index(SqlConnection& db) {
    auto first = absent_when_missing(db.query_row("SELECT id, filename FROM assets ORDER BY id LIMIT 1", {},
        [](const Row& r) -> SqlResult<std::pair<std::int64_t, std::string>> {
            auto id = r.integer(0);
            if (!id) return std::unexpected(id.error());
            auto name = r.text(1);
            if (!name) return std::unexpected(name.error());
            return std::pair{*id, *name};
        }));
    if (!first) return std::unexpected(sql_error_text(first.error()));
    if (!*first) return {};
    const auto& [id, filename] = **first;
    auto count = db.query_int("SELECT COUNT(*) FROM asset_search WHERE asset_search MATCH ?1 AND rowid=?2",
                              sql_params("\"" + probe_word(filename) + "\"*", id));
    if (count && *count > 0) return {};
    return run(db, "INSERT INTO asset_search(asset_search) VALUES('rebuild')");
}

std::expected<void, std::string> retry_audio_cover_failures(SqlConnection& db) {
    auto r = db.execute(fmt::format("DELETE FROM thumbnail_failures WHERE error=?1 AND asset_id IN (SELECT id FROM assets "
                                    "WHERE lower(extension) IN {})",
                                    kAudioExtensions),
                        sql_params("Kein eingebettetes Albumcover vorhanden"));
    if (!r) return std::unexpected(sql_error_text(r.error()));
    return {};
}

std::expected<void, std::string> delete_hidden_file_assets(SqlConnection& db) {
    return run(db, "DELETE FROM assets WHERE filename GLOB '.*'");
}

}  // namespace lumarko
