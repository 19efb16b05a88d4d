// Progress records: the updaters' changes and messages, copy-then-emit, and broken locks.
#include <atomic>
#include <functional>
#include <limits>
#include <set>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "ai/ai.h"
#include "audio_edit/audio_edit.h"
#include "base/progress.h"
#include "import/import.h"
#include "relink/relink.h"
#include "support/harness.h"

namespace lumarko {
namespace {

using nlohmann::json;
using testing::Harness;

// Checks job records from three sides: the JSON they are written as, the change and message an
// updater makes, and what becomes of a record when its lock breaks. An updater changes the record
// inside its slot, takes a copy and sends that copy as an event named after the job kind. The
// tests therefore compare the stored record with the payload the harness collected. The last tests
// cover payloads that are sent without a stored record. This helper returns the payloads of one
// event name in the order of the output lines.
std::vector<json> events(Harness& h, std::string_view name) {
    std::vector<json> out;
    for (const auto& line : h.lines()) {
        auto j = json::parse(line);
        if (j.contains("event") && j["event"] == name) out.push_back(j["payload"]);
    }
    return out;
}

// Changes the message before throwing, so the record really is half changed when the exception
// leaves the lock. That is the state the broken lock must keep later readers from seeing.
void progress_poison(ProgressSlot& slot) {
    try {
        (void)slot.with([](JobProgress& p) {
            p.message = "halb geändert";
            throw std::runtime_error("job failed inside");
        });
    } catch (const std::runtime_error&) {
    }
}

// Compares text, because the order of the members is part of what is checked. An unset optional is
// written as null and is not left out.
TEST(JobProgress, IdleRecordWritesEveryMemberInOrder) {
    EXPECT_EQ(job_progress_json(new_job_progress()),
              R"({"running":false,"cancelled":false,"root":null,"discovered":0,"processed":0,"imported":0,)"
              R"("skipped":0,"failed":0,"current_file":null,"current_asset_id":null,"message":"Bereit","unreadable_paths":[]})");
    JobProgress p;
    p.running = true;
    p.root = "/fotos";
    // The largest 64-bit unsigned value. It must come out with its full digits, neither negative
    // nor rounded as a floating-point number would be.
    p.discovered = 18446744073709551615ull;
    p.current_file = std::string("/fotos/a\xff.jpg");  // not UTF-8: replaced, never a broken payload
    p.current_asset_id = -7;
    p.message = "Katalogisiere neue Dateien – 1 von 2";
    // The replacement applies inside the list as well: the single byte ff becomes the three bytes
    // ef bf bd, the UTF-8 form of U+FFFD.
    p.unreadable_paths = {"/fotos/zu\xff"};
    EXPECT_EQ(job_progress_json(p),
              "{\"running\":true,\"cancelled\":false,\"root\":\"/fotos\",\"discovered\":18446744073709551615,"
              "\"processed\":0,\"imported\":0,\"skipped\":0,\"failed\":0,\"current_file\":\"/fotos/a\xef\xbf\xbd.jpg\","
              "\"current_asset_id\":-7,\"message\":\"Katalogisiere neue Dateien – 1 von 2\","
              "\"unreadable_paths\":[\"/fotos/zu\xef\xbf\xbd\"]}");
}

// One row of the updater table. The runner prepares a record with before, calls update, and
// compares the result with a copy of the prepared record to which expected_change was applied.
// Members that expected_change does not name must therefore stay as they were.
struct UpdaterCase {
    const char* name;
    // Chooses the slot's kind and through it the event name under which the copy is expected.
    JobKind kind;
    std::function<void(JobProgress&)> before;
    std::function<ProgressResult(App&, ProgressSlot&)> update;
    std::function<void(JobProgress&)> expected_change;  // applied to the record as it was before
    // Must agree with the emit argument inside update. For updaters that take no such argument it
    // is true, since they send their event in any case.
    bool emits;
};

// Builds the table of updater calls. Messages are written out in full here, because singular and
// plural forms and the dot between thousands are part of what is checked: 2025 files with 1 new
// one give "1 neue Datei; 2.024 bereits katalogisiert".
std::vector<UpdaterCase> updater_cases() {
    // Static, because the update functions use the two flags without capturing them and run after
    // this function has returned.
    static std::atomic<bool> cancel_set{true};
    static std::atomic<bool> cancel_clear{false};
    // A record in the middle of an import. Its 3 imported, 10 skipped and 0 failed files reappear
    // in the closing message, and its current_file shows which updaters clear the file and which
    // keep it.
    auto counts = [](JobProgress& p) {
        p.running = true;
        p.imported = 3;
        p.skipped = 10;
        p.failed = 0;
        p.discovered = 12;
        p.current_file = "/x/a.jpg";
    };
    // For updaters tested on a fresh record, where a member missing from expected_change must
    // still have its starting value.
    auto nothing = [](JobProgress&) {};
    return {
        {"scan_count", JobKind::import, nothing, [](App& a, ProgressSlot& s) { return report_import_scan_count(a, s, 42); },
         [](JobProgress& p) { p.discovered = 42; p.message = "Ermittle Dateien – 42 bisher gefunden"; }, true},
        {"scan_done", JobKind::import, nothing, [](App& a, ProgressSlot& s) { return report_import_scan_done(a, s, 7); },
         [](JobProgress& p) { p.discovered = 7; p.message = "7 Dateien gefunden"; }, true},
        {"scan_done_one", JobKind::import, nothing, [](App& a, ProgressSlot& s) { return report_import_scan_done(a, s, 1); },
         [](JobProgress& p) { p.discovered = 1; p.message = "1 Datei gefunden"; }, true},
        {"new_files_one_of_thousands", JobKind::import, nothing,
         [](App& a, ProgressSlot& s) { return report_import_new_files(a, s, 2025, 1); },
         [](JobProgress& p) { p.discovered = 1; p.skipped = 2024; p.message = "1 neue Datei; 2.024 bereits katalogisiert"; }, true},
        {"new_files", JobKind::import, nothing, [](App& a, ProgressSlot& s) { return report_import_new_files(a, s, 13, 3); },
         [](JobProgress& p) { p.discovered = 3; p.skipped = 10; p.message = "3 neue Dateien; 10 bereits katalogisiert"; }, true},
        {"new_files_never_wraps", JobKind::import, nothing, [](App& a, ProgressSlot& s) { return report_import_new_files(a, s, 2, 5); },
         [](JobProgress& p) { p.discovered = 5; p.skipped = 0; p.message = "5 neue Dateien; 0 bereits katalogisiert"; }, true},
        {"file_progress_uses_stored_discovered", JobKind::import, [](JobProgress& p) { p.discovered = 20; },
         [](App& a, ProgressSlot& s) { return report_import_file_progress(a, s, 4, "/f/b.png", false); },
         [](JobProgress& p) { p.processed = 5; p.current_file = "/f/b.png"; p.message = "Katalogisiere neue Dateien – 5 von 20"; }, false},
        {"file_progress_groups_thousands", JobKind::import, [](JobProgress& p) { p.discovered = 2050; },
         [](App& a, ProgressSlot& s) { return report_import_file_progress(a, s, 2023, "/f/c.png", false); },
         [](JobProgress& p) { p.processed = 2024; p.current_file = "/f/c.png"; p.message = "Katalogisiere neue Dateien – 2.024 von 2.050"; }, false},
        {"cancelled", JobKind::import, counts, [](App& a, ProgressSlot& s) { return report_import_cancelled(a, s); },
         [](JobProgress& p) { p.cancelled = true; p.message = "Import abgebrochen – bisherige Ergebnisse wurden gespeichert"; }, true},
        {"finished", JobKind::import, counts,
         [](App& a, ProgressSlot& s) { return report_import_finished(a, s, cancel_clear, 3); },
         [](JobProgress& p) {
             p.running = false;
             p.current_file.reset();
             // The first three numbers come from the stored record and the last from the argument.
             // Both threes are equal by the choice of data, not because one is taken from the
             // other.
             p.message = "Import abgeschlossen: 3 neu, 10 unverändert, 0 Fehler; 3 Vorschauaufträge im Hintergrund";
         }, true},
        {"finished_with_one_preview_task", JobKind::import, counts,
         [](App& a, ProgressSlot& s) { return report_import_finished(a, s, cancel_clear, 1); },
         [](JobProgress& p) {
             p.running = false;
             // The file is cleared at the end of a finished import. The error updaters further
             // down keep it, so the page can still show where the job stopped.
             p.current_file.reset();
             p.message = "Import abgeschlossen: 3 neu, 10 unverändert, 0 Fehler; 1 Vorschauauftrag im Hintergrund";
         }, true},
        {"finished_with_flag_set_counts_as_cancelled", JobKind::import, counts,
         [](App& a, ProgressSlot& s) { return report_import_finished(a, s, cancel_set, 3); },
         [](JobProgress& p) {
             p.running = false;
             p.current_file.reset();
             // The cancel flag is read when the import finishes, so a cancel that came after the
             // last file still counts. The message then leaves out the counts and the number of
             // preview tasks.
             p.cancelled = true;
             p.message = "Import abgebrochen – bisherige Ergebnisse wurden gespeichert";
         }, true},
        {"server_note_twice", JobKind::import, [](JobProgress& p) { p.message = "Fertig"; },
         [](App& a, ProgressSlot& s) {
             // The second note must be appended to the result of the first. A failure of the first
             // call is returned at once, so that it is not hidden by the second.
             auto r = append_import_server_note(a, s, "eins");
             return r ? append_import_server_note(a, s, "zwei") : r;
         },
         [](JobProgress& p) { p.message = "Fertig · Dateiserver: eins · Dateiserver: zwei"; }, true},
        {"server_catalogue", JobKind::import, nothing,
         [](App& a, ProgressSlot& s) { return report_server_catalogue_progress(a, s, 2, 9, true); },
         [](JobProgress& p) { p.message = "Dateiserver bereitet Katalogdaten vor – 2 von 9"; }, true},
        {"refresh_not_started", JobKind::import, counts,
         [](App& a, ProgressSlot& s) { return report_refresh_not_started(a, s, "kein Ordner", true); },
         [](JobProgress& p) { p.running = false; p.message = "Aktualisierung nicht gestartet: kein Ordner"; }, true},
        {"import_error_keeps_file_and_counters", JobKind::import, counts,
         [](App& a, ProgressSlot& s) { return report_import_error(a, s, "disk I/O error", false); },
         [](JobProgress& p) { p.running = false; p.message = "Importfehler: disk I/O error"; }, false},
        {"media_check_item", JobKind::import, [](JobProgress& p) { p.discovered = 8; },
         [](App& a, ProgressSlot& s) { return report_media_check_item(a, s, 2, "/media/fotos/", "Prüfe Metadaten", true); },
         [](JobProgress& p) { p.processed = 2; p.current_file = "fotos"; p.message = "Prüfe Metadaten – 2 von 8"; }, true},
        {"media_check_item_root_has_no_name", JobKind::import, [](JobProgress& p) { p.current_file = "alt"; },
         [](App& a, ProgressSlot& s) { return report_media_check_item(a, s, 1, "/", "Prüfe", true); },
         [](JobProgress& p) { p.processed = 1; p.current_file.reset(); p.message = "Prüfe – 1 von 0"; }, true},
        {"media_check_finished", JobKind::import, [](JobProgress& p) { p.running = true; p.processed = 4; p.current_file = "a"; },
         [](App& a, ProgressSlot& s) { return report_media_check_finished(a, s, std::nullopt, true); },
         [](JobProgress& p) { p.running = false; p.current_file.reset(); p.message = "Fehlende Angaben für 4 Medien geprüft"; }, true},
        {"media_check_finished_one", JobKind::import, [](JobProgress& p) { p.running = true; p.processed = 1; },
         [](App& a, ProgressSlot& s) { return report_media_check_finished(a, s, std::nullopt, true); },
         [](JobProgress& p) { p.running = false; p.message = "Fehlende Angaben für 1 Medium geprüft"; }, true},
        {"media_check_failed", JobKind::import, [](JobProgress& p) { p.running = true; },
         [](App& a, ProgressSlot& s) { return report_media_check_finished(a, s, "database is locked", true); },
         [](JobProgress& p) { p.running = false; p.message = "Metadatenfehler: database is locked"; }, true},
        {"thumbnail_error", JobKind::thumbnail, counts, [](App& a, ProgressSlot& s) { return report_thumbnail_error(a, s, "kaputt", true); },
         [](JobProgress& p) { p.running = false; p.message = "Thumbnail-Fehler: kaputt"; }, true},
        {"analysis_error", JobKind::analysis, counts, [](App& a, ProgressSlot& s) { return report_analysis_error(a, s, "e", true); },
         [](JobProgress& p) { p.running = false; p.message = "Analysefehler: e"; }, true},
        {"location_error", JobKind::location, counts, [](App& a, ProgressSlot& s) { return report_location_error(a, s, "Netz", true); },
         [](JobProgress& p) { p.running = false; p.message = "Adressabgleich fehlgeschlagen: Netz"; }, true},
        {"loudness_first_item", JobKind::loudness, [](JobProgress& p) { p.running = true; p.discovered = 12; },
         [](App& a, ProgressSlot& s) { return report_loudness_item(a, s, "/m/a.flac", 31); },
         [](JobProgress& p) { p.current_asset_id = 31; p.current_file = "/m/a.flac"; p.message = "Lautheit wird analysiert – 1 von 12"; }, true},
        {"loudness_result_failed", JobKind::loudness, [](JobProgress& p) { p.processed = 1; p.imported = 1; p.message = "m"; },
         [](App& a, ProgressSlot& s) { return count_loudness_result(a, s, false); },
         [](JobProgress& p) { p.processed = 2; p.failed = 1; }, true},
        {"loudness_result_ok", JobKind::loudness, nothing, [](App& a, ProgressSlot& s) { return count_loudness_result(a, s, true); },
         [](JobProgress& p) { p.processed = 1; p.imported = 1; }, true},
        {"party_silence_error", JobKind::party_silence, counts,
         [](App& a, ProgressSlot& s) { return report_party_silence_error(a, s, "ffmpeg fehlt", true); },
         [](JobProgress& p) { p.running = false; p.message = "Audioblenden-Analyse fehlgeschlagen: ffmpeg fehlt"; }, true},
    };
}

// Runs each row with a harness and a slot of its own, so no event or change of one row can reach
// the next.
TEST(ProgressUpdaters, ChangeTheirMembersAndEmitTheCopy) {
    for (const auto& c : updater_cases()) {
        SCOPED_TRACE(c.name);
        Harness h;
        ProgressSlot slot(c.kind);
        // Prepares the record directly through the slot, which sends no event, so the count below
        // covers the updater alone.
        ASSERT_TRUE(slot.with(c.before));
        // Taken after the preparation and before the update. Taken later, it would already hold
        // the updater's change and the comparison would prove nothing.
        JobProgress expected = *snapshot_progress(slot);
        c.expected_change(expected);

        ASSERT_TRUE(c.update(h.app(), slot));
        EXPECT_EQ(*snapshot_progress(slot), expected);  // emit false changes the record all the same

        auto sent = events(h, progress_event_name(c.kind));
        // The row with two notes calls its updater twice and so sends two events. Other rows send
        // one, or none when their emit argument is false.
        std::size_t calls = std::string_view(c.name) == "server_note_twice" ? 2 : 1;
        ASSERT_EQ(sent.size(), c.emits ? calls : 0u);
        // Checks the last event, which must show the final record. Both sides are parsed JSON, so
        // the order of members plays no part here.
        if (c.emits) EXPECT_EQ(sent.back(), json::parse(job_progress_json(expected)));
        EXPECT_EQ(h.lines().size(), sent.size());  // no event of another kind
    }
}

// Trailing slashes and "." parts are skipped, so "/a/b/." still gives "b". A path that ends in
// ".." or has no part left has no name. A backslash is an ordinary character, so "a\b" stays
// whole.
TEST(ProgressUpdaters, FileNameOfAPath) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"/a/b/c.jpg", "c.jpg"}, {"/a/b/", "b"}, {"/a/b//", "b"}, {"c.jpg", "c.jpg"},
        {"/", std::nullopt},     {"", std::nullopt}, {"/a/..", std::nullopt}, {"..", std::nullopt},
        {"/a/b/.", "b"},         {".", std::nullopt}, {"/a/./b", "b"}, {"a\\b", "a\\b"},
    };
    for (const auto& [path, name] : cases) EXPECT_EQ(path_file_name(path), name) << path;
}

