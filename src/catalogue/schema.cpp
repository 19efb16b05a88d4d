// The catalogue schema and the migration run that brings any catalogue file to it. There is no
// version number: every step is additive and idempotent, one-off repairs are guarded by flags
// in catalog_meta, and the whole run is one transaction. A step changes the schema only where
// it differs from the current one (other connections' open transactions fail on any change).
// A schema change always comes with its step here, in order.
#include "base/text.h"
#include "base/wall_clock.h"
#include "catalogue/catalogue.h"
#include "catalogue/internal.h"
#include "base/records/trash_records.h"
#include "word_index/word_index.h"

#include <set>
#include <span>

#include <fmt/format.h>
#include <sqlite3.h>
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
CREATE TABLE IF NOT EXISTS file_journal (
  id INTEGER PRIMARY KEY,
  batch TEXT NOT NULL,
  kind TEXT NOT NULL,
  asset_id INTEGER,
  from_path TEXT NOT NULL,
  to_path TEXT NOT NULL,
  state TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL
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
    {"trash_original_path", "TEXT"}, {"local_modified_at", "INTEGER"},
};

constexpr ColumnStep kAssetAnalysisColumns[] = {{"perceptual_hash", "TEXT"}, {"color_signature", "TEXT"}};
// Rows written before it have none, and are tried again.
constexpr ColumnStep kThumbnailFailureColumns[] = {{"kind", "TEXT"}};

constexpr std::string_view kSchemaAudioExtensions =
    "('mp3','m4a','aac','wav','aif','aiff','flac','ogg','opus','wma','alac','sd2')";

constexpr std::string_view kVideoRetryScript = R"SQL(
UPDATE assets SET video_metadata_checked_at=NULL
 WHERE video_dimensions_version=0 AND video_metadata_checked_at IS NOT NULL
   AND lower(extension) IN ('mp4','m4v','mov','avi','mkv','webm','mpg','mpeg','mts','m2ts');
INSERT OR IGNORE INTO catalog_meta(key,value) VALUES('video_dimensions_csv_retry_v1','1');
)SQL";

// Sizes of the first version are the coded ones, and upright phone videos show turned; videos
// without any were never remembered as unreadable.
constexpr std::string_view kTurnedVideoRetryScript = R"SQL(
UPDATE assets SET video_metadata_checked_at=NULL
 WHERE video_dimensions_version<2 AND video_metadata_checked_at IS NOT NULL
   AND lower(extension) IN ('mp4','m4v','mov','avi','mkv','webm','mpg','mpeg','mts','m2ts');
INSERT OR IGNORE INTO catalog_meta(key,value) VALUES('video_dimensions_turned_v2','1');
)SQL";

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
constexpr std::string_view kAddressMergeScript = R"SQL(
UPDATE assets SET location_address = TRIM(manual_location_name)
 WHERE TRIM(COALESCE(location_address, '')) = ''
   AND manual_location_name IS NOT NULL AND TRIM(manual_location_name) <> '';
UPDATE assets SET manual_location_name = NULL
 WHERE manual_location_name IS NOT NULL AND TRIM(manual_location_name) <> '';
INSERT INTO catalog_meta(key, value) VALUES('address_location_merge_v1', '1')
  ON CONFLICT(key) DO UPDATE SET value=excluded.value;
)SQL";

constexpr std::string_view kSearchTableScript = R"SQL(
CREATE VIRTUAL TABLE IF NOT EXISTS asset_search USING fts5(
  filename, path, content='assets', content_rowid='id', tokenize='unicode61 remove_diacritics 2'
);
)SQL";

struct TriggerStep {
    std::string_view name;
    std::string_view create_sql;
};

