// The snapshot and cancel commands and the cancel commands answered inside the dispatcher.
#include <gtest/gtest.h>

#include "app/app_state.h"
#include "base/request_registry.h"
#include "import/import.h"
#include "support/harness.h"

namespace lumarko {
namespace {

using nlohmann::json;
using testing::Harness;

// Calls the snapshot and cancel commands by name through a harness and compares the reply, the
// shared state and the event lines they leave. A test changes the state directly, calls a command,
// then reads the same state back. A record whose lock was broken stays broken, so the check of an
// idle record runs before the one that breaks it. The text below is an idle record exactly as a
// snapshot writes it, so comparing with it also fixes the order of the members.
constexpr const char* kIdle =
    R"({"running":false,"cancelled":false,"root":null,"discovered":0,"processed":0,"imported":0,)"
    R"("skipped":0,"failed":0,"current_file":null,"current_asset_id":null,"message":"Bereit","unreadable_paths":[]})";

// The test and the registered application share one AppState, so a flag set by a command is
// visible here at once and a record changed here shows up in the next reply.
struct StateHarness : Harness {
    StateHarness() : state(std::make_shared<AppState>()) { app().register_state(state); }
    std::shared_ptr<AppState> state;

    // Returns the raw text of the output lines that have an "event" member. Counting these tells
    // whether a command sent something to the page beyond its reply.
    std::vector<std::string> event_lines() {
        std::vector<std::string> out;
        for (const auto& l : lines())
            if (json::parse(l).contains("event")) out.push_back(l);
        return out;
    }
};

// Breaks the slot's lock by letting an exception leave the callback that holds it. The exception
// is caught here so that the test can go on, and the slot refuses access from then on.
void poison(ProgressSlot& slot) {
    try {
        (void)slot.with([](JobProgress&) { throw std::runtime_error("inside"); });
    } catch (const std::runtime_error&) {
    }
}

TEST(ProgressCommands, SnapshotsOfIdleRecordsAndOfBrokenOnes) {
    StateHarness h;
    struct Case {
        const char* command;
        // A pointer to a member, because the table describes a record of whichever state the test
        // creates.
        ProgressSlot AppState::*slot;
        const char* unavailable;
    };
    const Case cases[] = {
        {"import_progress", &AppState::import_status, "Importstatus nicht verfügbar"},
        {"thumbnail_progress", &AppState::thumbnail_status, "Thumbnailstatus nicht verfügbar"},
        {"analysis_progress", &AppState::analysis_status, "Analysestatus nicht verfügbar"},
        {"location_address_progress", &AppState::location_status, "Adressstatus nicht verfügbar"},
    };
    for (const auto& c : cases) {
        auto a = h.call(c.command);
        EXPECT_TRUE(a.ok) << c.command;
        // Compares the text and not the parsed reply, since parsed JSON would be equal even with
        // its members in another order.
        EXPECT_EQ(a.text, kIdle) << c.command;
    }
    // Runs after the idle pass because the broken lock cannot be undone within this state.
    for (const auto& c : cases) {
        poison((*h.state).*(c.slot));
        auto a = h.call(c.command);
        EXPECT_FALSE(a.ok) << c.command;
        EXPECT_EQ(a.reply, c.unavailable) << c.command;
    }
    EXPECT_TRUE(h.event_lines().empty());
}

TEST(ProgressCommands, SnapshotShowsAChangeMadeWithoutEvent) {
    StateHarness h;
    // The last argument turns the event off. Index 0 is the first file, so the record holds
    // processed 1, and the snapshot is how the page can learn of it.
    ASSERT_TRUE(report_import_file_progress(h.app(), h.state->import_status, 0, "/a/b.jpg", false));
    auto a = h.call("import_progress");
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.reply["processed"], 1);
    EXPECT_EQ(a.reply["current_file"], "/a/b.jpg");
}

// Uses the plain Harness, which registers no AppState. Commands that need the state must answer
// with the catalogue error, while cancel_media_analysis works on the request registry and
// succeeds.
TEST(ProgressCommands, EveryCommandButMediaAnalysisCancelNeedsTheState) {
    Harness h;
    for (const char* name : {"import_progress", "thumbnail_progress", "analysis_progress", "location_address_progress",
                             "cancel_import", "cancel_thumbnail_backfill", "cancel_analysis_backfill",
                             "cancel_relink_search", "cancel_location_address_backfill",
                             "cancel_party_silence_analysis"}) {
        auto a = h.call(name);
        EXPECT_FALSE(a.ok) << name;
        EXPECT_EQ(a.reply, "Katalog ist noch nicht geöffnet: Die Anwendung wurde noch nicht initialisiert (initialize_app).")
            << name;
    }
    // No request named "x" is running. Cancelling an unknown id is a success with a null reply, so
    // a cancel that arrives too late is no error for the page.
    auto a = h.call("cancel_media_analysis", {{"requestId", "x"}});
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.text, "null");
    EXPECT_TRUE(h.lines().empty());
}

