// Marker lists per asset and export numbers: reading, saving back to the catalogue they came
// from, the list rules, and reservations above every number found beside the source.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "audio_edit/audio_edit.h"
#include "support/audio_world.h"

namespace lumarko {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::AudioWorld;

std::string stored_markers(AudioWorld& w, std::int64_t id) {
    return w.db().query_opt_text("SELECT markers_json FROM audio_edit_state WHERE asset_id=?1", sql_params(id))
        .value_or(std::nullopt)
        .value_or("<none>");
}

TEST(AudioMarkers, ReadSaveAndReadBack) {
    AudioWorld w;
    const auto file = w.music / "a.wav";
    { std::ofstream(file) << "x"; }
    const auto id = w.add(file, "00000000-0000-4000-8000-000000000001");

    // An asset without saved markers answers with an empty array, not an error. The catalog_path
    // in the reply is what a save has to send back.
    auto empty = w.h.call("audio_marker_state", {{"assetId", id}});
    ASSERT_TRUE(empty.ok) << empty.text;
    EXPECT_EQ(empty.reply["markers"], json::array());
    const std::string catalog = empty.reply["catalog_path"];
    EXPECT_EQ(catalog, w.state().catalog_path.string());
    EXPECT_TRUE(catalog.ends_with("/catalog.sqlite3"));

    const json markers = json::parse(R"([{"id":"m1","time":0.5},{"id":"m2","time":2.0}])");
    auto saved = w.h.call("save_audio_markers",
                          {{"assetId", id}, {"catalogPath", catalog}, {"sourcePath", file.string()}, {"markers", markers}});
    ASSERT_TRUE(saved.ok) << saved.text;
    EXPECT_EQ(saved.text, "null");
    // Compared as text, so the compact form, the key order and the decimal in 2.0 all count.
    EXPECT_EQ(stored_markers(w, id), R"([{"id":"m1","time":0.5},{"id":"m2","time":2.0}])");
    auto back = w.h.call("audio_marker_state", {{"assetId", id}});
    EXPECT_EQ(back.reply["markers"], markers);

    // A reservation keeps the markers, a later save keeps the counter.
    auto db = w.db();
    ASSERT_EQ(reserve_export_number(db, id, file.string()).value_or(0), 1u);
    // An empty list is stored as "[]" in the existing row. Deleting the row instead would lose the
    // export number reserved above.
    ASSERT_TRUE(w.h.call("save_audio_markers", {{"assetId", id}, {"catalogPath", catalog}, {"sourcePath", file.string()},
                                                {"markers", json::array()}})
                    .ok);
    EXPECT_EQ(stored_markers(w, id), "[]");
    EXPECT_EQ(*db.query_int("SELECT export_number FROM audio_edit_state WHERE asset_id=?1", sql_params(id)), 1);

    // The row goes with its asset.
    ASSERT_TRUE(db.execute("DELETE FROM assets WHERE id=?1", sql_params(id)));
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM audio_edit_state"), 0);
}

TEST(AudioMarkers, InvalidListsChangeNothing) {
    AudioWorld w;
    const auto file = w.music / "a.wav";
    { std::ofstream(file) << "x"; }
    const auto id = w.add(file, "00000000-0000-4000-8000-000000000002");
    const std::string catalog = w.state().catalog_path.string();
    auto save = [&](const json& markers) {
        return w.h.call("save_audio_markers",
                        {{"assetId", id}, {"catalogPath", catalog}, {"sourcePath", file.string()}, {"markers", markers}});
    };
    // The smallest values that pass: a first marker at 0.001 and a gap of 0.001 to the next. The
    // list below is refused for a gap of 0.0005.
    ASSERT_TRUE(save(json::parse(R"([{"id":"a","time":0.001},{"id":"b","time":0.002},{"id":"c","time":10}])")).ok);
    const std::string good = stored_markers(w, id);

    const char* bad[] = {
        R"([{"id":"a","time":2},{"id":"b","time":1}])",        // descending
        R"([{"id":"a","time":0}])",                            // at the start
        R"([{"id":"a","time":1},{"id":"b","time":1.0005}])",   // too close
        R"([{"id":"a","time":1},{"id":"a","time":2}])",        // repeated id
        R"([{"id":"file-start","time":1}])",
        R"([{"id":"","time":1}])",
    };
    for (const char* list : bad) {
        auto r = save(json::parse(list));
        EXPECT_FALSE(r.ok) << list;
        EXPECT_EQ(r.reply, "Ungültige Audio-Marker") << list;
    }
    auto db = w.db();
    // JSON has no NaN, so this case can only be reached through the store function. NaN compares
    // false with every number, so a plain "not greater" test would let it through.
    EXPECT_EQ(store_audio_markers(db, id, std::vector<AudioMarker>{{"a", std::nan("")}}).error(), "Ungültige Audio-Marker");
    EXPECT_EQ(stored_markers(w, id), good);

    EXPECT_EQ(save(json::array()).ok, true);
    // The list itself is valid here. The save is refused because b.wav is not the file of this
    // asset.
    auto moved = w.h.call("save_audio_markers", {{"assetId", id}, {"catalogPath", catalog},
                                                 {"sourcePath", (w.music / "b.wav").string()}, {"markers", json::array()}});
    EXPECT_EQ(moved.reply, "Audio-Marker gehören zu einer anderen Datei");
    // One path is a folder, the other does not exist, and both get the same answer.
    for (const fs::path& gone : {w.music, w.home / "deleted.sqlite3"}) {
        auto r = w.h.call("save_audio_markers", {{"assetId", id}, {"catalogPath", gone.string()},
                                                 {"sourcePath", file.string()}, {"markers", json::array()}});
        EXPECT_EQ(r.reply, "Katalog für Audio-Marker nicht mehr vorhanden");
    }
    // SQLite can create a missing database when it opens it, so the refused save must also leave
    // no new file.
    EXPECT_FALSE(fs::exists(w.home / "deleted.sqlite3"));

    // A numeric id and no time: text that parses as JSON but is not a marker list. No WHERE is
    // needed, as this test has a single row.
    ASSERT_TRUE(db.execute("UPDATE audio_edit_state SET markers_json='[{\"id\":1}]'"));
    auto broken = w.h.call("audio_marker_state", {{"assetId", id}});
    ASSERT_FALSE(broken.ok);
    EXPECT_TRUE(broken.reply.get<std::string>().starts_with("Audio-Marker konnten nicht gelesen werden: ")) << broken.text;
    EXPECT_FALSE(w.h.call("audio_marker_state", {{"assetId", id + 100}}).ok);
}

TEST(ExportNumbers, NamesBesideTheSourceRaiseTheNumber) {
    AudioWorld w;
    const auto source = w.music / "Song.wav";
    { std::ofstream(source) << "x"; }
    const auto id = w.add(source, "00000000-0000-4000-8000-000000000003");
    auto db = w.db();
    EXPECT_EQ(reserve_export_number(db, id, source.string()).value_or(0), 1u);
    EXPECT_EQ(reserve_export_number(db, id, source.string()).value_or(0), 2u);

    ASSERT_TRUE(db.execute("UPDATE audio_edit_state SET export_number=4"));
    // None of these names counts: no number before "_B", no digits after it, a letter after the
    // digits, another case in the stem, "-B" for "_B". The result stays 4 + 1 = 5, where a counted
    // 09 would have given 10.
    for (const char* name : {"Song.x_B01.wav", "Song.7_B.wav", "Song.7_B1a.wav", "song.09_B01.wav", "Song.07-B01.wav"})
        std::ofstream(w.music / name) << "x";
    EXPECT_EQ(reserve_export_number(db, id, source.string()).value_or(0), 5u);
    fs::create_directory(w.music / "Song.+9_B2");  // folders count, and "+" is allowed
    // The higher of the counter and the names wins, plus one: max(5, 9) + 1 = 10.
    EXPECT_EQ(reserve_export_number(db, id, source.string()).value_or(0), 10u);
    std::ofstream(w.music / "Song.07_B01.wav") << "x";
    // 07 is below the stored 10, so the counter decides and a low name never pulls it back.
    EXPECT_EQ(reserve_export_number(db, id, source.string()).value_or(0), 11u);

    // A stem with "_B" of its own is matched on the rest of the name only.
    const auto live = w.music / "Live_B2.mp3";
    std::ofstream(w.music / "Live_B2.03_B01.mp3") << "x";
    // The counter belongs to the asset id, not the path, so it goes on from 11 and the 03 found
    // here changes nothing. Live_B2.mp3 itself does not exist; its folder is what gets searched.
    EXPECT_EQ(reserve_export_number(db, id, live.string()).value_or(0), 12u);
    std::ofstream(w.music / "Live_B2.30_B01.mp3") << "x";
    EXPECT_EQ(reserve_export_number(db, id, live.string()).value_or(0), 31u);
}

TEST(ExportNumbers, FailuresLeaveTheCounter) {
    AudioWorld w;
    const auto source = w.music / "Song.wav";
    { std::ofstream(source) << "x"; }
    const auto id = w.add(source, "00000000-0000-4000-8000-000000000004");
    auto db = w.db();
    ASSERT_EQ(reserve_export_number(db, id, source.string()).value_or(0), 1u);
    // Dereferences the result, so it needs the row that the first reservation made.
    auto counter = [&] { return *db.query_int("SELECT export_number FROM audio_edit_state WHERE asset_id=?1", sql_params(id)); };

    // A bare file name has no parent folder to search.
    EXPECT_EQ(reserve_export_number(db, id, "Song.wav").error(), "Quellordner fehlt");
    // A "folder" that is a file cannot be listed.
    auto listed = reserve_export_number(db, id, (source / "Song.wav").string());
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error(), "Ist kein Verzeichnis (Fehlercode 20)");
    EXPECT_EQ(counter(), 1);
    // A transaction left open on this connection would get in the way of the reservations that
    // follow.
    EXPECT_FALSE(db.in_transaction());

