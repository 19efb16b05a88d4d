// Prepared packages against catalogue rows: which entries match a video, what makes a package
// incomplete, the request limit, database failures and the test for a moved file's copy.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <functional>

#include <gtest/gtest.h>

#include "catalogue/catalogue.h"
#include "editor_data/editor_data.h"
#include "support/editor_data_fixtures.h"

namespace lumarko {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// The modification second that rows get by default. The default entry time, 1700000000999999999
// ns, lies in the last nanosecond of this same second.
constexpr std::int64_t kSecond = 1700000000;

// Sets catalogue rows against entry folders without real media: a row and a "source.json" that
// name the same path are enough, so paths such as "/m/v.mp4" need not exist on disk.
class Packages : public ::testing::Test {
protected:
    void SetUp() override {
        // The tables have to exist before the connection is opened for the inserts.
        ASSERT_TRUE(open_and_migrate_catalog(dir / "catalog.sqlite3"));
        db = std::move(*open_catalog_connection(dir / "catalog.sqlite3"));
    }
    std::int64_t add_asset(const std::string& path, std::int64_t size = 1000, std::int64_t modified = kSecond) {
        auto r = db.execute("INSERT INTO assets (path, filename, extension, file_size, modified_at, imported_at) "
                            "VALUES (?1, ?2, 'x', ?3, ?4, 0)",
                            sql_params(path, fs::path(path).filename().string(), size, modified));
        EXPECT_TRUE(r);
        return db.last_insert_rowid();
    }
    // An entry folder whose "source.json" names the path with the given size and time.
    fs::path add_entry(const std::string& name, const std::string& source, std::uint64_t size = 1000,
                       std::string ns = "1700000000999999999") {
        // The folder name is free here, because an entry is matched through its "source.json".
        fs::path folder = root / name;
        testing::write_source_json(folder, source, "editor-v1\n" + source + "\n" + std::to_string(size) + "\n" + ns);
        return folder;
    }
    // On failure it returns {-1}, which equals none of the expected lists, so the calling test
    // fails without reading a missing value.
    std::vector<std::int64_t> find(std::vector<std::int64_t> ids) {
        auto r = find_prepared_assets(db, root, ids);
        EXPECT_TRUE(r) << r.error();
        return r ? *r : std::vector<std::int64_t>{-1};
    }
    // The root below is computed from this member, so it has to stay declared first. Members are
    // destroyed in reverse order, so the connection goes before the folder.
    TempDir dir;
    fs::path root = dir / "editor-data";
    CatalogConnection db;
};

TEST_F(Packages, AVideoWithACompletePackageIsFoundInRequestOrder) {
    const auto v = add_asset("/m/v.mp4"), a = add_asset("/m/a.mp3");
    testing::write_ten_second_package(add_entry("v", "/m/v.mp4"));
    // A complete audio package does not make an audio file available.
    write_file(add_entry("a", "/m/a.mp3") / "waveform.bin", testing::waveform_bytes(3));
    // Shows that the audio package is complete in itself, so the next line leaves the audio file
    // out because of its kind.
    ASSERT_TRUE(load_prepared_package(root / "a", false));
    EXPECT_EQ(find({v, a, 987654, v}), (std::vector<std::int64_t>{v, v}));
    auto files = load_prepared_package(root / "v", true);
    ASSERT_TRUE(files);
    EXPECT_EQ(files->size(), 18u);  // facts, cut points, waveform and fifteen frames
    // The file that names the source identifies the entry and is not part of the package's
    // content.
    EXPECT_FALSE(files->contains("source.json"));
}

TEST_F(Packages, WhatMakesAVideoPackageIncomplete) {
    const auto v = add_asset("/m/v.mp4");
    const fs::path folder = add_entry("v", "/m/v.mp4");
    struct Case {
        const char* what;
        std::function<void()> damage;
    };
    // Captured by reference in the damage functions, so it must live as long as they do.
    const std::string frame = testing::jpeg_bytes(160, 90);
    const Case cases[] = {
        {"frame above 512,000 bytes", [&] { write_file(folder / "frame-9667.jpg", frame + std::string(512001 - frame.size(), '\0')); }},
        {"missing frame", [&] { fs::remove(folder / "frame-5000.jpg"); }},
        {"cut points 0/0/10", [&] { write_file(folder / "cutpoints.bin", testing::cutpoint_bytes({0, 0, 10})); }},
        {"sound without waveform", [&] { fs::remove(folder / "waveform.bin"); }},
        {"waveform of another length", [&] { write_file(folder / "waveform.bin", testing::waveform_bytes(10.5)); }},
        {"facts without fps", [&] { write_file(folder / "video-info.json", R"({"duration":10,"fps":0,"width":1,"height":1,"has_audio":false,"hdr":false,"start_time":0,"timecode":null})"); }},
        {"facts not JSON", [&] { write_file(folder / "video-info.json", "{"); }},
        {"facts above 65,536 bytes", [&] { write_file(folder / "video-info.json", testing::video_info_json(10, true) + std::string(65537, ' ')); }},
    };
    for (const auto& c : cases) {
        // Writes the whole package again, which undoes the damage of the previous case, removed
        // files included. The check before the damage proves that the failure after it belongs to
        // this case.
        testing::write_ten_second_package(folder);
        ASSERT_EQ(find({v}), std::vector<std::int64_t>{v});
        c.damage();
        EXPECT_EQ(find({v}), std::vector<std::int64_t>{}) << c.what;
    }
    // At exactly 512,000 bytes a frame still counts.
    testing::write_ten_second_package(folder);
    // The same padding as in the first case but one byte shorter, so the cap itself is still
    // allowed.
    write_file(folder / "frame-9667.jpg", frame + std::string(512000 - frame.size(), '\0'));
    EXPECT_EQ(find({v}), std::vector<std::int64_t>{v});
    // A silent video needs no waveform.
    testing::write_ten_second_package(folder, false);
    fs::remove(folder / "waveform.bin");
    EXPECT_EQ(find({v}), std::vector<std::int64_t>{v});
}

TEST_F(Packages, EntriesMatchByPathSizeAndSecond) {
    struct Case {
        const char* what;
        std::string source;
        std::uint64_t size;
        std::string ns;
        bool matches;
    };
    // The row has size 1000 and second 1700000000. Entry times are cut to whole seconds:
    // 1700000000999999999 ns still matches, 1700000001000000000 ns is the next second. Paths are
    // compared by components, so doubled separators, a dot and a trailing slash change nothing,
    // while letter case and a missing leading slash do.
    const Case cases[] = {
        {"same", "/m/v.mp4", 1000, "1700000000999999999", true},
        {"repeated, trailing separators and dots", "/m//./v.mp4/", 1000, "1700000000000000000", true},
        {"backslash is part of the name", "/m\\v.mp4", 1000, "1700000000000000000", false},
        {"letter case counts", "/M/v.mp4", 1000, "1700000000000000000", false},
        {"relative path", "m/v.mp4", 1000, "1700000000000000000", false},
        {"other size", "/m/v.mp4", 999, "1700000000000000000", false},
        {"next second", "/m/v.mp4", 1000, "1700000001000000000", false},
        {"unreadable time", "/m/v.mp4", 1000, "-1", false},
    };
    const auto v = add_asset("/m/v.mp4");
    for (const auto& c : cases) {
        // Clears the previous entry, which could otherwise match in place of this one.
        fs::remove_all(root);
        testing::write_ten_second_package(add_entry("e", c.source, c.size, c.ns));
        EXPECT_EQ(find({v}).size(), c.matches ? 1u : 0u) << c.what;
    }
    // Two entries of one video, one of them incomplete: the complete one counts.
    fs::remove_all(root);
    // This entry holds a "source.json" and nothing else, so the search must not stop at the first
    // entry that matches the video.
    add_entry("incomplete", "/m/v.mp4");
    testing::write_ten_second_package(add_entry("complete", "/m/v.mp4"));
    EXPECT_EQ(find({v}), std::vector<std::int64_t>{v});
}

TEST_F(Packages, OnlyTheFirstThousandIdsCount) {
    const auto v = add_asset("/m/v.mp4");
    testing::write_ten_second_package(add_entry("v", "/m/v.mp4"));
    // 999 unknown ids put the video in place 1000, the last one that counts. The insertion below
    // moves it to place 1001, where it is ignored without an error.
    std::vector<std::int64_t> ids(999, 987654);
    ids.push_back(v);
    EXPECT_EQ(find(ids), std::vector<std::int64_t>{v});
    ids.insert(ids.begin(), 987654);
    EXPECT_EQ(find(ids), std::vector<std::int64_t>{});
}

TEST_F(Packages, NoRootIsNoErrorButADatabaseFailureIs) {
    const auto v = add_asset("/m/v.mp4");
    // No entry was added, so the root folder does not exist, and the answer is an empty list.
    EXPECT_EQ(find({v}), std::vector<std::int64_t>{});
    // A new database without tables opens normally; it is the query for the rows that has to fail,
    // with a message about the catalogue's structure.
    auto bare = SqlConnection::open(dir / "bare.sqlite3", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(bare);
    auto r = find_prepared_assets(*bare, root, std::vector<std::int64_t>{v});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Die Katalogdatei hat nicht den erwarteten Aufbau");
    // Here the catalogue file itself cannot be opened, and that must reach the caller as a failure
    // and not as an empty list.
    auto missing = editor_data_availability(dir / "no" / "such" / "catalog.sqlite3", dir / "catalog-caches",
                                            std::vector<std::int64_t>{v});
    EXPECT_FALSE(missing);
}

TEST_F(Packages, ACurrentCopyOfAMovedFile) {
    // The moved file: its old entry is left behind, its new place has a package of its own.
    write_file(dir / "new" / "clip.mp4", "0123456789");
    timespec times[2] = {{kSecond, 5}, {kSecond, 5}};
    // The time must be set before the key is made, because the key records it.
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "new" / "clip.mp4").c_str(), times, 0), 0);
    auto candidate = *editor_data_key(root, dir / "new" / "clip.mp4");
    testing::write_ten_second_package(candidate.folder);
    // The size of 10 is that of the new file's content. The old time ends in 7 ns and the new one
    // in 5 ns, so old and new are compared by the second. The old file is never created, as its
    // entry only has to name it.
    const EditorDataEntry missing{root / "old-entry", dir / "old" / "clip.mp4", "editor-v1\n…\n10\n1700000000000000007"};
    EXPECT_TRUE(has_current_editor_data(missing, 10, kSecond, root, candidate));

    // From here on one detail differs at a time: the size, the second, the letter case of the file
    // name, and an old entry that is the candidate's own folder.
    EXPECT_FALSE(has_current_editor_data(missing, 11, kSecond, root, candidate));
    EXPECT_FALSE(has_current_editor_data(missing, 10, kSecond + 1, root, candidate));
    EditorDataEntry renamed = missing;
    renamed.source = dir / "old" / "Clip.mp4";
    EXPECT_FALSE(has_current_editor_data(renamed, 10, kSecond, root, candidate));
    EditorDataEntry same_folder = missing;
    same_folder.folder = candidate.folder;
    EXPECT_FALSE(has_current_editor_data(same_folder, 10, kSecond, root, candidate));
    // Changed after its package was made: the candidate's own key moved on.
    times[0] = times[1] = {kSecond, 6};
    // Size and second still fit the moved file, so the refusal comes from the candidate's recorded
    // time, which is checked to the nanosecond: 5 when its key was made, 6 now.
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "new" / "clip.mp4").c_str(), times, 0), 0);
    EXPECT_FALSE(has_current_editor_data(missing, 10, kSecond, root, candidate));
}

}  // namespace
}  // namespace lumarko
