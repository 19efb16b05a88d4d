// The job starters: a phase that throws ends its job instead of leaving the record running.
#include <stdexcept>

#include <gtest/gtest.h>

#include "app/jobs.h"
#include "base/progress.h"
#include "support/catalogue_world.h"

namespace lumarko {
namespace {

TEST(Jobs, AThrowingPhaseEndsTheJobAndTheNextStartRuns) {
    testing::CatalogueWorld w;
    const struct {
        const char* name;
        std::function<void()> phase;
        std::string message;
    } cases[] = {
        {"std::exception", [] { throw std::runtime_error("kaputt"); }, "Interner Fehler im Hintergrundauftrag: kaputt"},
        {"anything else", [] { throw 7; }, "Interner Fehler im Hintergrundauftrag"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(update_progress(w.h.app(), w.state().import_status, false, [](JobProgress& p) { p.running = true; }));
        run_guarded(w.h.app(), w.state().import_status, c.phase);
        auto record = *snapshot_progress(w.state().import_status);
        EXPECT_FALSE(record.running);
        EXPECT_EQ(record.message, c.message);
    }
    // The record is free again: an import is accepted and runs to its end.
    auto folder = w.home / "Bilder";
    std::filesystem::create_directories(folder);
    testing::write_jpeg(testing::solid(64, 48, {10, 20, 30}), folder / "a.jpg");
    ASSERT_TRUE(w.h.call("start_import", {{"path", folder.string()}}).ok);
    ASSERT_TRUE(w.h.wait_idle(std::chrono::seconds(60)));
    EXPECT_FALSE(snapshot_progress(w.state().import_status)->running);
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM assets"), 1);
}

}  // namespace
}  // namespace lumarko