// The error text depends on the slot's kind, not on the updater called. Once broken, the slot
// gives neither a change nor a snapshot, and no event is sent.
TEST(ProgressUpdaters, BrokenLockEndsTheJobWithTheKindsText) {
    const std::pair<JobKind, const char*> kinds[] = {
        {JobKind::import, "import progress lock poisoned"},
        {JobKind::thumbnail, "thumbnail progress lock poisoned"},
        {JobKind::analysis, "analysis progress lock poisoned"},
        {JobKind::location, "location progress lock poisoned"},
        {JobKind::loudness, "loudness progress lock poisoned"},
        {JobKind::party_silence, "party silence progress lock poisoned"},
    };
    Harness h;
    for (auto [kind, text] : kinds) {
        // A new slot for each kind, as the one before is beyond use after its lock broke.
        ProgressSlot slot(kind);
        EXPECT_FALSE(slot.poisoned());
        progress_poison(slot);
        EXPECT_TRUE(slot.poisoned());
        // Asks for an event on purpose: the failure must come before the sending, which the empty
        // output after the loop confirms.
        auto r = update_progress(h.app(), slot, true, [](JobProgress& p) { p.message = "neu"; });
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), text);
        EXPECT_FALSE(snapshot_progress(slot));
        // An import updater is used on slots of other kinds too, since the slot refuses it before
        // the record is touched.
        EXPECT_FALSE(report_import_scan_count(h.app(), slot, 1));  // stays broken for every later updater
    }
    EXPECT_TRUE(h.lines().empty());
}

