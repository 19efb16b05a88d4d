// Video frames, album covers, Affinity sidecars and PSD pictures made for the renderer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/catalogue_world.h"
#include "thumbnails/internal.h"

namespace lumarko {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// Each row pairs a clip length in seconds with the full list of positions expected for it, order
// included. Zero closes each list, even when the length is unknown.
TEST(MediaPictures, SeekPositionsFollowTheDuration) {
    struct Case {
        std::optional<double> duration;
        std::vector<double> positions;
    };
    // A clip of 2 or 3 seconds is split in thirds, so 2 gives 2/3 and 4/3. Longer ones step by 3
    // seconds while inside the clip: 7.5 gives 3 and 6 but not 9, and 60 stops at the fourth step,
    // 12. For 0.015 a third would be 0.005, yet 0.01 is expected, which pins a lower bound.
    const std::vector<Case> cases = {
        {2.0, {2.0 / 3, 4.0 / 3, 0}},
        {7.5, {3, 6, 0}},
        {60, {3, 6, 9, 12, 0}},
        {3, {1, 2, 0}},
        {0.015, {0.01, 0.01, 0}},
        {std::nullopt, {3, 1, 0}},
    };
    for (const auto& c : cases) {
        auto got = thumbnails_detail::video_seek_positions(c.duration);
        // The sizes must agree before the loop runs, because it indexes both lists by the length
        // of got. An unknown duration appears as -1 in the failure text.
        ASSERT_EQ(got.size(), c.positions.size()) << c.duration.value_or(-1);
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_DOUBLE_EQ(got[i], c.positions[i]);
    }
}

TEST(MediaPictures, BrightnessIsTheMeanWeightedLuma) {
    TempDir dir;
    testing::solid(300, 200, {255, 255, 255}).pngsave((dir / "white.png").c_str());
    testing::solid(300, 200, {50, 60, 70}).pngsave((dir / "dim.png").c_str());
    testing::write_bytes(dir / "broken.jpg", "not a picture");
    EXPECT_EQ(thumbnails_detail::frame_brightness(dir / "white.png"), 255u);
    // The plain mean of 50, 60 and 70 is 60. Getting 58 shows that the channels are weighted, with
    // the low red counting for more than the high blue.
    EXPECT_EQ(thumbnails_detail::frame_brightness(dir / "dim.png"), 58u);
    // An unreadable frame must give no value instead of 0, or it could not be told from a black
    // one.
    EXPECT_EQ(thumbnails_detail::frame_brightness(dir / "broken.jpg"), std::nullopt);
}

TEST(MediaPictures, VideoFrameSkipsDarkFramesAndKeepsTheLastDarkOne) {
    TempDir dir;
    auto clip = dir / "clip.mp4";
    ASSERT_TRUE(testing::make_dark_then_bright_clip(clip));
    // The third argument is the cancel flag; a null pointer means that nobody can stop the call.
    auto frame = render_video_frame(clip, 640, nullptr);
    ASSERT_TRUE(frame) << frame.error();
    EXPECT_TRUE(frame->folder.filename().string().starts_with("lumarko-video-"));
    EXPECT_EQ(frame->file, frame->folder / "frame.jpg");
    auto pic = testing::load(frame->file);
    EXPECT_EQ(pic.width(), 640);
    EXPECT_EQ(pic.height(), 360);
    // An average above 200 can only come from the bright part of the clip, so the dark opening
    // frames were passed over.
    EXPECT_GT(pic.avg(), 200);
    // The result folder outlives the call and is not part of dir, so the test removes it by hand.
    fs::remove_all(frame->folder);

    // With no bright frame anywhere in these two seconds, the search must still succeed and hand
    // back a dark picture instead of an error.
    auto black = dir / "black.mp4";
    ASSERT_TRUE(testing::make_with_ffmpeg("-f lavfi -i color=c=black:s=320x240:d=2 -c:v libx264 -pix_fmt yuv420p " +
                                          black.string()));
    auto dark = render_video_frame(black, 640, nullptr);
    ASSERT_TRUE(dark) << dark.error();
    EXPECT_LT(testing::load(dark->file).avg(), 20);
    fs::remove_all(dark->folder);

    // The extension promises a video but the content is text, so no position yields a frame and
    // the call ends with an error.
    auto text = dir / "notes.mp4";
    testing::write_bytes(text, "no video here");
    auto none = render_video_frame(text, 640, nullptr);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "ffmpeg konnte keine Video-Vorschau erzeugen");
}

