// The waveform, resumable waveform and cut-point files: validity, the writers' rules and the
// order in which partial states may replace each other.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "editor_data/editor_data.h"
#include "support/editor_data_fixtures.h"

namespace lumarko {
namespace {

namespace fs = std::filesystem;
using testing::append_le;
using testing::TempDir;
using testing::write_file;

// Gives each test a fresh folder with a small source file and the entry derived from it. Tests
// place raw bytes with put() to try the readers, or call the writers and compare what lands on
// disk.
class BinaryFiles : public ::testing::Test {
protected:
    void SetUp() override {
        write_file(dir / "a.mp3", "sound");
        // This does not create entry.folder. Later checks rely on that to show that a refused
        // write left nothing behind.
        entry = *editor_data_key(dir / "editor-data", dir / "a.mp3");
    }
    void put(const std::string& name, const std::string& bytes) { write_file(entry.folder / name, bytes); }
    // Builds the resumable file by hand: 8 bytes of magic, the duration as a double, the sample
    // count in 64 bits, then 51200 equal peaks of 4 bytes, little-endian, 204824 bytes in all. It
    // checks nothing, so it can also build files the writer would refuse.
    std::string partial_bytes(double duration, std::uint64_t samples, float peak = 0.25f) {
        std::string out = "LKWIP001";
        append_le(out, duration);
        append_le(out, samples);
        for (int i = 0; i < 51200; ++i) append_le(out, peak);
        return out;
    }
    TempDir dir;
    EditorDataEntry entry;
};

TEST_F(BinaryFiles, WaveformValidity) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    // Replaces peak 777 of a valid file, at byte 16 + 4 * 777 = 3124, behind magic and duration. A
    // single bad value in the middle must make the whole file invalid.
    auto with_peak = [](float p) {
        std::string b = testing::waveform_bytes(3);
        std::memcpy(b.data() + 16 + 4 * 777, &p, 4);
        return b;
    };
    struct Case {
        const char* what;
        std::string bytes;
        bool valid;
    };
    // The size must be exactly 16 + 51200 * 4 = 204816 bytes. The duration must be finite and
    // above zero, however small; -0.0 equals zero and fails. Peaks must lie from 0 to 1 with both
    // ends allowed, so here -0.0 passes, while NaN fails because it is in no range.
    const Case cases[] = {
        {"plain", testing::waveform_bytes(3), true},
        {"subnormal duration", testing::waveform_bytes(std::numeric_limits<double>::denorm_min()), true},
        {"one byte short", testing::waveform_bytes(3).substr(0, 204815), false},
        {"one byte long", testing::waveform_bytes(3) + "x", false},
        {"foreign magic", "LKWAVE02" + testing::waveform_bytes(3).substr(8), false},
        {"zero duration", testing::waveform_bytes(0), false},
        {"negative zero duration", testing::waveform_bytes(-0.0), false},
        {"infinite duration", testing::waveform_bytes(inf), false},
        {"NaN duration", testing::waveform_bytes(nan), false},
        {"peak above 1", with_peak(1.0000001f), false},
        {"negative peak", with_peak(-0.5f), false},
        {"NaN peak", with_peak(std::nanf("")), false},
        {"negative zero peak", with_peak(-0.0f), true},
        {"peak of exactly 1", with_peak(1.0f), true},
    };
    for (const auto& c : cases) {
        put("waveform.bin", c.bytes);
        auto w = read_waveform(entry);
        EXPECT_EQ(w.has_value(), c.valid) << c.what;
        if (w) EXPECT_EQ(w->peaks.size(), 51200u);
    }
}

TEST_F(BinaryFiles, WriteWaveformChecksOnlyThePeakCount) {
    auto few = write_waveform(entry, WaveformResult{3, std::vector<float>(51199, 0.5f)});
    ASSERT_FALSE(few);
    EXPECT_EQ(few.error(), kInvalidWaveformText);
    // The count is checked before anything is created, so not even the folder appears.
    EXPECT_FALSE(fs::exists(entry.folder));

    // The writer accepts a NaN duration and reports success; the duration is judged only on
    // reading.
    ASSERT_TRUE(write_waveform(entry, WaveformResult{std::nan(""), std::vector<float>(51200, 0.5f)}));
    EXPECT_FALSE(read_waveform(entry));  // written, but read as absent

    std::vector<float> peaks(51200, 0.0f);
    // Different values at both ends would reveal shifted or reversed peaks. They and 2.5 are exact
    // in binary, so comparing with == is sound.
    peaks[0] = 1.0f;
    peaks[51199] = 0.125f;
    ASSERT_TRUE(write_waveform(entry, WaveformResult{2.5, peaks}));
    auto back = read_waveform(entry);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->duration, 2.5);
    EXPECT_EQ(back->peaks, peaks);
    EXPECT_EQ(fs::file_size(entry.folder / "waveform.bin"), 204816u);
}