// Separates an exception that leaves the guarded section from one that is merely around at the
// time. Treating the second kind as a break would end jobs whose record is intact.
TEST(PoisonLock, OnlyAnExceptionLeavingTheCriticalSectionBreaksIt) {
    PoisonLock<int> lock(1);
    try {
        auto guard = lock.lock();
        ASSERT_TRUE(guard);
        **guard = 2;
        // Thrown and caught while the guard is held. When the guard ends no exception is under
        // way, so the value 2 counts as complete.
        try {
            throw std::runtime_error("caught inside");
        } catch (const std::runtime_error&) {
        }
    } catch (...) {
    }
    EXPECT_FALSE(lock.poisoned());
    // Reads the value through the lock, which shows both that the lock still opens and that the
    // change was kept.
    EXPECT_EQ(*lock.with([](int& v) { return v; }), 2);

    // A guard made while another exception unwinds breaks the lock only for a new exception.
    struct Cleanup {
        PoisonLock<int>& l;
        // Runs while "unwinding" is in flight, so the guard begins and ends with one exception
        // already under way. A lock that merely asked whether an exception exists would break here
        // although the change to 3 completes.
        ~Cleanup() { (void)l.with([](int& v) { v = 3; }); }
    };
    try {
        Cleanup c{lock};
        throw std::runtime_error("unwinding");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(lock.poisoned());
    EXPECT_EQ(*lock.with([](int& v) { return v; }), 3);
}

// Many threads count results on one slot. If the copy were taken after the lock was released, two
// events could carry the same later state and a step would be missing.
TEST(ProgressUpdaters, EachEventCarriesTheRecordAfterItsOwnChange) {
    Harness h;
    ProgressSlot slot(JobKind::loudness);
    // 4 threads with 250 results each make 1000 changes, and so 1000 events are expected.
    constexpr int kThreads = 4, kEach = 250;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Alternates between success and failure, so that both counters grow and their sum can
            // be checked against processed.
            for (int i = 0; i < kEach; ++i) ASSERT_TRUE(count_loudness_result(h.app(), slot, (i + t) % 2 == 0));
        });
    for (auto& t : threads) t.join();
    auto p = *snapshot_progress(slot);
    EXPECT_EQ(p.processed, std::uint64_t{kThreads * kEach});
    EXPECT_EQ(p.imported + p.failed, p.processed);
    std::set<std::uint64_t> seen;
    for (const auto& e : events(h, "loudness-progress")) {
        // Holds within each single event, so a payload copied between the two increments of one
        // result would show up.
        EXPECT_EQ(e["imported"].get<std::uint64_t>() + e["failed"].get<std::uint64_t>(), e["processed"].get<std::uint64_t>());
        seen.insert(e["processed"].get<std::uint64_t>());
    }
    // 1000 distinct values of processed mean that no two events repeat a state. The order in which
    // the events arrive is not checked.
    EXPECT_EQ(seen.size(), std::size_t{kThreads * kEach});
}