TEST(MediaPictures, CancelEndsTheFrameSearchAndRemovesItsFolder) {
    TempDir dir;
    auto clip = dir / "clip.mp4";
    ASSERT_TRUE(testing::make_dark_then_bright_clip(clip));
    // The flag is set before the call starts, so the result does not depend on timing between
    // threads.
    auto flag = std::make_shared<std::atomic<bool>>(true);
    // A temporary folder of its own: tests running beside this one render frames too.
    const fs::path own = dir / "tmp";
    fs::create_directories(own);
    const char* kept = std::getenv("TMPDIR");
    // The value is copied into a string because setenv may invalidate the pointer that getenv
    // returned.
    const std::optional<std::string> previous = kept ? std::optional<std::string>(kept) : std::nullopt;
    ::setenv("TMPDIR", own.c_str(), 1);
    auto r = render_video_frame(clip, 640, flag);
    // TMPDIR belongs to the whole process, so it is restored before the first ASSERT, which would
    // leave the test early on failure. A variable that was not set before is removed again, not
    // left empty.
    if (previous) ::setenv("TMPDIR", previous->c_str(), 1);
    else ::unsetenv("TMPDIR");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Vorschauerzeugung abgebrochen");
    // Looking only in the private folder keeps the folders of other running tests out of this
    // check.
    EXPECT_TRUE(testing::holds_no_leftovers(own));
}

TEST(MediaPictures, AlbumCoverIsScaledAndMissingCoversAreNamed) {
    TempDir dir;
    auto cover = dir / "cover.png";
    testing::solid(600, 400, {200, 30, 30}).pngsave(cover.c_str());
    auto with = dir / "with.mp3";
    auto without = dir / "without.mp3";
    // This clip has a picture track but no sound, which lets the probe tell a file without audio
    // from an audio file without a cover.
    auto silent_video = dir / "silent.mp4";
    ASSERT_TRUE(testing::make_mp3(with, cover));
    ASSERT_TRUE(testing::make_mp3(without, std::nullopt));
    ASSERT_TRUE(testing::make_with_ffmpeg("-f lavfi -i color=c=red:s=64x64:d=1 -c:v libx264 -pix_fmt yuv420p " +
                                          silent_video.string()));

    auto got = extract_album_cover(with, 640, nullptr);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->file.filename(), "cover.jpg");
    EXPECT_TRUE(got->folder.filename().string().starts_with("lumarko-audio-cover-"));
    auto pic = testing::load(got->file);
    EXPECT_EQ(pic.width(), 640);
    // The cover is enlarged from 600 to 640 wide. Its height becomes 400 * 640 / 600 = 426.67, and
    // the expected 426 is below the nearest whole number.
    EXPECT_EQ(pic.height(), 426);
    fs::remove_all(got->folder);

    auto none = extract_album_cover(without, 640, nullptr);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "Kein eingebettetes Albumcover vorhanden");
    // The probe is called directly here and reports its own errors: one for a readable file
    // without an audio track, another for a file that cannot be read at all.
    auto video_only = probe_album_cover(silent_video, nullptr);
    ASSERT_FALSE(video_only);
    EXPECT_EQ(video_only.error(), "Albumcover-Prüfung: keine Audiospur gefunden");
    auto text = dir / "text.mp3";
    testing::write_bytes(text, "plain words");
    auto unreadable = probe_album_cover(text, nullptr);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error(), "Audiodatei konnte für die Albumcover-Prüfung nicht gelesen werden");
}

TEST(MediaPictures, AffinitySnapshotsAndSidecarsInTheirOrder) {
    TempDir dir;
    auto doc = dir / "Plan.af";
    testing::write_bytes(doc, "af");
    auto touch = [&](const std::string& name) { testing::write_bytes(dir / name, "x"); };
    // None of these counts as a snapshot: the number is zero, missing, not numeric or negative,
    // and the last name differs from the document's in the case of its stem.
    for (auto n : {"Plan_0.af.jpg", "Plan_.af.jpg", "Plan_x.af.jpg", "Plan_-1.af.jpg", "plan_5.af.jpg"}) touch(n);
    EXPECT_EQ(find_latest_af_snapshot(doc), std::nullopt);
    // A leading plus sign is accepted as part of the number, so this name stands for 5.
    touch("Plan_+5.af.jpg");
    EXPECT_EQ(find_latest_af_snapshot(doc), dir / "Plan_+5.af.jpg");
    for (auto n : {"Plan_1.af.jpg", "Plan_7.af.jpg", "Plan_12.af.jpg"}) touch(n);
    // Numbers are compared by value. In text order Plan_7 would come after Plan_12 and win.
    EXPECT_EQ(find_latest_af_snapshot(doc), dir / "Plan_12.af.jpg");
    // Once a document Plan_12.af exists, Plan_12.af.jpg carries that document's full name plus
    // .jpg and no longer counts for Plan.af. The next highest number, 7, takes its place.
    touch("Plan_12.af");
    EXPECT_EQ(find_latest_af_snapshot(doc), dir / "Plan_7.af.jpg");

    TempDir side;
    auto plan = side / "Plan.AF";
    testing::write_bytes(plan, "af");
    // The name would fit a sidecar, but it is a directory, so it must not be returned.
    fs::create_directory(side / "Plan.AF.png");
    EXPECT_EQ(find_af_preview_source(plan), std::nullopt);
    // From here each new file outranks those already present, and nothing is deleted in between.
    // The order from weakest to strongest is stem plus picture extension, full name plus picture
    // extension, numbered snapshot.
    testing::write_bytes(side / "Plan.png", "x");
    EXPECT_EQ(find_af_preview_source(plan), side / "Plan.png");
    testing::write_bytes(side / "Plan.AF.jpg", "x");
    EXPECT_EQ(find_af_preview_source(plan), side / "Plan.AF.jpg");
    // The document ends in .AF and the snapshot in .af, so the case of the extension is ignored,
    // unlike that of the stem.
    testing::write_bytes(side / "Plan_3.af.jpg", "x");
    EXPECT_EQ(find_af_preview_source(plan), side / "Plan_3.af.jpg");
    // A path that is not an Affinity document gets no source, even though Plan_3.af.jpg lies
    // beside it.
    EXPECT_EQ(find_af_preview_source(side / "Plan.png"), std::nullopt);
}

