// The word index of the search: its tables and triggers, and writing the rows of the noted assets.
#include "word_index/word_index.h"

#include <set>

#include <fmt/format.h>
#include <sqlite3.h>

#include "base/text.h"

namespace lumarko {

namespace {

// The word index: one row per asset (rowid = asset id) with its folded names, its folded free
// text and, for the local dates, the dates of every time zone's day. The triggers use plain SQL
// only, so the sqlite3 program and older versions can still write the catalogue: they drop a
// changed asset's row and note the asset, and refresh_asset_words() writes the rows anew.
// A note is added only where none is: an outer statement's conflict rule (an upsert, OR
// REPLACE) would override one written here.
struct WordTrigger {
    std::string_view name;
    std::string_view create_sql;
};

constexpr WordTrigger kWordIndexTriggers[] = {
    {"asset_words_ai", R"SQL(CREATE TRIGGER asset_words_ai AFTER INSERT ON assets BEGIN
  DELETE FROM asset_words WHERE rowid=new.id;
  INSERT INTO asset_words_pending(asset_id) SELECT new.id
   WHERE NOT EXISTS (SELECT 1 FROM asset_words_pending WHERE asset_id=new.id);
END)SQL"},
    {"asset_words_ad", R"SQL(CREATE TRIGGER asset_words_ad AFTER DELETE ON assets BEGIN
  DELETE FROM asset_words WHERE rowid=old.id;
  DELETE FROM asset_places WHERE asset_id=old.id;
  DELETE FROM asset_words_pending WHERE asset_id=old.id;
END)SQL"},
    {"asset_words_au", R"SQL(CREATE TRIGGER asset_words_au AFTER UPDATE OF id, filename, path, keywords, location_address, location_name,
  manual_location_name, gps_area, camera_make, camera_model, lens, iso, aperture, shutter, focal_length,
  manual_captured_date, ai_prompt, file_size, rating, width, height, captured_at, modified_at, gps_latitude,
  gps_longitude, crop_zoom, crop_offset_x, crop_offset_y, crop_rotation, video_codec, video_container ON assets BEGIN
  DELETE FROM asset_words WHERE rowid IN (old.id, new.id);
  INSERT INTO asset_words_pending(asset_id) SELECT new.id
   WHERE NOT EXISTS (SELECT 1 FROM asset_words_pending WHERE asset_id=new.id);
END)SQL"},
};

// The same three triggers for each table joined into the free text ({0} is the table).
constexpr std::string_view kWordIndexJoinedTriggers[][2] = {
    {"{0}_words_ai", R"SQL(CREATE TRIGGER {0}_words_ai AFTER INSERT ON {0} BEGIN
  DELETE FROM asset_words WHERE rowid=new.asset_id;
  INSERT INTO asset_words_pending(asset_id) SELECT new.asset_id
   WHERE NOT EXISTS (SELECT 1 FROM asset_words_pending WHERE asset_id=new.asset_id);
END)SQL"},
    {"{0}_words_au", R"SQL(CREATE TRIGGER {0}_words_au AFTER UPDATE ON {0} BEGIN
  DELETE FROM asset_words WHERE rowid IN (old.asset_id, new.asset_id);
  INSERT INTO asset_words_pending(asset_id) SELECT old.asset_id
   WHERE NOT EXISTS (SELECT 1 FROM asset_words_pending WHERE asset_id=old.asset_id);
  INSERT INTO asset_words_pending(asset_id) SELECT new.asset_id
   WHERE NOT EXISTS (SELECT 1 FROM asset_words_pending WHERE asset_id=new.asset_id);
END)SQL"},
    {"{0}_words_ad", R"SQL(CREATE TRIGGER {0}_words_ad AFTER DELETE ON {0} BEGIN
  DELETE FROM asset_words WHERE rowid=old.asset_id;
  INSERT INTO asset_words_pending(asset_id) SELECT old.asset_id
   WHERE NOT EXISTS (SELECT 1 FROM asset_words_pending WHERE asset_id=old.asset_id);
END)SQL"},
};

// A local date is the UTC date of the time shifted by the zone's offset, which lies within
// ±15 hours: the dates 15 hours before, at and 15 hours after the time cover every zone's.
std::string word_index_dates() {
    std::vector<std::string> parts;
    for (std::string_view column : {"a.captured_at", "a.modified_at"})
        for (std::string_view shift : {" - 54000", "", " + 54000"})
            for (std::string_view form : {"date({}{}, 'unixepoch')", "strftime('%d.%m.%Y', {}{}, 'unixepoch')"})
                parts.push_back(fmt::format("COALESCE({}, '')", fmt::format(fmt::runtime(form), column, shift)));
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : " || char(10) || ") + p;
    return out;
}

std::string word_index_fields() {
    std::string out;
    for (std::string_view column : kFreeTextColumns) {
        if (is_date_column(column)) continue;
        out += fmt::format("{}COALESCE(fold_case({}), '')", out.empty() ? "" : " || char(10) || ", column);
    }
    return out;
}

using Step = std::expected<void, std::string>;

Step run(SqlConnection& db, std::string_view script) {
    if (auto r = db.exec(script); !r) return std::unexpected(sql_error_text(r.error()));
    return {};
}

// Notes the due assets (all noted ones, or the first `limit`) and writes their word rows.
std::string write_due_words_sql(std::int64_t limit) {
    std::string noted = limit > 0 ? fmt::format("SELECT asset_id FROM asset_words_pending ORDER BY asset_id LIMIT {}", limit)
                                  : std::string("SELECT asset_id FROM asset_words_pending");
    return fmt::format(
        "CREATE TEMP TABLE IF NOT EXISTS words_due (asset_id INTEGER PRIMARY KEY);\n"
        "DELETE FROM temp.words_due;\n"
        "INSERT INTO temp.words_due {0};\n"
        "DELETE FROM asset_words WHERE rowid IN (SELECT asset_id FROM temp.words_due);\n"
        "INSERT INTO asset_words(rowid, names, fields, dates) SELECT a.id, "
        "COALESCE(fold_case(a.filename), '') || char(10) || COALESCE(fold_case(a.path), ''), {1}, {2} "
        "FROM assets a LEFT JOIN audio_metadata am ON am.asset_id=a.id LEFT JOIN audio_analysis aa ON aa.asset_id=a.id "
        "WHERE a.id IN (SELECT asset_id FROM temp.words_due);",
        noted, word_index_fields(), word_index_dates());
}

// The place rows of the due assets, from their place texts trimmed as the place filter trims
// them; the modification time is copied by SQL so that it keeps its stored value and type.
Step write_due_places(SqlConnection& db) {
    if (auto r = run(db, "CREATE TEMP TABLE IF NOT EXISTS places_due (asset_id INTEGER NOT NULL, place TEXT NOT NULL);\n"
                         "DELETE FROM temp.places_due;\n"
                         "DELETE FROM asset_places WHERE asset_id IN (SELECT asset_id FROM temp.words_due);");
        !r)
        return r;
    struct Due {
        std::int64_t id;
        std::string address, name;
    };
    auto due = db.query_rows(
        "SELECT a.id, CAST(trim(COALESCE(a.location_address, '')) AS BLOB), CAST(trim(COALESCE(a.location_name, '')) "
        "AS BLOB) FROM assets a WHERE a.id IN (SELECT asset_id FROM temp.words_due)",
        {}, [](const Row& r) -> SqlResult<Due> {
            auto id = r.integer(0);
            if (!id) return std::unexpected(std::move(id).error());
            // As bytes: an ill-formed text is still a place text.
            auto address = r.blob(1);
            if (!address) return std::unexpected(std::move(address).error());
            auto name = r.blob(2);
            if (!name) return std::unexpected(std::move(name).error());
            return Due{*id, std::string(address->begin(), address->end()), std::string(name->begin(), name->end())};
        });
    if (!due) return std::unexpected(sql_error_text(due.error()));
    auto st = db.prepare("INSERT INTO temp.places_due(asset_id, place) VALUES (?1, ?2)");
    if (!st) return std::unexpected(sql_error_text(st.error()));
    for (const auto& d : *due)
        for (const auto& key : asset_place_keys(d.address, d.name)) {
            if (auto b = st->bind(sql_params(d.id, key)); !b) return std::unexpected(sql_error_text(b.error()));
            if (auto s = st->step(); !s) return std::unexpected(sql_error_text(s.error()));
            st->reset();
        }
    return run(db, "INSERT OR IGNORE INTO asset_places(place, modified_at, asset_id) SELECT d.place, a.modified_at, a.id "
                   "FROM temp.places_due d JOIN assets a ON a.id=d.asset_id;\n"
                   "DELETE FROM temp.places_due;");
}

// Writes the word and place rows of the noted assets (all, or the first `limit`) and clears
// their notes.
Step write_pending_rows(SqlConnection& db, std::int64_t limit) {
    if (auto r = run(db, write_due_words_sql(limit)); !r) return r;
    if (auto r = write_due_places(db); !r) return r;
    return run(db, "DELETE FROM asset_words_pending WHERE asset_id IN (SELECT asset_id FROM temp.words_due);\n"
                   "DELETE FROM temp.words_due;");
}

}  // namespace