// The status is sent straight from its values, with no slot involved. The text comparison checks
// the order of the members, the later one that the event carries the same values.
TEST(TopazJobStatus, IsEmittedWithoutARecord) {
    Harness h;
    emit_topaz_job_status(h.app(), "p-1", "Completed", "Topaz-Auftrag p-1: Ausgabe gespeichert");
    EXPECT_EQ(payload_json(TopazJobStatus{"p-1", "Pending", "m"}), R"({"process_id":"p-1","state":"Pending","message":"m"})");
    auto sent = events(h, "topaz-job-status");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], json::parse(R"({"process_id":"p-1","state":"Completed","message":"Topaz-Auftrag p-1: Ausgabe gespeichert"})"));
}

TEST(ProgressPayloads, WriteTheirMembersInOrder) {
    // The peaks are floats and are written in short form: 0.1f gives 0.1 and not the longer digits
    // of its double value. A number that is not finite has no JSON form and becomes null.
    WaveformProgress wave{"req-1", 9, 12.5, {0.1f, std::numeric_limits<float>::quiet_NaN(), 1.0f, 0.333333f}, 0.25};
    EXPECT_EQ(payload_json(wave),
              R"({"request_id":"req-1","asset_id":9,"duration":12.5,"peaks":[0.1,null,1.0,0.333333],"progress":0.25})");
    wave.duration = std::numeric_limits<double>::infinity();
    wave.progress = std::numeric_limits<double>::quiet_NaN();
    // An empty list must be written as [] and not as null, unlike the two numbers just set to
    // values that are not finite.
    wave.peaks.clear();
    EXPECT_EQ(payload_json(wave), R"({"request_id":"req-1","asset_id":9,"duration":null,"peaks":[],"progress":null})");
    EXPECT_EQ(payload_json(MissingSearchProgress{3, 10, 1, 4}), R"({"processed":3,"total":10,"missing":1,"unavailable":4})");
    EXPECT_EQ(payload_json(RegionExportProgress{"job", 1, 2}), R"({"job_id":"job","completed":1,"total":2})");
    // The members come out in alphabetical order here, so publish_method stands before publish_ms
    // although the values are given the other way round.
    EXPECT_EQ(export_timing_value({5, 70, 2, "exclusive_rename"}).dump(),
              R"({"probe_ms":5,"process_ms":70,"publish_method":"exclusive_rename","publish_ms":2})");

    Harness h;
    // The name is passed in by the caller, as this payload has no job kind to derive it from. Zero
    // counts are sent like others.
    emit_progress_event(h.app(), "missing-search-progress", MissingSearchProgress{0, 5, 0, 0});
    ASSERT_EQ(events(h, "missing-search-progress").size(), 1u);
}

}  // namespace
}  // namespace lumarko
