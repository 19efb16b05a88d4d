// Cache entries: keys and fingerprints, capped reads, the entry writer and reading entries back.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "editor_data/editor_data.h"
#include "support/editor_data_fixtures.h"

namespace lumarko {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::read_file;
using testing::write_file;

// Sets access and modification time to the same instant, down to the nanosecond. A failed
// assertion leaves this helper but not the calling test.
void set_mtime(const fs::path& file, std::int64_t seconds, long nanos) {
    timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// Lists leftovers of the entry writer by their ".tmp" prefix. The folder must exist, because
// directory_iterator throws on a missing one.
std::vector<std::string> temporaries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().starts_with(".tmp")) names.push_back(e.path().filename().string());
    return names;
}

TEST(EditorDataKey, FolderIsTheDigestOfFourFingerprintLines) {
    TempDir dir;
    const fs::path file = dir / "v.mp4";
    // The content is itself twelve characters long, which gives the "12" in the fingerprint's
    // third line.
    write_file(file, "twelve bytes");
    set_mtime(file, 1700000000, 123456789);
    auto entry = editor_data_key(dir / "editor-data", file);
    ASSERT_TRUE(entry) << entry.error();
    // The last line joins 1700000000 s and 123456789 ns into one count of nanoseconds.
    EXPECT_EQ(entry->fingerprint, "editor-v1\n" + file.string() + "\n12\n1700000000123456789");
    EXPECT_EQ(entry->folder, dir / "editor-data" / testing::entry_name_of(file));
    EXPECT_EQ(entry->source, file);

    const fs::path empty = dir / "empty.mp4";
    write_file(empty, "");
    // Compares everything up to the time, which this file was not given: 10 characters for
    // "editor-v1" and its line break, the path, then 3 for the size line with the breaks around
    // it. An empty file still gets a key.
    EXPECT_EQ(editor_data_key(dir, empty)->fingerprint.substr(0, 10 + empty.string().size() + 3),
              "editor-v1\n" + empty.string() + "\n0\n");
}

TEST(EditorDataKey, SpellingAndTouchingGiveNewEntries) {
    TempDir dir;
    // On Linux "\" is part of a name: these are two different files.
    write_file(dir / "a\\b.mp4", "x");
    write_file(dir / "a" / "b.mp4", "x");
    auto backslash = editor_data_key(dir, dir / "a\\b.mp4");
    auto slash = editor_data_key(dir, dir / "a" / "b.mp4");
    ASSERT_TRUE(backslash && slash);
    EXPECT_NE(backslash->folder, slash->folder);
    // Another written form of the same file is another identity too.
    EXPECT_NE(editor_data_key(dir, dir / "a" / "." / "b.mp4")->folder, slash->folder);

    // Size and path stay the same and the time moves by one second, which is enough for a new
    // folder. The older key then no longer describes the file, while the newer one does.
    set_mtime(dir / "a" / "b.mp4", 1600000000, 0);
    auto before = editor_data_key(dir, dir / "a" / "b.mp4");
    set_mtime(dir / "a" / "b.mp4", 1600000001, 0);
    auto after = editor_data_key(dir, dir / "a" / "b.mp4");
    EXPECT_NE(before->folder, after->folder);
    EXPECT_FALSE(is_source_unchanged(*before));
    EXPECT_TRUE(is_source_unchanged(*after));
}

TEST(EditorDataKey, RefusesPathsThatAreNotUtf8AndMissingFiles) {
    TempDir dir;
    // Two names that differ only in invalid bytes would share one entry if they were repaired.
    const fs::path one = dir / "clip\xff.mp4", two = dir / "clip\xfe.mp4";
    write_file(one, "1");
    write_file(two, "2");
    // Both names must be refused with the fixed text, before any folder name is derived from them.
    for (const auto& p : {one, two}) {
        auto entry = editor_data_key(dir, p);
        ASSERT_FALSE(entry);
        EXPECT_EQ(entry.error(), kPathNotUtf8Text);
    }
    auto missing = editor_data_key(dir, dir / "gone.mp4");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Datei oder Verzeichnis nicht gefunden");
}