    // The largest unsigned 64-bit number: adding one would wrap round to 0.
    std::ofstream(w.music / "Song.18446744073709551615_B01.wav") << "x";
    EXPECT_EQ(reserve_export_number(db, id, source.string()).error(), "Exportnummer ist zu groß");
    // Removed so that the next refusal can come only from the second file.
    fs::remove(w.music / "Song.18446744073709551615_B01.wav");
    // Numbers beyond what the catalogue can store are refused the same way.
    std::ofstream(w.music / "Song.9223372036854775807_B01.wav") << "x";
    // 9223372036854775807 is the largest integer SQLite stores, so the number after it has no
    // place in the column.
    EXPECT_EQ(reserve_export_number(db, id, source.string()).error(), "Exportnummer ist zu groß");
    EXPECT_EQ(counter(), 1);
    EXPECT_FALSE(db.in_transaction());

    // A second writer holding the catalogue makes the reservation wait, then fail.
    auto other = w.db();
    // BEGIN IMMEDIATE takes the write lock at once, without a write of its own.
    ASSERT_TRUE(other.exec("BEGIN IMMEDIATE"));
    ASSERT_TRUE(db.exec("PRAGMA busy_timeout=50"));
    // The huge number still lies in this folder but belongs to the stem "Song". With "Other" the
    // search finds nothing, so only the lock can make this fail.
    auto busy = reserve_export_number(db, id, w.music.string() + "/Other.wav");
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error(), "Katalog ist gerade durch einen anderen Vorgang belegt");
    ASSERT_TRUE(other.exec("ROLLBACK"));
}

}  // namespace
}  // namespace lumarko