TEST_F(BinaryFiles, PartialStatesOnlyMoveForwardAndEndWithTheWaveform) {
    // Three different fills show which of the writes the stored state came from.
    const std::vector<float> a(51200, 0.25f), b(51200, 0.5f), c(51200, 0.75f);
    ASSERT_TRUE(write_partial_waveform(entry, 60.0, 2000, a));
    const std::string stored = testing::read_file(entry.folder / "waveform-partial.bin");
    EXPECT_EQ(stored, partial_bytes(60.0, 2000));

    // A state with fewer samples is dropped but still reported as success, so the result alone
    // does not tell whether the file changed.
    ASSERT_TRUE(write_partial_waveform(entry, 60.0, 1000, b));  // behind: nothing changes
    EXPECT_EQ(testing::read_file(entry.folder / "waveform-partial.bin"), stored);
    ASSERT_TRUE(write_partial_waveform(entry, 60.0, 3000, c));
    auto now = read_partial_waveform(entry, 60.0);
    ASSERT_TRUE(now);
    EXPECT_EQ(now->samples_done, 3000u);
    EXPECT_EQ(now->peaks, c);

    // A state for another duration is absent and is replaced by the next write.
    EXPECT_FALSE(read_partial_waveform(entry, 60.000001));
    // Only 10 samples against the stored 3000, yet it is written: the progress of two states is
    // compared only when their durations match.
    ASSERT_TRUE(write_partial_waveform(entry, 60.000001, 10, a));
    EXPECT_EQ(read_partial_waveform(entry, 60.000001)->samples_done, 10u);

    // Writing the finished waveform removes the partial state. While it exists, a further partial
    // write succeeds without creating the file, even with 4000 samples.
    ASSERT_TRUE(write_waveform(entry, WaveformResult{60.0, std::vector<float>(51200, 0.5f)}));
    EXPECT_FALSE(fs::exists(entry.folder / "waveform-partial.bin"));
    ASSERT_TRUE(write_partial_waveform(entry, 60.0, 4000, a));
    EXPECT_FALSE(fs::exists(entry.folder / "waveform-partial.bin"));
}

TEST_F(BinaryFiles, PartialStateRules) {
    const std::vector<float> ok(51200, 0.5f);
    std::vector<float> bad = ok;
    bad[9] = 1.5f;
    struct Case {
        const char* what;
        double duration;
        std::uint64_t samples;
        const std::vector<float>* peaks;
    };
    const std::vector<float> short_peaks(51199, 0.5f);
    // For 10 s the end lies at 80000 samples, 8000 for each second, and a partial state must stay
    // below it. Unlike write_waveform, this writer checks duration and peak values as well as the
    // peak count.
    const Case refused[] = {
        {"no samples", 10, 0, &ok},
        {"samples reach the end", 10, 80000, &ok},
        {"zero duration", 0, 1, &ok},
        {"NaN duration", std::nan(""), 1, &ok},
        {"too few peaks", 10, 1, &short_peaks},
        {"peak out of range", 10, 1, &bad},
    };
    for (const auto& c : refused) {
        auto r = write_partial_waveform(entry, c.duration, c.samples, *c.peaks);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), kInvalidPartialWaveformText) << c.what;
    }
    // None of the refused writes got as far as creating the folder.
    EXPECT_FALSE(fs::exists(entry.folder));

    // The reader applies the same limits to files placed by hand: 80000 and 0 samples are absent,
    // 79999 is the highest count that passes for 10 s.
    put("waveform-partial.bin", partial_bytes(10, 80000));
    EXPECT_FALSE(read_partial_waveform(entry, 10));
    put("waveform-partial.bin", partial_bytes(10, 79999));
    EXPECT_TRUE(read_partial_waveform(entry, 10));
    put("waveform-partial.bin", partial_bytes(10, 0));
    EXPECT_FALSE(read_partial_waveform(entry, 10));
    put("waveform-partial.bin", partial_bytes(10, 5, -1.0f));
    EXPECT_FALSE(read_partial_waveform(entry, 10));
}

TEST_F(BinaryFiles, CutPointValidity) {
    const double d = 10;
    struct Case {
        const char* what;
        std::string bytes;
        bool valid;
    };
    // The values must start at 0, where -0.0 counts as well, rise strictly and end exactly on the
    // duration. There is no tolerance: the nearest double on either side of 10 already fails. At
    // least two values are needed, and after the magic the length must be a multiple of 8.
    const Case cases[] = {
        {"0 and the duration", testing::cutpoint_bytes({0, d}), true},
        {"with key frames", testing::cutpoint_bytes({-0.0, 2, 5, d}), true},
        {"one value", testing::cutpoint_bytes({0}), false},
        {"last value one step short", testing::cutpoint_bytes({0, std::nextafter(d, 0)}), false},
        {"last value beyond", testing::cutpoint_bytes({0, 5, std::nextafter(d, 20)}), false},
        {"equal neighbours", testing::cutpoint_bytes({0, 0, d}), false},
        {"falling", testing::cutpoint_bytes({0, 6, 5, d}), false},
        {"not starting at 0", testing::cutpoint_bytes({1, d}), false},
        {"NaN inside", testing::cutpoint_bytes({0, std::nan(""), d}), false},
        {"length not a multiple of 8", testing::cutpoint_bytes({0, d}) + "x", false},
        {"foreign magic", "LKCUTS02" + testing::cutpoint_bytes({0, d}).substr(8), false},
    };
    for (const auto& c : cases) {
        put("cutpoints.bin", c.bytes);
        // The duration is not stored apart from the last value, so the caller passes it in for
        // comparison.
        EXPECT_EQ(read_cutpoints(entry, d).has_value(), c.valid) << c.what;
    }
    ASSERT_TRUE(write_cutpoints(entry, std::vector<double>{0, 1.5, d}));
    // Comparing the bytes ties the writer to the same layout the cases above were built with; the
    // read back then closes the circle.
    EXPECT_EQ(testing::read_file(entry.folder / "cutpoints.bin"), testing::cutpoint_bytes({0, 1.5, d}));
    EXPECT_EQ(read_cutpoints(entry, d), (std::vector<double>{0, 1.5, d}));
}

}  // namespace
}  // namespace lumarko