TEST(ReadCappedFile, ReadsUpToTheCapAndNothingBeyond) {
    TempDir dir;
    write_file(dir / "f.bin", std::string(100, 'x'));
    fs::create_directories(dir / "sub");
    // The cap is inclusive: 100 bytes pass a cap of 100. With a cap of 99 the result is empty, not
    // the first 99 bytes.
    EXPECT_EQ(read_capped_file(dir.path(), "f.bin", 100), std::string(100, 'x'));
    EXPECT_FALSE(read_capped_file(dir.path(), "f.bin", 99));
    EXPECT_FALSE(read_capped_file(dir.path(), "none.bin", 100));
    EXPECT_FALSE(read_capped_file(dir.path(), "sub", 100));
    // Opening a pipe for reading normally blocks until a writer appears, and none does here, so a
    // reader that simply opened it would hang the test.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    EXPECT_FALSE(read_capped_file(dir.path(), "pipe", 100));  // refused, not waited on
    // A file whose content outgrows the length it reported counts as too large: /proc files
    // report length 0.
    EXPECT_FALSE(read_capped_file("/proc/self", "status", 10));
    // With room to spare the same file is read whole, so a reported length of 0 must not be taken
    // for an empty file.
    auto whole = read_capped_file("/proc/self", "status", 1 << 20);
    ASSERT_TRUE(whole);
    EXPECT_GT(whole->size(), 10u);
}

TEST(WriteEditorDataFile, StoresTheFileAndItsSourceJson) {
    TempDir dir;
    // Quote and backslash are legal in a Linux file name and have to be escaped in "source.json".
    const fs::path file = dir / "we\"ird\\name.mp4";
    write_file(file, "abc");
    auto entry = editor_data_key(dir / "editor-data", file);
    ASSERT_TRUE(entry);
    ASSERT_TRUE(write_editor_data_file(*entry, "video-info.json", "{}"));
    // The length is given because a string built from the literal alone would end at its first
    // zero byte. It shows that binary content is stored unshortened.
    ASSERT_TRUE(write_editor_data_file(*entry, "cutpoints.bin", std::string("\0\1", 2)));
    EXPECT_EQ(read_file(entry->folder / "video-info.json"), "{}");
    EXPECT_EQ(read_file(entry->folder / "cutpoints.bin"), std::string("\0\1", 2));
    std::string source = file.string(), fingerprint = entry->fingerprint;
    // Covers the three characters that need escaping in this test: line break, quote and
    // backslash.
    auto escape = [](std::string s) {
        std::string out;
        for (char c : s) out += c == '\n' ? "\\n" : c == '"' ? "\\\"" : c == '\\' ? "\\\\" : std::string(1, c);
        return out;
    };
    // Compares the exact bytes: keys in alphabetical order and no spaces between them.
    EXPECT_EQ(read_file(entry->folder / "source.json"),
              "{\"fingerprint\":\"" + escape(fingerprint) + "\",\"format\":1,\"source\":\"" + escape(source) + "\"}");
    EXPECT_TRUE(temporaries(entry->folder).empty());
    // Reading back must undo the escaping and return the same path and fingerprint that the key
    // held.
    auto back = read_source_json(entry->folder);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->source, file);
    EXPECT_EQ(back->fingerprint, entry->fingerprint);
}

TEST(WriteEditorDataFile, RefusesASourceThatChangedAndMakesNoFolder) {
    TempDir dir;
    const fs::path file = dir / "v.mp4";
    write_file(file, "abc");
    set_mtime(file, 1600000000, 0);
    auto entry = editor_data_key(dir / "editor-data", file);
    ASSERT_TRUE(entry);
    // One nanosecond is enough to count as changed, although size and second are the same.
    set_mtime(file, 1600000000, 1);
    auto touched = write_editor_data_file(*entry, "video-info.json", "{}");
    ASSERT_FALSE(touched);
    EXPECT_EQ(touched.error(), kSourceChangedText);
    // Not even the root folder exists, so the source has to be checked before any folder is made.
    EXPECT_FALSE(fs::exists(dir / "editor-data"));
    // A source that is gone gives the same message as one that was touched.
    fs::remove(file);
    auto gone = write_editor_data_file(*entry, "video-info.json", "{}");
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), kSourceChangedText);
}

TEST(WriteEditorDataFile, AFailedRenameKeepsTheOldFileAndNoTemporary) {
    TempDir dir;
    const fs::path file = dir / "v.mp4";
    write_file(file, "abc");
    auto entry = editor_data_key(dir / "editor-data", file);
    ASSERT_TRUE(entry);
    ASSERT_TRUE(write_editor_data_file(*entry, "video-info.json", "old"));
    // A folder under the target name cannot be replaced by a file.
    write_file(entry->folder / "cutpoints.bin" / "keep", "kept");
    // The rename is the step that fails here, after the new content was already written under a
    // temporary name. The folder in the way, the entry's other file and a listing without
    // temporaries show that the failure was cleaned up.
    auto r = write_editor_data_file(*entry, "cutpoints.bin", "new");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Die neue Datei konnte nicht an ihren Platz gebracht werden: ")) << r.error();
    EXPECT_EQ(read_file(entry->folder / "cutpoints.bin" / "keep"), "kept");
    EXPECT_EQ(read_file(entry->folder / "video-info.json"), "old");
    EXPECT_TRUE(temporaries(entry->folder).empty());
}

