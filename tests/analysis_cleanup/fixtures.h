// The analysis tests' server: settings with one analysis server "nas" whose worker (the real
// script) runs on this machine, and complete editor packages written in code.
#pragma once

#include <gtest/gtest.h>

#include "analysis_cleanup/analysis_cleanup.h"
#include "editor_data/editor_data.h"
#include "support/remote_fixtures.h"
#include "remote_editor/remote_editor.h"
#include "remote_video_export/remote_video_export.h"

namespace lumarko::testing {

struct AnalysisServer : ::testing::Test {
    TempDir tmp;
    fs::path root = tmp / "editor-data";
    fs::path settings = tmp / "remote-video-export.json";
    fs::path medien = tmp / "Medien";
    remote::Server nas;
    std::vector<std::pair<std::string, nlohmann::json>> log;
    RecordingContext context;

    FileServerRequest worker() {
        return [this](const remote::Server& s, const nlohmann::json& r) {
            log.emplace_back(s.id, r);
            return testing::local_worker(s, r, tmp.path());
        };
    }
    void SetUp() override {
        nas.id = "nas";
        nas.name = "NAS";
        nas.enabled = true;
        nas.host = "127.0.0.1";
        nas.user = "lumarko";
        nas.mappings = {{medien, medien}};
        nas.analysisEnabled = true;
        nas.analysisRoot = (tmp / "analysen").string();
        remote::Settings s;
        s.servers = {nas};
        ASSERT_TRUE(store_server_settings(s, settings));
    }
    // A complete package of the file in its entry.
    EditorDataEntry prepare(const fs::path& file) {
        auto entry = editor_data_key(root, file);
        EXPECT_TRUE(entry);
        const fs::path scratch = tmp / "package";
        fs::remove_all(scratch);
        testing::write_ten_second_package(scratch);
        for (const auto& f : fs::directory_iterator(scratch))
            EXPECT_TRUE(write_editor_data_file(*entry, f.path().filename().string(), testing::read_file(f.path())));
        return *entry;
    }
    // The package published on the server for the file's server path; answers the job key and
    // leaves the server-sync file a hand-over leaves.
    std::string publish(const fs::path& file, const EditorDataEntry& entry) {
        nlohmann::json files = nlohmann::json::object();
        for (const auto& f : fs::directory_iterator(entry.folder))
            if (f.path().filename() != "source.json" && !f.path().filename().string().starts_with("server-"))
                files[f.path().filename().string()] = encode_base64(testing::read_file(f.path()));
        auto r = worker()(nas, {{"action", "publish"},
                                {"source", file.string()},
                                {"expected", *local_file_identity(file)},
                                {"files", files}});
        EXPECT_TRUE(r) << r.error();
        const std::string key = r ? (*r)["key"].get<std::string>() : std::string();
        EXPECT_TRUE(write_editor_data_file(entry, server_sync_file_name(nas, file.string()), key));
        return key;
    }
};


}  // namespace lumarko::testing