TEST(MediaPictures, PsdHeaderChecksAndBothPicturesFromOneRun) {
    TempDir dir;
    struct Bad {
        std::string bytes;
        std::string error;
    };
    std::string psb = testing::raw_psd(10, 10, 0, 0, 0);
    // Bytes 4 and 5 of the header hold the version, high byte first. Version 1 is PSD and version
    // 2 the large-document format PSB, which must be refused.
    psb[5] = 2;
    std::string empty_size = testing::raw_psd(10, 10, 0, 0, 0);
    // Bytes 14 to 17 hold the height, so this makes a picture with a width but no height.
    for (int i = 14; i < 18; ++i) empty_size[static_cast<std::size_t>(i)] = 0;
    for (const Bad& b : std::vector<Bad>{{psb, "Kein gültiger PSD-Dateikopf"},
                                         {"8BPS\x00\x01", ""},
                                         {empty_size, "PSD enthält keine gültigen Bildabmessungen"}}) {
        testing::write_bytes(dir / "bad.psd", b.bytes);
        auto r = render_psd_previews(dir / "bad.psd", dir / "t.jpg", dir / "p.jpg", nullptr);
        ASSERT_FALSE(r);
        // A row may leave its error text blank; then only the failure and the absent thumbnail are
        // checked.
        if (!b.error.empty()) EXPECT_EQ(r.error(), b.error);
        EXPECT_FALSE(fs::exists(dir / "t.jpg"));
    }

    auto wide = dir / "wide.psd";
    testing::write_bytes(wide, testing::raw_psd(3000, 900, 30, 200, 30));
    auto size = render_psd_previews(wide, dir / "t.jpg", dir / "p.jpg", nullptr);
    ASSERT_TRUE(size) << size.error();
    // The returned pair is the size of the document, width first, not that of either preview.
    EXPECT_EQ(*size, (std::pair<std::uint32_t, std::uint32_t>{3000, 900}));
    // The long edge is limited to 640 for the thumbnail and 2400 for the preview. From 3000 x 900
    // that gives 900 * 640 / 3000 = 192 and 900 * 2400 / 3000 = 720.
    EXPECT_EQ(testing::load(dir / "t.jpg").width(), 640);
    EXPECT_EQ(testing::load(dir / "t.jpg").height(), 192);
    EXPECT_EQ(testing::load(dir / "p.jpg").width(), 2400);
    EXPECT_EQ(testing::load(dir / "p.jpg").height(), 720);

    auto small = dir / "small.psd";
    testing::write_bytes(small, testing::raw_psd(500, 400, 30, 200, 30));
    // The targets still hold the wide pictures, so the sizes below also show that existing files
    // are replaced. A document below both limits keeps its 500 x 400 and is not enlarged.
    ASSERT_TRUE(render_psd_previews(small, dir / "t.jpg", dir / "p.jpg", nullptr));
    EXPECT_EQ(testing::load(dir / "t.jpg").width(), 500);
    EXPECT_EQ(testing::load(dir / "p.jpg").height(), 400);

    auto flag = std::make_shared<std::atomic<bool>>(true);
    auto stopped = render_psd_previews(small, dir / "t2.jpg", dir / "p2.jpg", flag);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), "Vorschauerzeugung abgebrochen");
}

}  // namespace
}  // namespace lumarko

namespace lumarko {
namespace {

TEST(MediaPictures, ASetFlagStopsADecodeInsideTheImageLibrary) {
    testing::TempDir dir;
    auto big = dir / "big.jpg";
    testing::write_jpeg(testing::solid(6000, 4000, {90, 90, 90}), big);
    // Opening takes no flag and must succeed; the stop has to take effect in the decode that
    // follows.
    auto opened = thumbnails_detail::open_with_library(big);
    ASSERT_TRUE(opened) << opened.error();
    auto flag = std::make_shared<std::atomic<bool>>(true);
    auto stopped = thumbnails_detail::decode_to_memory(*opened, flag);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), "Vorschauerzeugung abgebrochen");
    // The same picture decodes again once nobody stops it.
    auto again = thumbnails_detail::open_with_library(big);
    // The file is opened afresh because libvips can reuse a recent load of the same path. A
    // stopped decode must not spoil later ones.
    ASSERT_TRUE(again);
    auto whole = thumbnails_detail::decode_to_memory(*again, std::make_shared<std::atomic<bool>>(false));
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_EQ(whole->width(), 6000);
}

}  // namespace
}  // namespace lumarko
