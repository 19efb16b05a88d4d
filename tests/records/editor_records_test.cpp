// Editor records: video edit information, regions, markers, replies and the editor lookups.
#include <cmath>
#include <fstream>

#include <unistd.h>

#include "base/records/editor_records.h"
#include "support/record_check.h"

namespace lumarko {
namespace {

using namespace lumarko::testing;

// Round trips cover the two optional members both empty and filled, because null and a value take
// different paths in the writer and the reader. The error texts are compared whole, so the wording
// and the member count of ten are part of what this test fixes.
TEST(EditorRecords, VideoEditInfoWritesAbsentMembersAsNullAndReadsOlderFiles) {
    VideoEditInfo info{12.5, 29.97, 1920, 1080, true, false, 0.0, std::nullopt, std::nullopt};
    EXPECT_EQ(compact(info), R"({"duration":12.5,"fps":29.97,"width":1920,"height":1080,"has_audio":true,"hdr":false,)"
                             R"("start_time":0.0,"timecode":null,"last_frame_time":null,"dimensions_version":0})");
    expect_round_trip(info);
    info.timecode = "01:00:00:00";
    info.last_frame_time = 12.46;
    expect_round_trip(info);
    // The worker's own writer: ASCII escapes and ", " / ": " separators.
    auto worker = must_read<VideoEditInfo>(
        R"({"duration": 3, "fps": 25.0, "width": 640, "height": 360, "has_audio": false, "hdr": true, "start_time": 0.5, "timecode": "10:00:00:00 \u00e4"})");
    EXPECT_EQ(worker.timecode, "10:00:00:00 ä");
    EXPECT_FALSE(worker.last_frame_time);
    EXPECT_EQ(worker.dimensions_version, 0u);  // read by the older size rule
    // Eight elements are enough: the two positions after timecode may be left out. The
    // seven-element case below fails because timecode still needs its place in an array, even if
    // it holds null.
    EXPECT_EQ(must_read<VideoEditInfo>("[3,25,640,360,false,true,0.5,null]").start_time, 0.5);

    // A whole number such as 3 may fill the floating-point duration, but not the other way round:
    // 1920.0 is refused for the u32 width although it has no fraction. Arrays are bounded at both
    // ends, so 7 elements are too few and 11 too many.
    const ReadCase cases[] = {
        {"[3,25,640,360,false,true,0.5]", "invalid length 7, expected struct VideoEditInfo with 10 elements"},
        {"[3,25,640,360,false,true,0.5,null,1,1,2]", "invalid length 11, expected fewer elements in array"},
        {R"({"duration":3,"fps":25,"width":1920.0,"height":1,"has_audio":true,"hdr":false,"start_time":0})",
         "invalid type: floating point `1920.0`, expected u32"},
        {R"({"duration":3,"fps":25,"width":-1,"height":1,"has_audio":true,"hdr":false,"start_time":0})",
         "invalid value: integer `-1`, expected u32"},
        {R"({"duration":3,"fps":25,"width":1,"height":1,"has_audio":1,"hdr":false,"start_time":0})",
         "invalid type: integer `1`, expected a boolean"},
        {R"({"duration":3,"fps":25,"width":1,"height":1,"has_audio":true,"hdr":false})", "missing field `start_time`"},
        {R"({"duration":3,"fps":25,"width":1,"height":1,"has_audio":true,"hdr":false,"start_time":0,"timecode":5})",
         "invalid type: integer `5`, expected a string"},
    };
    for (const auto& c : cases) EXPECT_EQ(value_read<VideoEditInfo>(c.input), c.result) << c.input;
}

TEST(EditorRecords, RegionsAndMarkersReadOnlyTheirExactForms) {
    // The integer 3 becomes the double 3.0, while number stays strictly an unsigned integer, as
    // the cases below show with -1 and 1.5.
    EXPECT_EQ(must_read<AudioRegion>(R"({"start":3,"end":4.5,"number":2})"), (AudioRegion{3.0, 4.5, 2}));
    EXPECT_EQ(must_read<AudioRegion>("[3,4.5,2]"), (AudioRegion{3.0, 4.5, 2}));
    const ReadCase regions[] = {
        {R"({"start":3,"end":4,"number":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"start":3,"end":4,"number":1.5})", "invalid type: floating point `1.5`, expected u64"},
        {R"({"Start":3,"end":4,"number":1})", "missing field `start`"},
        {"[3,4]", "invalid length 2, expected struct AudioRegion with 3 elements"},
    };
    for (const auto& c : regions) EXPECT_EQ(value_read<AudioRegion>(c.input), c.result) << c.input;
    // Elements of one list may mix the array and the object form. The first marker reads, so the
    // error comes from the second one, which has no time.
    EXPECT_EQ(value_read<std::vector<AudioMarker>>(R"([["a",1],{"id":"b"}])"), "missing field `time`");
    EXPECT_EQ(value_read<std::vector<AudioMarker>>(R"([["a"]])"), "invalid length 1, expected struct AudioMarker with 2 elements");
    EXPECT_EQ(value_read<std::vector<AudioMarker>>(R"({"id":"a","time":1})"), "invalid type: map, expected a sequence");

    AudioMarkerState state{{{"m1", 1.0}, {"m2", 2.5}}, "/home/a/catalog.sqlite3"};
    EXPECT_EQ(compact(state), R"({"markers":[{"id":"m1","time":1.0},{"id":"m2","time":2.5}],"catalog_path":"/home/a/catalog.sqlite3"})");
    EXPECT_EQ(compact(AudioPreviewSamples{"AAA=", 48000, 2}), R"({"pcm":"AAA=","sample_rate":48000,"channels":2})");
    // JSON has no NaN, so a peak that is not a number is written as null and keeps its place
    // between its neighbours.
    EXPECT_EQ(compact(WaveformResult{2.0, {0.5f, std::nanf(""), 1.0f}}), R"({"duration":2.0,"peaks":[0.5,null,1.0]})");
}

TEST(EditorRecords, StoredMarkerListsFollowTheStepRule) {
    struct Case { std::vector<AudioMarker> markers; bool valid; };
    // Times start at 0.001 at the earliest and neighbours lie at least 0.001 apart: 0.001 and
    // 0.002 pass, 0.001 and 0.0019999 are too close. An empty, repeated or "file-start" id is
    // refused, as are descending times and infinity. The empty list is valid.
    const Case cases[] = {
        {{}, true},
        {{{"a", 0.0005}}, false},
        {{{"a", 0.001}, {"b", 0.0019999}}, false},
        {{{"a", 0.001}, {"b", 0.002}}, true},
        {{{"file-start", 1.0}}, false},
        {{{"", 1.0}}, false},
        {{{"a", 1.0}, {"a", 2.0}}, false},
        {{{"a", 2.0}, {"b", 1.0}}, false},
        {{{"a", std::numeric_limits<double>::infinity()}}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(audio_markers_valid(c.markers), c.valid) << compact(c.markers);
}

TEST(EditorRecords, CachedFramesAreCompleteOnlyWhenEveryFrameReads) {
    // The name holds the time in milliseconds, with halves rounded up: 1.0625 s is 1062.5 ms and
    // gives 1063, and 0.0005 s gives 1. Rounding halves to even would give 1062 and 0. Negative
    // times and NaN fall back to frame 0.
    EXPECT_EQ(preview_frame_name(1.0625), "frame-1063.jpg");
    EXPECT_EQ(preview_frame_name(-2), "frame-0.jpg");
    EXPECT_EQ(preview_frame_name(std::nan("")), "frame-0.jpg");
    EXPECT_EQ(preview_frame_name(0.0005), "frame-1.jpg");

    // The process id in the name keeps test runs that happen at the same time out of each other's
    // directory.
    auto dir = std::filesystem::temp_directory_path() / ("lk-frames-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // The temporary stream closes at the end of the statement, so the file has its full size on
    // disk before the next check looks at it. Writing again under the same name replaces the
    // content.
    auto write = [&](const std::string& name, std::size_t n) { std::ofstream(dir / name, std::ios::binary) << std::string(n, 'j'); };
    write("frame-1063.jpg", 512000);
    write("frame-0.jpg", 10);
    // These times lead to the two files just written: 1.0625 to frame-1063.jpg and -2 to
    // frame-0.jpg. A size of 512000 bytes is still accepted, and one byte more makes the whole set
    // incomplete.
    const std::vector<double> times = {1.0625, -2};
    EXPECT_TRUE(preview_frames_cached(dir, times));
    write("frame-0.jpg", 512001);
    EXPECT_FALSE(preview_frames_cached(dir, times));
    // The file has to go first, since a directory cannot be created over an existing file. An
    // entry with the right name but of the wrong kind does not count as a frame.
    std::filesystem::remove(dir / "frame-0.jpg");
    std::filesystem::create_directory(dir / "frame-0.jpg");
    EXPECT_FALSE(preview_frames_cached(dir, times));
    // 2.0 stands for frame-2000.jpg, which was not written, so the frame is missing.
    EXPECT_FALSE(preview_frames_cached(dir, std::vector<double>{2.0}));
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace lumarko
