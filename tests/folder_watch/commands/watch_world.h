// A catalogue with one source root R in a home of its own, pictures and clips written in one
// go, and waiting on the events the watches send (generous limits, never fixed sleeps).
#pragma once

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/jobs.h"
#include "folder_watch/folder_watch.h"
#include "support/catalogue_world.h"
#include "support/wait.h"

namespace lumarko::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct WatchWorld : CatalogueWorld {
    fs::path R = home / "R";
    std::size_t seen = 0;  // lines already looked at by next_event

    WatchWorld() {
        fs::create_directories(R);
        auto c = db();
        EXPECT_TRUE(c.execute("INSERT INTO roots(path, display_name) VALUES(?1, 'R')", sql_params(R.string())));
    }

    CatalogPaths catalog() { return catalog_paths_of(state()); }

    static std::string jpeg_bytes(int w = 64, int h = 48) {
        vips::VImage image = noise(w, h);
        void* buf = nullptr;
        std::size_t size = 0;
        image.write_to_buffer(".jpg", &buf, &size);
        std::string bytes(static_cast<const char*>(buf), size);
        g_free(buf);
        return bytes;
    }
    // One write, then closed.
    static void write_file(const fs::path& path, const std::string& bytes) {
        std::ofstream out(path, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    static void write_jpeg_file(const fs::path& path) { write_file(path, jpeg_bytes()); }

    // The next event of that name after those already seen, within the limit.
    std::optional<nlohmann::json> next_event(const std::string& name, std::chrono::seconds limit = 15s) {
        const auto until = std::chrono::steady_clock::now() + lumarko::testing::scaled(limit);
        while (std::chrono::steady_clock::now() < until) {
            auto lines = h.lines();
            for (; seen < lines.size(); ++seen) {
                auto j = nlohmann::json::parse(lines[seen], nullptr, false);
                if (j.is_object() && j.value("event", "") == name) {
                    ++seen;
                    return j["payload"];
                }
            }
            std::this_thread::sleep_for(20ms);
        }
        return std::nullopt;
    }
    // Every event of that name so far.
    std::vector<nlohmann::json> events(const std::string& name) {
        std::vector<nlohmann::json> out;
        for (const std::string& line : h.lines()) {
            auto j = nlohmann::json::parse(line, nullptr, false);
            if (j.is_object() && j.value("event", "") == name) out.push_back(j["payload"]);
        }
        return out;
    }

    std::optional<std::int64_t> asset_id(const fs::path& path) {
        auto r = db().query_int("SELECT id FROM assets WHERE path=?1", sql_params(path.string()));
        if (!r) return std::nullopt;
        return *r;
    }

    Answer watch(const fs::path& folder, bool enabled = true, bool recursive = true) {
        return h.call("manual_folder_watch_set",
                      {{"path", folder.string()}, {"enabled", enabled}, {"recursive", recursive}});
    }
};

}  // namespace lumarko::testing
