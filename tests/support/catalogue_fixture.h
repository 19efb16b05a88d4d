// A migrated catalogue file, the sqlite3 program's view of it and small helpers of the tests
// that read and write catalogues.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "catalogue/catalogue.h"
#include "support/temp_dir.h"

namespace lumarko::testing {

// Output of a shell command (stdout and stderr), for checks through the sqlite3 program.
inline std::string run_shell(const std::string& command) {
    std::string out;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return out;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

inline CatalogConnection migrated(const std::filesystem::path& file) {
    auto m = open_and_migrate_catalog(file);
    EXPECT_TRUE(m) << (m ? "" : m.error());
    auto db = open_catalog_connection(file);
    EXPECT_TRUE(db) << (db ? "" : db.error());
    return std::move(*db);
}

inline void exec_ok(SqlConnection& db, const std::string& sql) {
    auto r = db.exec(sql);
    ASSERT_TRUE(r) << sql << ": " << (r ? "" : r.error().message);
}

inline std::int64_t int_of(SqlConnection& db, const std::string& sql) {
    auto r = db.query_int(sql);
    EXPECT_TRUE(r) << sql << ": " << (r ? "" : r.error().message);
    return r ? *r : -1;
}

inline std::string text_of(SqlConnection& db, const std::string& sql) {
    auto r = db.query_opt_text(sql);
    EXPECT_TRUE(r) << sql << ": " << (r ? "" : r.error().message);
    return r && *r ? **r : std::string("<none>");
}

// Four assets the reads' suites share: an audio file without uuid or size, a video, an image
// with a foreign-looking path and a trashed track.
inline void insert_sample_assets(SqlConnection& db) {
    exec_ok(db, R"SQL(
INSERT INTO assets(id, asset_uuid, path, filename, extension, file_size, modified_at, imported_at, width, height, keywords)
VALUES (1, '', '/m/Song.MP3', 'Song.MP3', 'MP3', 100, 50, 1, NULL, NULL, NULL),
       (2, 'u-2', '/m/clip.mp4', 'clip.mp4', 'mp4', 200, 60, 1, 0, 1080, 'Strand'),
       (3, 'u-3', 'C:\Fotos\a.jpg', 'a.jpg', 'jpg', 300, 70, 1, 640, 480, NULL),
       (4, 'u-4', '/m/.Trash/b.mp3', 'b.mp3', 'mp3', 1, 1, 1, NULL, NULL, NULL);
UPDATE assets SET trash_original_path='/m/b.mp3' WHERE id=4;
)SQL");
}

}  // namespace lumarko::testing