constexpr TriggerStep kSearchTriggers[] = {
    {"assets_ai", R"SQL(CREATE TRIGGER assets_ai AFTER INSERT ON assets BEGIN
  INSERT INTO asset_search(rowid, filename, path) VALUES (new.id, new.filename, new.path);
END)SQL"},
    {"assets_ad", R"SQL(CREATE TRIGGER assets_ad AFTER DELETE ON assets BEGIN
  INSERT INTO asset_search(asset_search, rowid, filename, path) VALUES ('delete', old.id, old.filename, old.path);
END)SQL"},
    {"assets_au", R"SQL(CREATE TRIGGER assets_au AFTER UPDATE OF filename, path ON assets
  WHEN old.filename IS NOT new.filename OR old.path IS NOT new.path BEGIN
  INSERT INTO asset_search(asset_search, rowid, filename, path) VALUES ('delete', old.id, old.filename, old.path);
  INSERT INTO asset_search(rowid, filename, path) VALUES (new.id, new.filename, new.path);
END)SQL"},
};

using Step = std::expected<void, std::string>;

Step run(SqlConnection& db, std::string_view script) {
    if (auto r = db.exec(script); !r) return std::unexpected(sql_error_text(r.error()));
    return {};
}

Step add_missing_columns(SqlConnection& db, std::string_view table, std::span<const ColumnStep> columns) {
    for (const auto& c : columns) {
        if (table_has_column(db, table, c.name)) continue;
        if (auto r = run(db, fmt::format("ALTER TABLE {} ADD COLUMN {} {}", table, c.name, c.declaration)); !r) return r;
    }
    return {};
}

// Written by the migration's transaction, so even a large old catalogue gets one commit.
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
    auto st = db.prepare("UPDATE assets SET asset_uuid=?1 WHERE id=?2");
    if (!st) return std::unexpected(sql_error_text(st.error()));
    for (std::int64_t id : ids) {
        if (auto b = st->bind(sql_params(new_uuid_v4(), id)); !b) return std::unexpected(sql_error_text(b.error()));
        if (auto s = st->step(); !s) return std::unexpected(sql_error_text(s.error()));
        st->reset();
    }
    return {};
}

// When a step is due: always, while a catalog_meta key is absent, or while a column is missing.
struct Guard {
    enum class Kind { always, meta_absent, column_absent };
    Kind kind = Kind::always;
    std::string_view name;    // the meta key, or the table
    std::string_view column;  // column_absent only
};
constexpr Guard kAlways{};
constexpr Guard once(std::string_view meta_key) { return {Guard::Kind::meta_absent, meta_key, {}}; }
constexpr Guard without_column(std::string_view table, std::string_view column) {
    return {Guard::Kind::column_absent, table, column};
}

std::expected<bool, std::string> is_due(SqlConnection& db, const Guard& guard) {
    switch (guard.kind) {
    case Guard::Kind::always: return true;
    case Guard::Kind::meta_absent: {
        auto v = get_catalog_meta(db, guard.name);
        if (!v) return std::unexpected(v.error());
        return !v->has_value();
    }
    case Guard::Kind::column_absent: return !table_has_column(db, guard.name, guard.column);
    }
    return true;
}

// Capture times are wall clocks; modification times are instants. A local copy of the latter in
// the same form lets both be sorted, bucketed and searched as one wall clock through an index.
// The triggers use plain SQL, so any program that writes the catalogue keeps the copy; when this
// machine's zone rules differ from those of the last open, every copy is written anew.
constexpr TriggerStep kLocalTimeTriggers[] = {
    {"assets_local_time_ai", R"SQL(CREATE TRIGGER assets_local_time_ai AFTER INSERT ON assets BEGIN
  UPDATE assets SET local_modified_at=CAST(strftime('%s', new.modified_at, 'unixepoch', 'localtime') AS INTEGER)
   WHERE id=new.id;
END)SQL"},
    {"assets_local_time_au", R"SQL(CREATE TRIGGER assets_local_time_au AFTER UPDATE OF modified_at ON assets BEGIN
  UPDATE assets SET local_modified_at=CAST(strftime('%s', new.modified_at, 'unixepoch', 'localtime') AS INTEGER)
   WHERE id=new.id;
END)SQL"},
};