TEST(ReadSourceJson, NeedsSourceAndFingerprintAsStrings) {
    struct Case {
        std::string text;
        bool reads;
    };
    // These are raw strings, so \n is a JSON escape and not a line break in the file. A missing or
    // oddly typed "format" and an unknown key do not matter; a source that is no string, a missing
    // fingerprint, an array or a cut-off object gives no entry.
    const Case cases[] = {
        {R"({"fingerprint":"editor-v1\n/a\n1\n2","format":1,"source":"/a"})", true},
        {R"({"fingerprint":"f","source":"/a"})", true},                   // no format
        {R"({"fingerprint":"f","format":"zwei","source":"/a","x":[]})", true},
        {R"({"fingerprint":"f","source":7})", false},
        {R"({"source":"/a"})", false},
        {R"(["f","/a"])", false},
        {R"({"fingerprint":"f","source":"/a")", false},
    };
    TempDir dir;
    for (const auto& c : cases) {
        write_file(dir / "e" / "source.json", c.text);
        auto entry = read_source_json(dir / "e");
        EXPECT_EQ(entry.has_value(), c.reads) << c.text;
        // The folder comes from the argument, as the JSON text does not name it.
        if (entry) EXPECT_EQ(entry->folder, dir / "e");
    }
    EXPECT_FALSE(read_source_json(dir / "missing"));
}

TEST(ParseEditorFingerprint, ReadsTheLastTwoLines) {
    struct Case {
        std::string text;
        std::optional<std::pair<std::uint64_t, std::uint64_t>> result;
    };
    // Size and time are taken from the end because a path may itself contain line breaks, as
    // "/a\nb" does. One leading plus is accepted, two are not, and an empty last line is no
    // number. 18446744073709551615 is the largest 64-bit size; one more is refused instead of
    // wrapping to 0.
    const Case cases[] = {
        {"editor-v1\n/a\nb\n12\n+340", std::pair<std::uint64_t, std::uint64_t>{12, 340}},
        {"12\n340", std::pair<std::uint64_t, std::uint64_t>{12, 340}},
        {"editor-v1\n/a\n-12\n340", std::nullopt},
        {"editor-v1\n/a\n12\n", std::nullopt},
        {"editor-v1\n/a\n\n340", std::nullopt},
        {"editor-v1\n/a\n1 2\n340", std::nullopt},
        {"editor-v1\n/a\n++1\n340", std::nullopt},
        {"12340", std::nullopt},
        {"x\n18446744073709551615\n0", std::pair<std::uint64_t, std::uint64_t>{18446744073709551615ULL, 0}},
        {"x\n18446744073709551616\n0", std::nullopt},
    };
    for (const auto& c : cases) {
        auto fp = parse_editor_fingerprint(c.text);
        ASSERT_EQ(fp.has_value(), c.result.has_value()) << c.text;
        if (fp) {
            EXPECT_EQ(fp->size, c.result->first);
            // Compared inside EXPECT_TRUE, so that gtest need not print a 128-bit value.
            EXPECT_TRUE(fp->mtime_ns == c.result->second) << c.text;
        }
    }
    // The time is 128 bits wide.
    auto wide = parse_editor_fingerprint("x\n1\n340282366920938463463374607431768211455");
    ASSERT_TRUE(wide);
    // The text is 2^128 - 1, which has all bits set. The next number no longer fits and is
    // refused.
    EXPECT_TRUE(wide->mtime_ns == ~static_cast<unsigned __int128>(0));
    EXPECT_FALSE(parse_editor_fingerprint("x\n1\n340282366920938463463374607431768211456"));
}

TEST(EditorDataRoot, LiesBesideTheCatalogueCachesAndListsReadableEntries) {
    EXPECT_EQ(editor_data_dir("/home/u/.local/share/de.tovi.lumarko/catalog-caches"),
              fs::path("/home/u/.local/share/de.tovi.lumarko/editor-data"));
    // A path of one component has no parent to sit beside, so the folder goes below it.
    EXPECT_EQ(editor_data_dir("catalog-caches"), fs::path("catalog-caches/editor-data"));

    TempDir dir;
    // A root that does not exist yet gives an empty list, not an error.
    EXPECT_TRUE(collect_editor_data_sources(dir / "editor-data").empty());
    testing::write_source_json(dir / "editor-data" / "one", "/m/a.mp4", "editor-v1\n/m/a.mp4\n1\n2");
    // Neither this folder, which has no "source.json", nor the plain file beside it may appear in
    // the list.
    write_file(dir / "editor-data" / "two" / "video-info.json", "{}");
    write_file(dir / "editor-data" / "current-run.json", "{}");
    auto listed = collect_editor_data_sources(dir / "editor-data");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].source, "/m/a.mp4");
    EXPECT_EQ(listed[0].folder, dir / "editor-data" / "one");
}

}  // namespace
}  // namespace lumarko
