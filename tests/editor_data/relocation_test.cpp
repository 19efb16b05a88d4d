// Editor data following a reassigned folder and the list of relocated sources.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "editor_data/editor_data.h"
#include "support/editor_data_fixtures.h"

namespace lumarko {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The fraction is a parameter of its own so a test can change it without touching the whole
// second. A failed assertion leaves only this helper; the calling test runs on and is marked
// failed.
void relocation_set_mtime(const fs::path& file, std::int64_t seconds, long nanos) {
    timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// Sorted because a directory iterator promises no order. With the error code a missing folder
// gives an empty list instead of an exception.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// A prepared file at <tmp>/Alt/<rel> whose entry holds `files`; the file itself is then moved
// to <tmp>/Neu/<rel> as the user would move the folder.
struct Moved {
    fs::path old_file, new_file;
    // The entry that belongs to old_file, taken while the file was still there.
    EditorDataEntry old_entry;
};

// Leaves the state right after a user's move: the editor data sits in the entry of the old path,
// and the file exists only at the new one. The destination entry is not created here, so a test
// that wants one has to write it itself.
Moved prepare_and_move(const TempDir& tmp, const fs::path& root, const std::string& rel,
                       const std::vector<std::pair<std::string, std::string>>& files) {
    Moved m{tmp / ("Alt/" + rel), tmp / ("Neu/" + rel), {}};
    write_file(m.old_file, "video bytes of " + rel);
    // Must follow the write, which sets the time to now. The quarter second gives the comparison
    // test a fraction to differ from.
    relocation_set_mtime(m.old_file, 1700000000, 250000000);
    m.old_entry = *editor_data_key(root, m.old_file);
    for (const auto& [name, bytes] : files) EXPECT_TRUE(write_editor_data_file(m.old_entry, name, bytes).has_value());
    fs::create_directories(m.new_file.parent_path());
    // A rename keeps size and modification time, the two values by which the file is recognised at
    // its new place.
    fs::rename(m.old_file, m.new_file);
    return m;
}

TEST(RelocateEditorData, MissingOrEmptyRootCarriesNothingAndWritesNoList) {
    TempDir tmp;
    const fs::path root = tmp / "editor-data";
    // The result is compared with a plain count, so an error would fail here as well: a missing
    // root is a success with nothing carried.
    EXPECT_EQ(relocate_editor_data(root, (tmp / "Alt").string(), (tmp / "Neu").string()), 0u);
    fs::create_directories(root);
    EXPECT_EQ(relocate_editor_data(root, (tmp / "Alt").string(), (tmp / "Neu").string()), 0u);
    EXPECT_FALSE(fs::exists(root / "pending-relocations.json"));
}

TEST(RelocateEditorData, CarriesOnlyTheCacheFilesAndRecordsTheSourceOnce) {
    TempDir tmp;
    const fs::path root = tmp / "editor-data";
    // Four of the seven names are carried: waveform.bin, cutpoints.bin and the two frames whose
    // part after the dash is digits or nothing. The letter in frame-12a.jpg rules it out, names
    // are compared with their case, and notes.txt is no cache file.
    auto m = prepare_and_move(tmp, root, "Urlaub/v.mp4",
                              {{"waveform.bin", "W"}, {"frame-1200.jpg", "F1"}, {"frame-.jpg", "F0"},
                               {"frame-12a.jpg", "X"}, {"notes.txt", "N"}, {"cutpoints.bin", "C"},
                               {"Waveform.bin", "case"}});
    // The second round repeats the same call. The old entry is still there, so the count is 1
    // again, but the list must not gain a second element for the same source.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(relocate_editor_data(root, (tmp / "Alt").string(), (tmp / "Neu").string()), 1u);
        auto now = editor_data_key(root, m.new_file);
        ASSERT_TRUE(now);
        EXPECT_EQ(names_in(now->folder), (std::vector<std::string>{"cutpoints.bin", "frame-.jpg", "frame-1200.jpg",
                                                                   "source.json", "waveform.bin"}));
        EXPECT_EQ(read_file(now->folder / "frame-1200.jpg"), "F1");
        // source.json is not among the files given to the old entry; in the new entry it has to
        // name the new path.
        auto source = read_source_json(now->folder);
        ASSERT_TRUE(source);
        EXPECT_EQ(source->source, m.new_file);
        // Compared as text, so this also fixes the compact form and the member order, with
        // replacement before source.
        EXPECT_EQ(read_file(root / "pending-relocations.json"),
                  "[{\"replacement\":\"" + m.new_file.string() + "\",\"source\":\"" + m.old_file.string() + "\"}]");
    }
    // The old entry is left for the clean-up.
    EXPECT_TRUE(fs::exists(m.old_entry.folder / "notes.txt"));
}

TEST(RelocateEditorData, TheSameFileIsTheSameSizeAndWholeSecond) {
    struct Case {
        const char* name;
        std::int64_t seconds;
        long nanos;
        bool grow;
        bool carried;
    };
    // Prepared files carry the time 1700000000.25. A fraction of .999999999 stays in the same
    // second and is carried; 1700000001 is another second; the last case keeps the time and
    // changes only the size.
    const Case cases[] = {{"fraction differs", 1700000000, 999999999, false, true},
                          {"one second later", 1700000001, 250000000, false, false},
                          {"other size", 1700000000, 250000000, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const fs::path root = tmp / "editor-data";
        auto m = prepare_and_move(tmp, root, "v.mp4", {{"waveform.bin", "W"}});
        // The content grows from 20 to 29 bytes. This has to come before the time is set, or the
        // write would change the time too and the case would no longer test size alone.
        if (c.grow) write_file(m.new_file, "video bytes of v.mp4 and more");
        relocation_set_mtime(m.new_file, c.seconds, c.nanos);
        EXPECT_EQ(relocate_editor_data(root, (tmp / "Alt").string(), (tmp / "Neu").string()), c.carried ? 1u : 0u);
        // The list appears only when something was carried.
        EXPECT_EQ(fs::exists(root / "pending-relocations.json"), c.carried);
    }
}

TEST(RelocateEditorData, OnlySourcesAtOrBelowTheOldFolderByWholeComponents) {
    TempDir tmp;
    const fs::path root = tmp / "editor-data";
    auto inside = prepare_and_move(tmp, root, "a.mp4", {{"waveform.bin", "A"}});
    // A sibling whose name only begins like the old folder.
    const fs::path sibling = tmp / "AltNeu/b.mp4";
    write_file(sibling, "b");
    ASSERT_TRUE(write_editor_data_file(*editor_data_key(root, sibling), "waveform.bin", "B"));
    // Replacing "Alt" as mere text would turn AltNeu/b.mp4 into NeuNeu/b.mp4. A file of the same
    // size waits there, so such a match would not fail merely for want of a target.
    fs::create_directories(tmp / "NeuNeu");
    fs::copy_file(sibling, tmp / "NeuNeu/b.mp4");
    // Only a.mp4 counts; the sibling would make it 2.
    EXPECT_EQ(relocate_editor_data(root, (tmp / "Alt").string(), (tmp / "Neu").string()), 1u);
    EXPECT_TRUE(fs::exists(editor_data_key(root, inside.new_file)->folder / "waveform.bin"));

    // The reassigned folder may be the file itself.
    TempDir single;
    const fs::path r2 = single / "editor-data";
    auto m = prepare_and_move(single, r2, "c.wav", {{"waveform.bin", "C"}});
    // Old and new are whole file paths here, so nothing is left below the old folder to append to
    // the new one.
    EXPECT_EQ(relocate_editor_data(r2, m.old_file.string(), m.new_file.string()), 1u);
}

TEST(RelocateEditorData, LimitOfTwentyMillionBytesAndTheNewEntryKeepsItsOwnFiles) {
    TempDir tmp;
    const fs::path root = tmp / "editor-data";
    // The limit is inclusive: 20000000 bytes are carried, 20000001 are not. A file over the limit
    // is left out by itself and does not stop the others.
    auto m = prepare_and_move(tmp, root, "v.mp4",
                              {{"cutpoints.bin", std::string(20000000, 'c')},
                               {"waveform-partial.bin", std::string(20000001, 'p')},
                               {"waveform.bin", "old"}});
    auto target = editor_data_key(root, m.new_file);
    // Written before the relocation, so the new entry already has a waveform when the old one
    // arrives with "old".
    ASSERT_TRUE(write_editor_data_file(*target, "waveform.bin", "mine"));
    EXPECT_EQ(relocate_editor_data(root, (tmp / "Alt").string(), (tmp / "Neu").string()), 1u);
    EXPECT_EQ(fs::file_size(target->folder / "cutpoints.bin"), 20000000u);
    EXPECT_FALSE(fs::exists(target->folder / "waveform-partial.bin"));
    EXPECT_EQ(read_file(target->folder / "waveform.bin"), "mine");
}

TEST(RelocateEditorData, AListThatIsNoListIsReplacedAndKeptElementsStay) {
    TempDir tmp;
    const fs::path root = tmp / "editor-data";
    auto m = prepare_and_move(tmp, root, "v.mp4", {{"waveform.bin", "W"}});
    // Valid JSON, but an object and not an array: it is replaced by a fresh list and causes no
    // error.
    write_file(root / "pending-relocations.json", "{\"source\":\"x\"}");
    ASSERT_EQ(relocate_editor_data(root, (tmp / "Alt").string(), (tmp / "Neu").string()), 1u);
    auto list = nlohmann::json::parse(read_file(root / "pending-relocations.json"));
    ASSERT_EQ(list.size(), 1u);

    // The file is overwritten, so the element of the first call is gone. The second call finds the
    // old entry again and appends to this one, which gives two elements.
    write_file(root / "pending-relocations.json", "[{\"source\":\"/x\",\"replacement\":\"/y\",\"extra\":1}]");
    ASSERT_EQ(relocate_editor_data(root, (tmp / "Alt").string(), (tmp / "Neu").string()), 1u);
    list = nlohmann::json::parse(read_file(root / "pending-relocations.json"));
    ASSERT_EQ(list.size(), 2u);
    // An element already in the list keeps its place and even members the relocation does not
    // know.
    EXPECT_EQ(list[0]["extra"], 1);
    EXPECT_EQ(list[1]["source"], m.old_file.string());
}

TEST(RelocateEditorData, AnEntryThatCannotBeWrittenEndsTheRelocation) {
    TempDir tmp;
    const fs::path root = tmp / "editor-data";
    auto m = prepare_and_move(tmp, root, "v.mp4", {{"waveform.bin", "W"}});
    // A file where the new entry's folder would go.
    write_file(editor_data_key(root, m.new_file)->folder, "in the way");
    // Unlike a source that simply does not match, a failed write is an error and not a count of 0.
    auto r = relocate_editor_data(root, (tmp / "Alt").string(), (tmp / "Neu").string());
    EXPECT_FALSE(r.has_value());
    // The list must not name a source whose data never reached the new entry.
    EXPECT_FALSE(fs::exists(root / "pending-relocations.json"));
}

TEST(PendingRelocations, ConcurrentUpdatesLoseNoElementAndLeaveNoTemporaryFile) {
    TempDir tmp;
    const fs::path root = tmp / "editor-data";
    fs::create_directories(root);
    std::vector<std::thread> threads;
    // `t` is captured by value because the loop changes it while the threads already run.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // Each thread adds 25 elements with sources of its own: thread 0 writes 0 to 24,
            // thread 7 writes 700 to 724. Reading the list, calling the function and writing the
            // result must be one step; two threads starting from the same list would otherwise
            // lose an element.
            for (int i = 0; i < 25; ++i)
                ASSERT_TRUE(update_pending_relocations(root, [&](nlohmann::json list) -> std::optional<nlohmann::json> {
                    list.push_back({{"replacement", "/n"}, {"source", std::to_string(t * 100 + i)}});
                    return list;
                }));
        });
    for (auto& t : threads) t.join();
    // 8 threads times 25 updates.
    EXPECT_EQ(read_pending_relocations(root).size(), 200u);
    EXPECT_EQ(names_in(root), std::vector<std::string>{"pending-relocations.json"});
}

TEST(PendingRelocations, KeptAreTheValuesWhoseSourceStillHasEditorData) {
    TempDir tmp;
    const fs::path root = tmp / "editor-data";
    const fs::path file = tmp / "a.mp4";
    write_file(file, "a");
    ASSERT_TRUE(write_editor_data_file(*editor_data_key(root, file), "waveform.bin", "W"));
    // Only the first value has a source with an entry under the root. The second names a file
    // without one, the third has a number as source and the last is no object; these are dropped
    // without an error.
    std::vector<nlohmann::json> values = {{{"source", file.string()}, {"replacement", "/n"}, {"x", 1}},
                                          {{"source", "/gone.mp4"}, {"replacement", "/n"}},
                                          {{"source", 5}},
                                          "text"};
    auto kept = keep_relocations_with_editor_data(values, root);
    ASSERT_EQ(kept.size(), 1u);
    // The value is kept whole, with the member x.
    EXPECT_EQ(kept[0], values[0]);
    EXPECT_TRUE(keep_relocations_with_editor_data(values, tmp / "none").empty());
}

}  // namespace
}  // namespace lumarko