TEST(ProgressCommands, CancelMediaAnalysisReadsItsRequestId) {
    Harness h;
    auto missing = h.call("cancel_media_analysis");
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.reply,
              "invalid args `requestId` for command `cancel_media_analysis`: command cancel_media_analysis missing "
              "required key requestId");
    // A key that is present with the wrong type gets a different text from a missing key, and the
    // text quotes the value it found.
    auto number = h.call("cancel_media_analysis", {{"requestId", 17}});
    EXPECT_FALSE(number.ok);
    EXPECT_EQ(number.reply, "invalid args `requestId` for command `cancel_media_analysis`: invalid type: integer "
                            "`17`, expected a string");

    // The registration must exist before the cancel and stay alive until the check: an analysis
    // cancel is not remembered for later, and the entry goes when the registration ends.
    auto run = register_analysis_request(h.app(), "cmd-running");
    auto a = h.call("cancel_media_analysis", {{"requestId", "cmd-running"}});
    EXPECT_TRUE(a.ok);
    EXPECT_TRUE(run.cancelled());
}

TEST(ProgressCommands, PlainCancelsSetOnlyTheirFlag) {
    StateHarness h;
    struct Case {
        const char* command;
        std::atomic<bool>* flag;
    };
    const Case cases[] = {
        {"cancel_import", &h.state->import_cancel},
        {"cancel_analysis_backfill", &h.state->analysis_cancel},
        {"cancel_relink_search", &h.state->relink_search.cancel},
        {"cancel_location_address_backfill", &h.state->location_cancel},
    };
    for (const auto& c : cases) {
        auto a = h.call(c.command);
        EXPECT_TRUE(a.ok) << c.command;
        EXPECT_EQ(a.text, "null");
        EXPECT_TRUE(c.flag->load()) << c.command;
    }
    // No command in the table belongs to the thumbnail pass, so its flag must still be clear after
    // the four cancels.
    EXPECT_FALSE(h.state->thumbnail_cancel.load());
    // Cancelling a search that is not running must not mark it as busy.
    EXPECT_FALSE(h.state->relink_search.busy.load());
    EXPECT_TRUE(h.event_lines().empty());
    // The import record is untouched too: cancelling sets a flag for the job to read and leaves
    // the message and the cancelled member alone.
    EXPECT_EQ(h.call("import_progress").text, kIdle);
}