Step ensure_triggers(SqlConnection& db, std::span<const TriggerStep> triggers) {
    for (const auto& t : triggers)
        if (auto r = ensure_trigger(db, t.name, t.create_sql); !r) return std::unexpected(sql_error_text(r.error()));
    return {};
}

Step ensure_local_modification_times(SqlConnection& db) {
    if (auto r = ensure_triggers(db, kLocalTimeTriggers); !r) return r;
    if (auto r = run(db, "CREATE INDEX IF NOT EXISTS idx_assets_without_local_time ON assets(id) WHERE local_modified_at IS NULL");
        !r)
        return r;
    const std::string rules = local_time_rules_key();
    auto stored = get_catalog_meta(db, "local_time_rules");
    if (!stored) return std::unexpected(stored.error());
    const bool same_rules = *stored && **stored == rules;
    if (auto r = run(db, same_rules ? "UPDATE assets SET local_modified_at=CAST(strftime('%s', modified_at, "
                                      "'unixepoch', 'localtime') AS INTEGER) WHERE local_modified_at IS NULL"
                                    : "UPDATE assets SET local_modified_at=CAST(strftime('%s', modified_at, "
                                      "'unixepoch', 'localtime') AS INTEGER)");
        !r)
        return r;
    if (same_rules) return {};
    return set_catalog_meta(db, "local_time_rules", rules);
}

// One migration step: a script run as it is, or a function of its own when it has one.
struct MigrationStep {
    std::string_view name{};
    Guard guard{};
    std::string_view script{};
    Step (*run)(SqlConnection&) = nullptr;
};

