// The content check of an editor package: each case with its message, the boundaries of the
// waveform duration, cut points and frames, and an input map that stays as it was.
#include <cmath>
#include <cstring>
#include <functional>

#include <gtest/gtest.h>
#include <vips/vips8>

#include "editor_data/editor_data.h"
#include "support/editor_data_fixtures.h"

namespace lumarko {
namespace {

using Files = std::map<std::string, std::string>;
using testing::append_le;

// Lays out a waveform file: eight bytes of magic, the duration as a double and 51,200 float peaks,
// 204,816 bytes in all. Duration and peak are not checked, so that the cases can build invalid
// files of the right size.
std::string waveform(double duration, float peak = 0.5f) {
    std::string out = "LKWAVE01";
    append_le(out, duration);
    for (int i = 0; i < 51200; ++i) append_le(out, peak);
    return out;
}

// Eight bytes of magic and eight for each value, so {0} gives 16 bytes and {0, 5, 10} gives 32.
// Order and range are left to the caller, since some cases need bad lists.
std::string cutpoints(const std::vector<double>& values) {
    std::string out = "LKCUTS01";
    for (double v : values) append_le(out, v);
    return out;
}

// Encodes a black picture in memory; the suffix chooses the format. The static variable starts
// libvips once, on the first call.
std::string picture(int width, int height, const char* format = ".jpg") {
    static bool started = VIPS_INIT("lumarko-test") == 0;
    (void)started;
    void* buf = nullptr;
    std::size_t len = 0;
    vips::VImage::black(width, height).write_to_buffer(format, &buf, &len);
    // Copied by length, because picture data contains zero bytes. The buffer belongs to the caller
    // and is released with g_free after the copy.
    std::string out(static_cast<const char*>(buf), len);
    g_free(buf);
    return out;
}

// The extra text is placed directly before the closing brace, so it must begin with a comma.
std::string info(const std::string& extra = "", bool has_audio = true) {
    return R"({"duration":10,"fps":25,"width":320,"height":180,"has_audio":)" + std::string(has_audio ? "true" : "false") +
           R"(,"hdr":false,"start_time":0,"timecode":null)" + extra + "}";
}

// The middles of fifteen equal parts of ten seconds, in rounded milliseconds: 0.5 × 10 / 15 s
// gives 333, 1.5 × 10 / 15 s gives 1000 and 14.5 × 10 / 15 s gives 9667.
const char* kFrames[] = {"frame-333.jpg", "frame-1000.jpg", "frame-1667.jpg", "frame-2333.jpg", "frame-3000.jpg",
                         "frame-3667.jpg", "frame-4333.jpg", "frame-5000.jpg", "frame-5667.jpg", "frame-6333.jpg",
                         "frame-7000.jpg", "frame-7667.jpg", "frame-8333.jpg", "frame-9000.jpg", "frame-9667.jpg"};

// A package that passes as it stands. Facts, waveform and last cut point agree on ten seconds, so
// a case that changes one file fails for that file alone.
Files video_package() {
    Files f{{"video-info.json", info()}, {"waveform.bin", waveform(10)}, {"cutpoints.bin", cutpoints({0, 5, 10})}};
    const std::string frame = picture(160, 90);
    for (const char* name : kFrames) f[name] = frame;
    return f;
}

TEST(ValidateEditorPackage, VideoCasesAndTheirMessages) {
    struct Case {
        const char* what;
        std::function<void(Files&)> change;
        std::string message;  // empty: passes
    };
    // Two of the cases hold this by reference and pad it to an exact size, so it has to outlive
    // the loop below.
    const std::string frame = picture(160, 90);
    // Limits come in pairs, one value just inside and one just outside. A waveform may be 0.001 s
    // off but not 0.0011 s, while the last cut point must equal the duration exactly: the nearest
    // double below 10 is refused. Negative zero counts as zero for a peak and for the last frame's
    // time. A frame may measure at most 192 × 108.
    const Case cases[] = {
        {"complete", [](Files&) {}, ""},
        {"nothing at all", [](Files& f) { f.clear(); }, "Videoangaben fehlen"},
        {"no facts", [](Files& f) { f.erase("video-info.json"); }, "Videoangaben fehlen"},
        {"facts above 65,536 bytes", [](Files& f) { f["video-info.json"] = info() + std::string(65537 - info().size(), ' '); }, "Videoangaben zu groß"},
        {"fps 0", [](Files& f) { f["video-info.json"] = R"({"duration":10,"fps":0,"width":1,"height":1,"has_audio":false,"hdr":false,"start_time":0,"timecode":null})"; }, "Ungültige Videoangaben"},
        {"no height", [](Files& f) { f["video-info.json"] = R"({"duration":10,"fps":25,"width":1,"height":0,"has_audio":false,"hdr":false,"start_time":-3,"timecode":null})"; }, "Ungültige Videoangaben"},
        {"last frame at the end", [](Files& f) { f["video-info.json"] = info(R"(,"last_frame_time":10)"); }, "Ungültige Videoangaben"},
        {"last frame at -0", [](Files& f) { f["video-info.json"] = info(R"(,"last_frame_time":-0.0)"); }, ""},
        {"sound without waveform", [](Files& f) { f.erase("waveform.bin"); }, "Wellenform fehlt"},
        {"silent without waveform", [](Files& f) { f.erase("waveform.bin"); f["video-info.json"] = info("", false); }, ""},
        {"waveform one byte short", [](Files& f) { f["waveform.bin"].pop_back(); }, "Ungültige Wellenform"},
        {"waveform foreign magic", [](Files& f) { f["waveform.bin"][7] = '2'; }, "Ungültige Wellenform"},
        {"waveform 0.0011 s off", [](Files& f) { f["waveform.bin"] = waveform(10.0011); }, "Ungültige Wellenformwerte"},
        {"waveform 0.001 s off", [](Files& f) { f["waveform.bin"] = waveform(10.001); }, ""},
        {"peak 1.0000001", [](Files& f) { f["waveform.bin"] = waveform(10, 1.0000001f); }, "Ungültige Wellenformwerte"},
        {"peak -0.0", [](Files& f) { f["waveform.bin"] = waveform(10, -0.0f); }, ""},
        {"no cut points", [](Files& f) { f.erase("cutpoints.bin"); }, "Schnittpunkte fehlen"},
        {"cut points of 16 bytes", [](Files& f) { f["cutpoints.bin"] = cutpoints({0}); }, "Ungültige Schnittpunkte"},
        {"cut points 0/0/10", [](Files& f) { f["cutpoints.bin"] = cutpoints({0, 0, 10}); }, "Ungültige Schnittpunktwerte"},
        {"cut points 0/10", [](Files& f) { f["cutpoints.bin"] = cutpoints({0, 10}); }, ""},
        {"last cut point one step short", [](Files& f) { f["cutpoints.bin"] = cutpoints({0, std::nextafter(10.0, 0.0)}); }, "Ungültige Schnittpunktwerte"},
        {"a frame missing", [](Files& f) { f.erase("frame-5000.jpg"); }, "Filmstreifen unvollständig"},
        {"a frame of 512,001 bytes", [&](Files& f) { f["frame-9667.jpg"] = frame + std::string(512001 - frame.size(), '\0'); }, "Vorschaubild zu groß"},
        {"a frame of 512,000 bytes", [&](Files& f) { f["frame-9667.jpg"] = frame + std::string(512000 - frame.size(), '\0'); }, ""},
        {"192 × 108", [](Files& f) { f["frame-333.jpg"] = picture(192, 108); }, ""},
        {"193 × 108", [](Files& f) { f["frame-333.jpg"] = picture(193, 108); }, "Ungültige Vorschaumaße"},
        {"192 × 109", [](Files& f) { f["frame-333.jpg"] = picture(192, 109); }, "Ungültige Vorschaumaße"},
        {"other names are not examined", [](Files& f) { f["notes.txt"] = "x"; }, ""},
    };
    for (const auto& c : cases) {
        Files files = video_package();
        c.change(files);
        // Taken after the change and before the check, so the comparison below catches a check
        // that alters its input.
        const Files before = files;
        auto r = validate_editor_package(true, files);
        // A pass is turned into an empty text, so that one comparison covers both outcomes.
        EXPECT_EQ(r ? std::string() : r.error(), c.message) << c.what;
        EXPECT_EQ(files, before) << c.what;
    }
}

TEST(ValidateEditorPackage, ReaderMessagesPassThrough) {
    Files files = video_package();
    // Valid JSON that lacks the other facts. The message has to name a missing field, here "fps",
    // so it must come from the reader and not be one of the fixed texts.
    files["video-info.json"] = R"({"duration":10})";
    auto facts = validate_editor_package(true, files);
    ASSERT_FALSE(facts);
    EXPECT_NE(facts.error().find("fps"), std::string::npos) << facts.error();

    files = video_package();
    // A PNG under a ".jpg" name: the content decides, not the name.
    files["frame-1000.jpg"] = picture(160, 90, ".png");
    auto frame = validate_editor_package(true, files);
    ASSERT_FALSE(frame);
    EXPECT_FALSE(frame.error().empty());
    // The fixed texts for unusable content begin with this word, so its absence shows that the
    // picture reader's own message came through.
    EXPECT_EQ(frame.error().find("Ungültige"), std::string::npos) << frame.error();
}

TEST(ValidateEditorPackage, AudioNeedsTheWaveformOnly) {
    EXPECT_EQ(validate_editor_package(false, {}).error(), "Wellenform fehlt");
    // Without video facts there is no duration to compare with, so three seconds pass. A duration
    // of 0 is still refused below.
    EXPECT_TRUE(validate_editor_package(false, {{"waveform.bin", waveform(3)}, {"anything.bin", "x"}}));
    EXPECT_EQ(validate_editor_package(false, {{"waveform.bin", waveform(0)}}).error(), "Ungültige Wellenformwerte");
}

TEST(EditorFrameNames, FifteenRoundedMillisecondNames) {
    auto names = editor_frame_names(10);
    ASSERT_EQ(names.size(), 15u);
    for (std::size_t i = 0; i < 15; ++i) EXPECT_EQ(names[i], kFrames[i]);
    // The decoder takes the bare numbers, so the eight bytes of magic are cut off first.
    EXPECT_EQ(decode_f64_array(cutpoints({0, 2.5}).substr(8)), (std::vector<double>{0, 2.5}));
}

}  // namespace
}  // namespace lumarko
