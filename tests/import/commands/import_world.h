// A catalogue of its own, registered with a headless core, for the import's command tests: the
// data folder, a source folder F, the import's progress lines and its end.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../catalog_fixture.h"
#include "app/app_state.h"
#include "base/progress.h"
#include "import/import.h"
#include "support/harness.h"
#include "support/wait.h"

namespace lumarko::testing {

struct ImportWorld : ::testing::Test {
    testfx::TempDir dir;
    Harness h;
    std::shared_ptr<AppState> state = std::make_shared<AppState>();
    std::filesystem::path F = dir.path() / "F";

    void SetUp() override {
        state->data_dir = dir.path() / "data";
        state->catalog_path = state->data_dir / "catalog.sqlite3";
        state->catalog_caches_dir = state->data_dir / "catalog-caches";
        state->backups_dir = state->data_dir / "backups";
        std::filesystem::create_directories(state->data_dir);
        std::filesystem::create_directories(F);
        ASSERT_TRUE(open_and_migrate_catalog(state->catalog_path));
        ASSERT_TRUE(h.app().register_state(state));
    }

    CatalogConnection db() { return std::move(*open_catalog_connection(state->catalog_path)); }

    JobProgress progress() { return *snapshot_progress(state->import_status); }

    // The import's last progress, once it and the work it started have ended.
    JobProgress wait_done(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        JobProgress p;
        if (eventually([&] {
                p = progress();
                return !p.running && h.app().idle();
            }, limit))
            return p;
        ADD_FAILURE() << "import did not end";
        return progress();
    }

    // The messages of the import's progress events so far.
    std::vector<std::string> messages() {
        std::vector<std::string> out;
        for (const auto& line : h.lines()) {
            auto j = nlohmann::json::parse(line, nullptr, false);
            if (j.is_object() && j.value("event", "") == "import-progress") out.push_back(j["payload"]["message"]);
        }
        return out;
    }
};

}  // namespace lumarko::testing