TEST(ProgressCommands, CancelsWithARecordEmitItAlsoWhenIdle) {
    struct Case {
        const char* command;
        ProgressSlot AppState::*slot;
        std::atomic<bool> AppState::*flag;
        const char* event;
        const char* stopping;
    };
    const Case cases[] = {
        {"cancel_thumbnail_backfill", &AppState::thumbnail_status, &AppState::thumbnail_cancel, "thumbnail-progress",
         "Vorschauerzeugung wird beendet …"},
        {"cancel_party_silence_analysis", &AppState::party_silence_status, &AppState::party_silence_cancel,
         "party-silence-progress", "Audioblenden-Analyse wird nach dem aktuellen Titel beendet …"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        StateHarness h;
        h.state->thumbnail_rescan = true;
        // Emits nothing, so the single event counted below can come from the cancel command alone.
        ASSERT_TRUE(update_progress(h.app(), (*h.state).*(c.slot), false, [](JobProgress& p) { p.message = "Fertig"; }));
        auto a = h.call(c.command);
        EXPECT_TRUE(a.ok);
        EXPECT_EQ(a.text, "null");
        EXPECT_TRUE(((*h.state).*(c.flag)).load());
        auto sent = h.event_lines();
        ASSERT_EQ(sent.size(), 1u);
        auto e = json::parse(sent[0]);
        EXPECT_EQ(e["event"], c.event);
        // The job is idle, so the cancel sends the record as it stands and must not replace the
        // final message with one about stopping.
        EXPECT_EQ(e["payload"]["message"], "Fertig");
        EXPECT_EQ(e["payload"]["running"], false);

        // While running: the message changes, running and cancelled stay.
        ASSERT_TRUE(update_progress(h.app(), (*h.state).*(c.slot), false, [](JobProgress& p) {
            p.running = true;
            p.processed = 2;
        }));
        ASSERT_TRUE(h.call(c.command).ok);
        auto now = *snapshot_progress((*h.state).*(c.slot));
        EXPECT_TRUE(now.running);
        // The cancel announces that the job is stopping but does not claim it has stopped: running
        // stays true and cancelled stays false.
        EXPECT_FALSE(now.cancelled);
        EXPECT_EQ(now.processed, 2u);
        EXPECT_EQ(now.message, c.stopping);
        // One event from the idle cancel and one from the running cancel. The update between them
        // was made without an event.
        EXPECT_EQ(h.event_lines().size(), 2u);
    }
    StateHarness h;
    h.state->thumbnail_rescan = true;
    ASSERT_TRUE(h.call("cancel_thumbnail_backfill").ok);
    EXPECT_FALSE(h.state->thumbnail_rescan.load());  // a cancelled pass does not start over
}

// Both commands set their flag even though the record cannot be read, but they report it
// differently: the thumbnail cancel succeeds, the party silence cancel returns the lock error.
// Neither sends an event.
TEST(ProgressCommands, CancelsWithABrokenRecord) {
    StateHarness h;
    poison(h.state->thumbnail_status);
    poison(h.state->party_silence_status);
    auto thumbnails = h.call("cancel_thumbnail_backfill");
    EXPECT_TRUE(thumbnails.ok);  // the flags are set, so the pass still stops
    EXPECT_TRUE(h.state->thumbnail_cancel.load());
    auto silence = h.call("cancel_party_silence_analysis");
    EXPECT_FALSE(silence.ok);
    EXPECT_EQ(silence.reply, "party silence progress lock poisoned");
    EXPECT_TRUE(h.state->party_silence_cancel.load());
    EXPECT_TRUE(h.event_lines().empty());
}

TEST(DispatcherCommands, IphoneDeleteFilesExistsOnlyOnMacos) {
    Harness h;  // needs no state
    // An empty list is answered with a count of 0 before the platform matters, so the page gets a
    // normal reply even where deleting is unavailable.
    auto empty = h.call("iphone_delete_files", {{"itemIds", json::array()}});
    EXPECT_TRUE(empty.ok);
    EXPECT_EQ(empty.text, "0");
    auto one = h.call("iphone_delete_files", {{"itemIds", {"ABC-1"}}});
    EXPECT_FALSE(one.ok);
    EXPECT_EQ(one.reply, "Die iPhone-Ansicht ist nur unter macOS verfügbar.");
    // The arguments are read first: a missing itemIds gives the argument error and not the one
    // about macOS.
    auto missing = h.call("iphone_delete_files", {{"ids", json::array()}});
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.reply, "invalid args `itemIds` for command `iphone_delete_files`: command iphone_delete_files "
                             "missing required key itemIds");
}

}  // namespace
}  // namespace lumarko