// In this order; a step may rely on every one before it.
constexpr MigrationStep kMigrationSteps[] = {
    // Every table of the current schema that a file may still lack.
    {.name = "tables", .guard = kAlways, .script = kCreateScript},
    // The kind of a thumbnail failure, which decides whether it is tried again.
    {.name = "thumbnail failure kind", .guard = kAlways,
     .run = [](SqlConnection& db) { return add_missing_columns(db, "thumbnail_failures", kThumbnailFailureColumns); }},
    // Slideshow settings added after the table.
    {.name = "slideshow columns", .guard = kAlways,
     .run = [](SqlConnection& db) { return add_missing_columns(db, "slideshow_projects", kSlideshowColumns); }},
    // Search triggers of older versions go; the search index step below makes the current ones.
    {.name = "old search triggers off", .guard = kAlways,
     .run = [](SqlConnection& db) -> Step {
         for (const auto& t : kSearchTriggers)
             if (auto r = drop_trigger_unless_current(db, t.name, t.create_sql); !r)
                 return std::unexpected(sql_error_text(r.error()));
         return {};
     }},
    // Dance, genre and mood results and their own time stamps.
    {.name = "audio analysis columns", .guard = kAlways,
     .run = [](SqlConnection& db) { return add_missing_columns(db, "audio_analysis", kAudioAnalysisColumns); }},
    // Older analyses with a tempo or key count as basic ones, from their single time stamp.
    {.name = "basic analysis time", .guard = kAlways,
     .script = "UPDATE audio_analysis SET basic_analyzed_at=analyzed_at WHERE basic_analyzed_at IS NULL AND "
               "(bpm IS NOT NULL OR musical_key IS NOT NULL)"},
    // Every asset column added since the first schema, in this order.
    {.name = "asset columns", .guard = kAlways,
     .run = [](SqlConnection& db) { return add_missing_columns(db, "assets", kAssetColumns); }},
    // The modification time as a local wall clock, kept beside it by triggers.
    {.name = "local modification times", .guard = kAlways, .run = ensure_local_modification_times},
    // Every asset gets a uuid: its cached pictures are named by it.
    {.name = "asset uuids", .guard = kAlways, .run = fill_asset_uuids},
    // Unique uuids, and the grid's natural file name order.
    {.name = "asset indexes", .guard = kAlways,
     .script = "CREATE UNIQUE INDEX IF NOT EXISTS idx_assets_uuid ON assets(asset_uuid);"
               "CREATE INDEX IF NOT EXISTS idx_assets_natural_filename ON assets(trash_original_path, "
               "filename COLLATE NATURAL_FILENAME, id);"},
    // The default date order reads its first page from an index instead of sorting every row;
    // the trash check at each refresh and the two start steps below that look for old audio tags
    // and manual place names find their few rows without reading the whole table, and so does the
    // refresh's look for live rows in a trash folder. The totals of the whole catalogue and the
    // live check of collection links read the narrow index of live rows, not every full row.
    {.name = "read indexes", .guard = kAlways,
     .script = "DROP INDEX IF EXISTS idx_assets_captured;"
               "CREATE INDEX IF NOT EXISTS idx_assets_wall_clock ON assets(COALESCE(captured_at, local_modified_at), id);"
               "CREATE INDEX IF NOT EXISTS idx_assets_trashed ON assets(trash_original_path) "
               "WHERE trash_original_path IS NOT NULL;"
               "CREATE INDEX IF NOT EXISTS idx_assets_tagged_extension ON assets(lower(extension)) WHERE "
               "camera_make IS NOT NULL OR camera_model IS NOT NULL OR lens IS NOT NULL OR shutter IS NOT NULL;"
               "CREATE INDEX IF NOT EXISTS idx_assets_manual_location ON assets(manual_location_name) "
               "WHERE manual_location_name IS NOT NULL;"
               "CREATE INDEX IF NOT EXISTS idx_assets_in_trash_folder ON assets(id) WHERE " LK_IN_TRASH_FOLDER ";"
               "CREATE INDEX IF NOT EXISTS idx_assets_live ON assets(id, file_size, trash_original_path) "
               "WHERE trash_original_path IS NULL;"},
    // Videos whose size the old reader did not get are checked again, once.
    {.name = "video dimension retry", .guard = once("video_dimensions_csv_retry_v1"), .script = kVideoRetryScript},
    // Video sizes are read again as the picture shows, once, by the metadata backfill; one that
    // cannot be read is remembered so.
    {.name = "turned video sizes", .guard = once("video_dimensions_turned_v2"), .script = kTurnedVideoRetryScript},
    // Audio tags that older versions kept in the camera columns.
    {.name = "audio tags", .guard = kAlways,
     .run = [](SqlConnection& db) {
         return run(db, fmt::format("INSERT OR IGNORE INTO audio_metadata(asset_id, artist, album, title, duration, "
                                    "indexed_at, metadata_version) SELECT id, camera_make, camera_model, lens, shutter, "
                                    "COALESCE(metadata_indexed_at, imported_at), 2 FROM assets WHERE lower(extension) IN {} "
                                    "AND (camera_make IS NOT NULL OR camera_model IS NOT NULL OR lens IS NOT NULL OR "
                                    "shutter IS NOT NULL)",
                                    kSchemaAudioExtensions));
     }},
    // Visual hashes and embeddings; new files get the table here too.
    {.name = "analysis table", .guard = kAlways, .script = kAnalysisTableScript},
    // The perceptual hash and colour signature of older analysis tables.
    {.name = "analysis columns", .guard = kAlways,
     .run = [](SqlConnection& db) { return add_missing_columns(db, "asset_analysis", kAssetAnalysisColumns); }},
    // Collections get an order of their own, first by the time each asset was added.
    {.name = "collection positions", .guard = without_column("node_assets", "position"), .script = kNodePositionScript},
    // Collection contents read in their order.
    {.name = "collection order index", .guard = kAlways,
     .script = "CREATE INDEX IF NOT EXISTS idx_node_assets_order ON node_assets(node_id, position, asset_id);"},
    // Place names, looked up regardless of case.
    {.name = "location index", .guard = kAlways,
     .script = "CREATE INDEX IF NOT EXISTS idx_assets_location ON assets(location_name COLLATE NOCASE);"},
    // Coarse places from the location cache, once.
    {.name = "coarse locations", .guard = once("coarse_location_repaired_v1"),
     .run = [](SqlConnection& db) -> Step {
         if (auto r = run(db, kCoarseLocationUpdate); !r) return r;
         return set_catalog_meta(db, "coarse_location_repaired_v1", "1");
     }},
    // Manual place names become entries of the place list.
    {.name = "manual locations", .guard = kAlways, .script = kManualLocationsInsert},
    // Manual place names fold into the address, once.
    {.name = "address merge", .guard = once("address_location_merge_v1"), .script = kAddressMergeScript},
    // Derived images take their source's empty fields, once (the step keeps its own flag).
    {.name = "generated image info", .guard = kAlways, .run = repair_generated_image_info},
    // The default name of a catalogue nobody named.
    {.name = "catalogue name", .guard = kAlways,
     .script = "INSERT OR IGNORE INTO catalog_meta(key, value) VALUES('name', 'Hauptkatalog')"},
    // The folder of this catalogue's cached pictures.
    {.name = "cache id", .guard = once("cache_id"),
     .run = [](SqlConnection& db) { return set_catalog_meta(db, "cache_id", new_cache_id()); }},
    // The file name search and its triggers.
    {.name = "search index", .guard = kAlways, .run = ensure_search_index},
    // Rebuilt when changes made without the triggers left it stale.
    {.name = "search index check", .guard = kAlways, .run = check_search_index},
    // Words fold in canonical composition: every row of an older index is written anew by the
    // next step, once.
    {.name = "composed words", .guard = once("word_index_composed_v1"),
     .run = [](SqlConnection& db) -> Step {
         if (auto r = note_all_asset_words(db); !r) return r;
         return set_catalog_meta(db, "word_index_composed_v1", "1");
     }},
    // The word index of the search, built for the whole catalogue the first time.
    {.name = "word index", .guard = kAlways, .run = ensure_word_index},
    // Files whose name begins with "." are never catalogued.
    {.name = "hidden files", .guard = kAlways, .run = delete_hidden_file_assets},
};