std::vector<std::string> asset_place_keys(std::string_view address, std::string_view name) {
    constexpr std::string_view kSeparators[] = {kPlaceKeySeparator, ", "};
    std::set<std::string> keys;
    bool any = false;
    for (std::string_view text : {address, name}) {
        if (text.empty()) continue;
        // LIKE reads the text by characters: an ill-formed one is kept for the plain test.
        if (!check_utf8(text).valid) {
            any = true;
            continue;
        }
        std::vector<std::size_t> starts{0}, ends;
        for (std::size_t at = 0; at < text.size(); ++at)
            for (auto sep : kSeparators)
                if (text.substr(at).starts_with(sep)) {
                    ends.push_back(at);
                    starts.push_back(at + sep.size());
                }
        ends.push_back(text.size());
        if (starts.size() - 1 > kMaxPlaceSeparators) {
            any = true;
            continue;
        }
        for (auto s : starts)
            for (auto e : ends)
                if (s < e) keys.insert(ascii_lower(text.substr(s, e - s)));
    }
    if (any) keys.insert(std::string(kAnyPlaceKey));
    return {keys.begin(), keys.end()};
}

std::expected<void, std::string> ensure_word_index(SqlConnection& db) {
    auto exists = db.query_int("SELECT COUNT(*) FROM sqlite_schema WHERE name='asset_words'");
    if (!exists) return std::unexpected(sql_error_text(exists.error()));
    if (*exists == 0) {
        auto made = db.exec("CREATE VIRTUAL TABLE asset_words USING fts5(names, fields, dates, "
                            "tokenize='trigram case_sensitive 1')");
        if (!made) return std::unexpected(sql_error_text(made.error()));
    }
    auto places = db.query_int("SELECT COUNT(*) FROM sqlite_schema WHERE name='asset_places'");
    if (!places) return std::unexpected(sql_error_text(places.error()));
    if (*places == 0) {
        // Written with the word rows: a catalogue whose word index is older notes every asset.
        if (auto r = db.exec("CREATE TABLE asset_places (place TEXT NOT NULL, modified_at NOT NULL, asset_id INTEGER NOT "
                             "NULL, PRIMARY KEY (place, modified_at, asset_id)) WITHOUT ROWID;\n"
                             "CREATE INDEX asset_places_asset ON asset_places(asset_id);");
            !r)
            return std::unexpected(sql_error_text(r.error()));
    }
    if (auto r = db.exec("CREATE TABLE IF NOT EXISTS asset_words_pending (asset_id INTEGER PRIMARY KEY)"); !r)
        return std::unexpected(sql_error_text(r.error()));
    // Triggers already as written stay untouched: a start writes no schema of a current file.
    for (const auto& t : kWordIndexTriggers)
        if (auto r = ensure_trigger(db, t.name, t.create_sql); !r) return std::unexpected(sql_error_text(r.error()));
    for (std::string_view table : {"audio_metadata", "audio_analysis"})
        for (const auto& [name, create_sql] : kWordIndexJoinedTriggers)
            if (auto r = ensure_trigger(db, fmt::format(fmt::runtime(name), table),
                                        fmt::format(fmt::runtime(create_sql), table));
                !r)
                return std::unexpected(sql_error_text(r.error()));
    // A new index or place table starts with every asset noted. The open writes all noted rows,
    // and after many merges what the bulk write left in small segments into one, which every
    // search then reads.
    if (*exists == 0 || *places == 0)
        if (auto r = db.exec("INSERT OR IGNORE INTO asset_words_pending(asset_id) SELECT id FROM assets"); !r)
            return std::unexpected(sql_error_text(r.error()));
    auto noted = db.query_int("SELECT COUNT(*) FROM asset_words_pending");
    if (!noted) return std::unexpected(sql_error_text(noted.error()));
    if (auto r = write_pending_rows(db, 0); !r) return r;
    if (*noted >= 10'000)
        if (auto r = db.exec("INSERT INTO asset_words(asset_words) VALUES('optimize')"); !r)
            return std::unexpected(sql_error_text(r.error()));
    return {};
}

std::expected<void, std::string> note_all_asset_words(SqlConnection& db) {
    auto exists = db.query_int("SELECT COUNT(*) FROM sqlite_schema WHERE name='asset_words_pending'");
    if (!exists) return std::unexpected(sql_error_text(exists.error()));
    if (*exists == 0) return {};
    return run(db, "INSERT OR IGNORE INTO asset_words_pending(asset_id) SELECT id FROM assets");
}

std::expected<bool, std::string> refresh_asset_words(SqlConnection& db, int wait_ms, std::int64_t max_rows) {
    auto pending = db.query_int("SELECT EXISTS (SELECT 1 FROM asset_words_pending)");
    if (!pending) return std::unexpected(sql_error_text(pending.error()));
    if (!*pending) return true;
    sqlite3_busy_timeout(db.handle(), wait_ms);
    auto tx = Transaction::begin_immediate(db);
    sqlite3_busy_timeout(db.handle(), 5000);
    if (!tx) {
        if ((tx.error().code & 0xff) == SQLITE_BUSY) return false;
        return std::unexpected(sql_error_text(tx.error()));
    }
    if (auto r = write_pending_rows(db, max_rows); !r) return std::unexpected(std::move(r).error());
    if (auto c = tx->commit(); !c) return std::unexpected(sql_error_text(c.error()));
    return true;
}

}  // namespace lumarko