// All steps or none: a failure rolls the whole run back, so no file is left half-migrated.
Step migrate(SqlConnection& db) {
    // The journal mode cannot change inside a transaction.
    if (auto r = run(db, "PRAGMA journal_mode=WAL;"); !r) return r;
    auto tx = Transaction::begin_immediate(db);
    if (!tx) return std::unexpected(sql_error_text(tx.error()));
    for (const MigrationStep& step : kMigrationSteps) {
        auto due = is_due(db, step.guard);
        if (!due) return std::unexpected(due.error());
        if (!*due) continue;
        if (auto r = step.run ? step.run(db) : run(db, step.script); !r) return r;
    }
    if (auto c = tx->commit(); !c) return std::unexpected(sql_error_text(c.error()));
    return {};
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

std::expected<void, std::string> open_and_migrate_catalog(const std::filesystem::path& path) {
    auto db = open_catalog_connection(path);
    if (!db) return std::unexpected(db.error());
    return migrate(*db);
}

std::expected<void, std::string> ensure_search_index(SqlConnection& db) {
    if (auto r = run(db, kSearchTableScript); !r) return r;
    return ensure_triggers(db, kSearchTriggers);
}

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
    // The word itself first: a common word as a prefix merges the lists of every word it begins,
    // and a hit on the word is a hit on the prefix too.
    const std::string word = "\"" + probe_word(filename) + "\"";
    for (const std::string& probe : {word, word + "*"}) {
        auto count = db.query_int("SELECT COUNT(*) FROM asset_search WHERE asset_search MATCH ?1 AND rowid=?2",
                                  sql_params(probe, id));
        if (count && *count > 0) return {};
    }
    return run(db, "INSERT INTO asset_search(asset_search) VALUES('rebuild')");
}

std::expected<void, std::string> delete_hidden_file_assets(SqlConnection& db) {
    // Only names from "." up to "/" can begin with ".", in any case folding: the range reads the
    // file name index instead of every row.
    return run(db, "DELETE FROM assets WHERE filename COLLATE NOCASE >= '.' AND filename COLLATE NOCASE < '/' AND "
                   "filename GLOB '.*'");
}

}  // namespace lumarko
